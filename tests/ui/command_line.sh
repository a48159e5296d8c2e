#!/usr/bin/env bash
# The window program's command line from outside: --help and --version print
# and end with status 0 where no display can be reached (a window would fail
# there); bad usage ends with status 2 and a message on standard error, with
# a display or without.
# Usage: command_line.sh PATH-TO-zerbilo VERSION
set -uo pipefail
binary=${1:?usage: command_line.sh PATH-TO-zerbilo VERSION}
version=${2:?usage: command_line.sh PATH-TO-zerbilo VERSION}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# matches FILE PATTERN: FILE holds a line matching PATTERN; "" wants FILE empty.
matches() {
  if [ -z "$2" ]; then [ ! -s "$1" ]; else grep -Eq -- "$2" "$1"; fi
}

# expect STATUS STDOUT-PATTERN STDERR-PATTERN ENV... -- ARGS...
expect() {
  local status=$1 out=$2 err=$3
  shift 3
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY "${envs[@]}" "$binary" "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -ne "$status" ] || ! matches "$work/out" "$out" || ! matches "$work/err" "$err"; then
    echo "FAIL: zerbilo $* (${envs[*]}): status $got, wanted $status" >&2
    echo "--- stdout:" >&2; cat "$work/out" >&2
    echo "--- stderr:" >&2; cat "$work/err" >&2
    failures=$((failures + 1))
  fi
}

no_display=(QT_QPA_PLATFORM=xcb)
expect 0 '^Usage: .*zerbilo \[options\] \[FILE\]' '' "${no_display[@]}" -- --help
expect 0 '--version' '' "${no_display[@]}" -- -h
expect 0 "^zerbilo \\(Zerbilo\\) ${version//./\\.}\$" '' "${no_display[@]}" -- --version
expect 0 '^zerbilo \(Zerbilo\) ' '' "${no_display[@]}" -- some.csv --version
expect 2 '' "Unknown option 'fast'" QT_QPA_PLATFORM=offscreen -- --fast
expect 2 '' 'Only one FILE' QT_QPA_PLATFORM=offscreen -- a.csv b.csv
expect 2 '' "^zerbilo: Unknown option 'fast'" "${no_display[@]}" -- --fast
expect 2 '' "^Try 'zerbilo --help'" "${no_display[@]}" -- a.csv b.csv
# Without a display the window is not tried (Qt would abort): a plain
# message and status 1, for the desktop's platform named or left to Qt.
expect 1 '' '^zerbilo: no display .*zerbilo-thin' "${no_display[@]}" -- some.csv
expect 1 '' '^zerbilo: no display' -u QT_QPA_PLATFORM --
expect 1 '' '^zerbilo: no display' QT_QPA_PLATFORM=wayland --
[ "$failures" -eq 0 ] && echo "PASS: the command line"
exit $((failures > 0))
