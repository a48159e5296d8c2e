#!/usr/bin/env bash
# End to end: the real program on a virtual X display, driven with the
# keyboard and mouse: started in the input's folder, Ctrl+O and the file
# picked from the dialog's list, the interval typed into Text1, a click on
# 間引くボタン; Ctrl+S onto the opened file itself, which is refused with a
# message, Ctrl+S taking the name the dialog proposes, and Ctrl+S with a
# typed name without extension; then the saved bytes are checked. On a failure the screen of the moment is saved (in the current
# folder, or as $ZERBILO_E2E_FAILURE_SHOT). Exits 77 (skipped) without
# Xvfb, xauth or xdotool.
# Usage: thin_and_save.sh PATH-TO-zerbilo
set -euo pipefail

binary=${1:?usage: thin_and_save.sh PATH-TO-zerbilo}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# shellcheck source=ondisplay.sh
source "$here/ondisplay.sh"
xd_on_display 77 1024x768x24 Xvfb xauth xdotool -- "$@"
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

# Save As onto the opened file itself: the dialog asks whether to replace
# it, the window refuses with a message that names it, and nothing changes.
cp "$work/data/in.csv" "$work/original.csv"
xdotool key ctrl+s
dialog=$(xd_wait_window '^名前をつけて保存$') || xd_fail "the save dialog did not appear"
xd_focus "$dialog"
xdotool key --clearmodifiers ctrl+a
xd_type "in.csv"
sleep 0.5
xdotool key Return
sleep 1
# The dialog's own question (replace the existing file?): yes.
xdotool key --clearmodifiers alt+y
xd_wait_gone "$dialog" || xd_fail "the save dialog did not close"
message=$(xd_wait_window '^Zerbilo$') || xd_fail "no message refused the save onto the opened file"
sleep 0.5
xdotool key Return
xd_wait_gone "$message" || xd_fail "the message did not close"
cmp -s "$work/original.csv" "$work/data/in.csv" || xd_fail "Save As replaced the opened file"
[ "$(ls -A "$work/data")" = "in.csv" ] || xd_fail "Save As left files beside the opened one: $(ls -A "$work/data")"

# Save As again: the dialog now proposes a name of the result's own
# (in_単純2.csv, typed by nobody); Enter takes it.
xd_focus "$XD_MAIN"
xdotool key ctrl+s
dialog=$(xd_wait_window '^名前をつけて保存$') || xd_fail "the save dialog did not appear"
xd_focus "$dialog"
sleep 0.5
xdotool key Return
xd_wait_gone "$dialog" || xd_fail "the save dialog did not close on its proposed name"
proposed=$work/data/in_単純2.csv
xd_wait_file "$proposed" || xd_fail "nothing was saved under the proposed name: $(ls -A "$work/data")"
cmp -s "$work/expected.csv" "$proposed" || xd_fail "the file saved under the proposed name differs"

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
echo "PASS: opened, thinned, refused a save onto the opened file and saved through the window"
