#!/usr/bin/env bash
# The installer under Wine, silently, in a prefix of its own: the programs
# and their files land in Program Files, with the Start-menu entry and
# "Open with" for .csv; the installed zerbilo-thin.exe runs; the uninstaller
# takes all of it away again. Exits 77 (skipped) when the installer has not
# been made (scripts/windows makes it).
# Usage: installer.sh WINE SETUP.EXE
set -euo pipefail
wine=$1 setup=$2
[ -f "$setup" ] || { echo "no installer at $setup" >&2; exit 77; }
setup=$(realpath "$setup")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all
wineserver=$(dirname "$wine")/wineserver
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$wine" "$setup" /S
"$wineserver" -w
dir="$WINEPREFIX/drive_c/Program Files/Zerbilo"
for f in zerbilo.exe zerbilo-thin.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
  styles/qwindowsvistastyle.dll translations/qtbase_ja.qm zerbilo.hlp LICENSE.txt qt.conf uninstall.exe; do
  [ -f "$dir/$f" ] || fail "$f was not installed"
done
[ -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Zerbilo.lnk" ] ||
  fail "no Start-menu entry"
"$wine" reg query 'HKLM\Software\Classes\Applications\zerbilo.exe\shell\open\command' 2>/dev/null |
  grep -qF '"C:\Program Files\Zerbilo\zerbilo.exe" "%1"' || fail "no Open with command"
"$wine" reg query 'HKLM\Software\Classes\.csv\OpenWithList\zerbilo.exe' >/dev/null 2>&1 || fail "not in .csv's Open with list"
printf 'a\r\n1\r\n2\r\n3\r\n' >"$work/in.csv"
[ "$(cd "$work" && "$wine" "$dir/zerbilo-thin.exe" -n 2 in.csv)" = $'a\r\n2\r' ] || fail "the installed zerbilo-thin.exe"

"$wine" "$dir/uninstall.exe" /S
"$wineserver" -w
[ ! -e "$dir" ] || fail "the uninstaller left $(cd "$dir" && find . | tr '\n' ' ')"
[ ! -e "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Zerbilo.lnk" ] ||
  fail "the Start-menu entry stayed"
if "$wine" reg query 'HKLM\Software\Classes\Applications\zerbilo.exe' >/dev/null 2>&1; then
  fail "the Open with entry stayed"
fi
echo "PASS: installed, ran and uninstalled"
