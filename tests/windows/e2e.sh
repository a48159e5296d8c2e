#!/usr/bin/env bash
# End to end under Wine: zerbilo.exe FILE on a virtual X display, with a
# Shift_JIS file with Japanese column names: the interval typed into Text1, a
# click on 間引くボタン, Ctrl+S and a name typed into the Save As dialog; then
# the saved bytes are checked. Screenshots after the Open, after the Thin and
# of the Save As dialog go into the current folder (e2e-windows-open.png,
# e2e-windows-thin.png, e2e-windows-save.png).
# Exits 77 (skipped) without Xvfb, xauth, xdotool or import.
# Usage: e2e.sh WINE PATH-TO-zerbilo.exe
set -euo pipefail

wine=${1:?usage: e2e.sh WINE PATH-TO-zerbilo.exe}
exe=$(realpath "${2:?usage: e2e.sh WINE PATH-TO-zerbilo.exe}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
shots=$PWD

# shellcheck source=../e2e/ondisplay.sh
source "$here/../e2e/ondisplay.sh"
xd_on_display 77 1024x768x24 Xvfb xauth xdotool import -- "$@"
XD_FAILURE_SHOT=$shots/e2e-windows-failure.png
# shellcheck source=../e2e/xdrive.sh
source "$here/../e2e/xdrive.sh"
xd_work_folder

# A Wine prefix of its own, with Japanese text in the system's dialogs and
# title bars: Wine's fonts linked to IPAGothic.
export WINEPREFIX=$work/prefix WINEDEBUG=-all
"$wine" wineboot -i >/dev/null 2>&1
ipa=$(fc-match -f '%{file}' 'IPAGothic')
link="${ipa##*/},IPAGothic"
for face in 'Tahoma' 'MS Shell Dlg' 'MS Shell Dlg 2' 'Microsoft Sans Serif' 'MS UI Gothic' 'Segoe UI'; do
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v "$face" \
    /t REG_MULTI_SZ /d "$link" /f >/dev/null 2>&1
done
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
cp "$ipa" "$WINEPREFIX/drive_c/windows/Fonts/"

# Seven records, Shift_JIS: the header and six rows; thinned by 2 in simple
# mode: the first of each whole block of two.
mkdir "$work/data"
sjis() { iconv -f UTF-8 -t SHIFT_JIS; }
printf '時刻,温度,湿度\r\n1,20.5,40\r\n2,21.0,41\r\n3,21.5,42\r\n4,22.0,43\r\n5,22.5,44\r\n6,23.0,45\r\n' | sjis \
  >"$work/data/測定.csv"
printf '時刻,温度,湿度\r\n2,21.0,41\r\n4,22.0,43\r\n' | sjis >"$work/expected.csv"

xd_start "$wine" "$work/data" "$exe" 測定.csv
sleep 2  # the file opens and the window draws
import -window root "$shots/e2e-windows-open.png"
xd_click Text1
xdotool key --clearmodifiers ctrl+a
xd_type "2"
xd_click Command1
sleep 2
import -window root "$shots/e2e-windows-thin.png"
xd_focus "$XD_MAIN"
xdotool key ctrl+s
# Wine's Save As dialog: its name box takes Home, Shift+End for the
# proposed name (not Ctrl+A).
dialog=$(xd_wait_window '^名前をつけて保存$') || xd_fail "the Save As dialog did not appear"
xd_focus "$dialog"
xdotool key --clearmodifiers Home shift+End
xd_type "out"
sleep 0.5
import -window root "$shots/e2e-windows-save.png"
xdotool key Return
xd_wait_gone "$dialog" || xd_fail "the Save As dialog did not close"

saved=$work/data/out.csv
xd_wait_file "$saved" || xd_fail "nothing was saved as $saved (the default extension)"
if ! cmp -s "$work/expected.csv" "$saved"; then
  echo "saved bytes:" >&2
  od -c "$saved" >&2
  xd_fail "the saved file differs"
fi
xd_exit
echo "PASS: zerbilo.exe opened, thinned and saved under Wine"
