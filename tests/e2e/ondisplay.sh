# shellcheck shell=bash
# Sourced first by the end-to-end tests and by scripts/screenshots, with the
# script's arguments; needs nothing but bash.
#
# xd_on_display MISSING SCREEN TOOL... -- ARG...
#   Off a virtual display: checks that each TOOL is installed (a missing one
#   ends the script with status MISSING) and runs the script again, with its
#   arguments ARG..., on a private Xvfb display (xvfb.sh) with a SCREEN
#   (WIDTHxHEIGHTxDEPTH) at 96 DPI. On it: returns, with the environment the window is driven in.
# xd_work_folder
#   Makes $work, a new temporary folder, removed at exit together with the
#   program xd_start started.

xd_on_display() {
  local missing=$1 screen=$2 tool
  shift 2
  local tools=()
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do
    tools+=("$1")
    shift
  done
  [ "$#" -gt 0 ] && shift
  if [ -z "${XD_ON_DISPLAY:-}" ]; then
    for tool in "${tools[@]}"; do
      if ! command -v "$tool" >/dev/null; then
        echo "${0##*/}: $tool is not installed" >&2
        exit "$missing"
      fi
    done
    exec "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh" "$screen" env XD_ON_DISPLAY=1 bash "$0" "$@"
  fi
  export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
  unset QT_QPA_PLATFORMTHEME QT_SCALE_FACTOR QT_FONT_DPI
}

xd_work_folder() {
  work=$(mktemp -d)
  trap xd_remove_work EXIT
}

xd_remove_work() {
  if [ -n "${XD_PID:-}" ]; then kill "$XD_PID" 2>/dev/null || true; fi
  # A program that is ending (Wine's server) may still write into the
  # folder for a moment: tried again, and a leftover never fails the test.
  local i
  for i in 1 2 3 4 5; do
    rm -rf "$work" 2>/dev/null && return 0
    sleep 1
  done
  return 0
}
