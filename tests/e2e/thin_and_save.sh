#!/usr/bin/env bash
# End to end: the real program on a virtual X display, driven with the
# keyboard and mouse: started in the input's folder, Ctrl+O and the file
# picked from the dialog's list, the interval typed into Text1, a click on
# 間引くボタン, Ctrl+S and a typed name without extension; then the saved bytes
# are checked. On a failure the screen of the moment is saved (in the current
# folder, or as $ZERBILO_E2E_FAILURE_SHOT). Exits 77 (skipped) without
# xvfb-run or xdotool.
# Usage: thin_and_save.sh PATH-TO-zerbilo
set -euo pipefail

binary=${1:?usage: thin_and_save.sh PATH-TO-zerbilo}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# shellcheck source=ondisplay.sh
source "$here/ondisplay.sh"
xd_on_display 77 1024x768x24 xvfb-run xdotool -- "$@"
XD_FAILURE_SHOT=${ZERBILO_E2E_FAILURE_SHOT:-$PWD/e2e-thin-and-save-failure.png}
# shellcheck source=xdrive.sh
source "$here/xdrive.sh"
xd_work_folder

# Six records, Shift_JIS in the first column; thinned by 2 in simple mode.
# The input is the only file of its folder, so it is the first in the list.
mkdir "$work/data"
printf 'id,\x96\xbc\x91\x4f\r\n1,\x82\xa0\r\n2,"b,c"\r\n3,d\r\n4,e\r\n5,f\r\n' >"$work/data/in.csv"
printf 'id,\x96\xbc\x91\x4f\r\n2,"b,c"\r\n4,e\r\n' >"$work/expected.csv"

xd_start "$binary" "$work/data"
xdotool key ctrl+o
xd_pick_first_file '開く'
xd_click Text1
xd_type "2"
xd_click Command1
xd_focus "$XD_MAIN"
xdotool key ctrl+s
# The save dialog starts in the opened file's folder.
xd_answer_dialog '名前をつけて保存' "out"

saved=$work/data/out.csv
xd_wait_file "$saved" || xd_fail "nothing was saved as $saved (the default extension)"
if ! cmp -s "$work/expected.csv" "$saved"; then
  echo "saved bytes:" >&2
  od -c "$saved" >&2
  echo "expected:" >&2
  od -c "$work/expected.csv" >&2
  xd_fail "the saved file differs"
fi

xd_exit
echo "PASS: opened, thinned and saved through the window"
