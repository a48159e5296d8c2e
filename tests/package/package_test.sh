#!/usr/bin/env bash
# The Debian package as a user gets it: made by cpack from this build,
# unpacked into a scratch root with dpkg -x (nothing is installed on the
# machine), then its programs are run from there: zerbilo-thin's version and
# a small thinning, plain and compressed, and the window (under Xvfb) opening
# its help file from the scratch root. lintian, desktop-file-validate and
# appstreamcli, where they are installed, must report no error and no
# warning.
#
#   package_test.sh CPACK BUILD_DIR VERSION GUI(ON|OFF) XDRIVE
# Skipped (77) where dpkg-deb is missing.
set -euo pipefail
cpack=$1 build=$2 version=$3 gui=$4 xdrive=$5

command -v dpkg-deb >/dev/null || { echo "SKIP: dpkg-deb is not installed"; exit 77; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The window's part needs a display: the whole test runs under Xvfb, started
# before anything is made, so that nothing of a first run is left behind.
if [ "$gui" = ON ] && [ -z "${ZERBILO_PACKAGE_DISPLAY:-}" ]; then
  for tool in Xvfb xauth; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
  done
  ZERBILO_PACKAGE_DISPLAY=1 exec "$(dirname "$xdrive")/xvfb.sh" 1024x768x24 bash "$0" "$@"
fi

work=$(mktemp -d)
cleanup() {
  [ -n "${XD_PID:-}" ] && kill "$XD_PID" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack did not make the package"; }
deb=$(ls "$work"/out/zerbilo_*.deb)
echo "package: ${deb##*/}"
root="$work/root"
dpkg-deb -x "$deb" "$root"

# The files a distribution expects, each in its place.
expected=(
  usr/bin/zerbilo-thin
  usr/share/doc/zerbilo/copyright
  usr/share/doc/zerbilo/changelog.gz
  usr/share/bash-completion/completions/zerbilo-thin
)
command -v help2man >/dev/null && expected+=(usr/share/man/man1/zerbilo-thin.1.gz)
if [ "$gui" = ON ]; then
  # Without a display, in the form of zerbilo-thin's.
  got=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/zerbilo" --version 2>&1) || fail "zerbilo --version failed: $got"
  [ "$got" = "zerbilo (Zerbilo) $version" ] || fail "zerbilo --version says: $got"
  expected+=(
    usr/bin/zerbilo
    usr/share/zerbilo/zerbilo.hlp
    usr/share/applications/io.github.zerbilo.Zerbilo.desktop
    usr/share/metainfo/io.github.zerbilo.Zerbilo.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/zerbilo.svg
    usr/share/man/man1/zerbilo.1.gz
  )
fi
for f in "${expected[@]}"; do [ -f "$root/$f" ] || fail "the package has no $f"; done
for f in usr/bin/*; do
  file -b "$root/$f" | grep -q 'not stripped' && fail "$f is not stripped"
done
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no shared-library dependencies: $(dpkg-deb -f "$deb" Depends)"

# zerbilo-thin from the scratch root.
thin="$root/usr/bin/zerbilo-thin"
[ "$("$thin" --version)" = "zerbilo-thin (Zerbilo) $version" ] || fail "zerbilo-thin --version says: $("$thin" --version)"
got=$(printf 't,v\r\n1,10\r\n2,20\r\n3,30\r\n' | "$thin" -n 2 -m average | od -An -c | tr -s ' ')
[ "$got" = "$(printf '0.5,5\r\n2.5,25\r\n' | od -An -c | tr -s ' ')" ] || fail "thinning gave:$got"
got=$(printf 'a,1\r\nb,2\r\nc,3\r\n' | gzip | "$thin" -n 2 | od -An -c | tr -s ' ')
[ "$got" = "$(printf 'a,1\r\n' | od -An -c | tr -s ' ')" ] || fail "thinning gzip input gave:$got"
man -l "$root/usr/share/man/man1/zerbilo-thin.1.gz" 2>/dev/null | grep -q -- '--output-dir' ||
  ! command -v help2man >/dev/null || fail "the man page does not show the options"

if [ "$gui" = ON ]; then
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$root/usr/share/applications/io.github.zerbilo.Zerbilo.desktop" ||
      fail "the desktop entry is not valid"
  fi
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.zerbilo.Zerbilo.metainfo.xml" >"$work/as.log" 2>&1 ||
      { cat "$work/as.log" >&2; fail "the AppStream metainfo is not valid"; }
  fi
fi
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" 2>&1 | grep -v 'running with root privileges' || true
  lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian reports errors or warnings"
fi

# The window from the scratch root finds the help file that came with it.
if [ "$gui" = ON ]; then
  for tool in xdotool strace; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
  done
  export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
  # shellcheck source=../e2e/xdrive.sh
  source "$xdrive"
  printf '#!/bin/sh\nexec strace -f -qq -e trace=openat -o "%s" "%s"\n' "$work/trace" "$root/usr/bin/zerbilo" >"$work/traced"
  chmod +x "$work/traced"
  xd_start "$work/traced"
  xd_click Command3
  xd_wait_window 'ヘルプ$' >/dev/null || fail "the help window did not appear"
  xd_focus "$XD_MAIN"
  xd_click Command2
  wait "$XD_PID" || true
  XD_PID=
  grep -E "openat\(.*\"$root/usr/share/zerbilo/zerbilo.hlp\".* = [0-9]+$" "$work/trace" >/dev/null ||
    fail "the window did not open $root/usr/share/zerbilo/zerbilo.hlp: $(grep -i hlp "$work/trace" || echo 'no help file opened')"
fi
echo "ok"
