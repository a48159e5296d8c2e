#!/usr/bin/env bash
# Runs a command on a private virtual display:
#
#   xvfb.sh SCREEN COMMAND [ARGUMENT...]
#
# Xvfb picks a free display number itself (-displayfd) and says it once it
# accepts clients, so two of these started at once (or beside another
# program's X server) never race for a number, as `xvfb-run -a` can. Only
# clients holding the fresh cookie may connect; no TCP. SCREEN is
# WIDTHxHEIGHTxDEPTH at 96 DPI. The command runs with DISPLAY and XAUTHORITY
# set; its status is the script's. If the server ends first, the command's
# failure is followed by the server's log.
set -euo pipefail
screen=$1
shift

dir=$(mktemp -d)
server=
finish() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap finish EXIT

cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server takes every cookie of its file whatever display it names; the
# clients look theirs up by number, added once the number is known.
xauth -q -f "$dir/auth" add :0 . "$cookie"
Xvfb -displayfd 3 -nolisten tcp -auth "$dir/auth" -screen 0 "$screen" -dpi 96 \
  3>"$dir/display" 2>"$dir/log" </dev/null &
server=$!

number=
for _ in $(seq 1 200); do
  number=$(head -n 1 "$dir/display" 2>/dev/null || true)
  [ -n "$number" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "xvfb.sh: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.1
done
[ -n "$number" ] || {
  echo "xvfb.sh: Xvfb named no display within 20 s" >&2
  exit 1
}
xauth -q -f "$dir/auth" add ":$number" . "$cookie"

status=0
DISPLAY=":$number" XAUTHORITY="$dir/auth" "$@" || status=$?
if ! kill -0 "$server" 2>/dev/null; then
  echo "xvfb.sh: Xvfb on :$number ended before the command did; its log:" >&2
  cat "$dir/log" >&2
  server=
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
