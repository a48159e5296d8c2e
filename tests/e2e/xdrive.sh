# shellcheck shell=bash
# Driving the real Zerbilo window on an X display with xdotool, as a person
# would: keys, typing and clicks at the design positions of the controls.
# Sourced by the end-to-end tests and by scripts/screenshots; needs DISPLAY.
# xdotool drops characters of non-ASCII text now and then, so only ASCII is
# ever typed: a file is picked from the dialog's list, in the folder the
# program was started in. On a failure the screen is saved to
# $XD_FAILURE_SHOT (when set) before the script ends.

# Design rectangles in twips (left top width height), relative to the client
# area below the menu bar; 15 twips a pixel at 96 DPI.
declare -A XD_TWIPS=(
  [Label5]="1080 600 2055 735"
  [MSFlexGrid1]="240 2040 3375 3495"
  [MSFlexGrid2]="5760 2040 3375 3495"
  [Option1]="3960 2400 1335 255"
  [Option2]="3960 2760 1335 255"
  [Text1]="4560 3720 495 255"
  [Command1]="3960 4320 1455 585"
  [GraphButton]="9240 4200 1215 375"
  [Command3]="9240 4800 1215 375"
  [Command2]="9240 5400 1215 375"
  [Option3]="3960 3120 1635 255"
  [KeepLinesBox]="3480 780 1080 315"
  [KeepLinesAuto]="4620 765 795 345"
  [KeepTextCheck]="3720 5040 1935 255"
)
XD_CLIENT_HEIGHT=415  # 6225 twips

xd_fail() {
  echo "FAIL: $*" >&2
  if [ -n "${XD_FAILURE_SHOT:-}" ] && import -window root "$XD_FAILURE_SHOT" 2>/dev/null; then
    echo "the screen at the failure: $XD_FAILURE_SHOT" >&2
  fi
  exit 1
}

# xd_type TEXT: types TEXT, which must be ASCII, into the focused control.
xd_type() {
  if LC_ALL=C grep -q '[^ -~]' <<<"$1"; then
    xd_fail "refusing to type non-ASCII text ($1): xdotool loses some of its characters"
  fi
  xdotool type --delay 20 "$1"
}

# xd_wait_window NAME: prints the id of the visible window called NAME
# (a regular expression), waiting up to 20 s for it to appear.
xd_wait_window() {
  local id
  for _ in $(seq 1 100); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.2
  done
  return 1
}

# xd_wait_gone ID [TRIES]: waits until window ID is no longer visible, up to
# TRIES times 0.2 s (default 20 s).
xd_wait_gone() {
  for _ in $(seq 1 "${2:-100}"); do
    xdotool search --onlyvisible --name '.' 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.2
  done
  return 1
}

# xd_wait_file PATH: waits up to 20 s for PATH to exist.
xd_wait_file() {
  for _ in $(seq 1 100); do
    [ -e "$1" ] && return 0
    sleep 0.2
  done
  return 1
}

# xd_start BINARY [FOLDER [ARGUMENT...]]: starts the program with the
# ARGUMENTs in FOLDER (default: here), where its file dialog then opens, and
# sets XD_PID and XD_MAIN.
xd_start() {
  (cd "${2:-.}" && exec "$1" "${@:3}") &
  XD_PID=$!
  XD_MAIN=$(xd_wait_window '^Zerbilo$') || xd_fail "the main window did not appear"
  xd_focus "$XD_MAIN"
}

# xd_exit [WHEN]: ends the program through 終了 (Command2) and fails unless
# it ends, with status 0; WHEN says in what state, for the message.
xd_exit() {
  xd_click Command2
  for _ in $(seq 1 100); do
    kill -0 "$XD_PID" 2>/dev/null || break
    sleep 0.2
  done
  kill -0 "$XD_PID" 2>/dev/null && xd_fail "終了 did not end the program${1:+ $1}"
  wait "$XD_PID" || xd_fail "the program ended with status $?"
  XD_PID=
}

# xd_wait_idle: waits up to 10 minutes until the main window handles input
# again, after a command that works on a big file. A key press that does
# nothing (Shift) is answered by an update of the window's _NET_WM_USER_TIME
# once the program reads input again.
xd_wait_idle() {
  local before now
  xd_focus "$XD_MAIN"
  before=$(xprop -id "$XD_MAIN" _NET_WM_USER_TIME 2>/dev/null || true)
  xdotool key shift
  for _ in $(seq 1 3000); do
    now=$(xprop -id "$XD_MAIN" _NET_WM_USER_TIME 2>/dev/null || true)
    if [ "$now" != "$before" ]; then
      sleep 0.5  # for the drawing that the command left to do
      return 0
    fi
    sleep 0.2
  done
  return 1
}

xd_focus() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  sleep 0.3
}

# xd_point NAME: moves the mouse to the middle of the control NAME of the main window.
xd_point() {
  local rect menu
  read -r -a rect <<<"${XD_TWIPS[$1]}"
  eval "$(xdotool getwindowgeometry --shell "$XD_MAIN")"
  menu=$((HEIGHT - XD_CLIENT_HEIGHT))
  xdotool mousemove --window "$XD_MAIN" $(((rect[0] + rect[2] / 2) / 15)) $((menu + (rect[1] + rect[3] / 2) / 15))
}

# xd_click NAME: clicks the middle of the control NAME of the main window.
xd_click() {
  xd_point "$1"
  xdotool click 1
  sleep 0.3
}

# xd_hover NAME: rests the mouse on the control NAME until its tooltip shows.
xd_hover() {
  xd_point "$1"
  sleep 0.2
  xdotool mousemove_relative 1 1
  sleep 1.5
}

# xd_answer_dialog TITLE NAME: waits for the file dialog TITLE, types NAME (ASCII,
# relative to the dialog's folder or absolute) over the proposed name and
# confirms it with Enter.
xd_answer_dialog() {
  local dialog
  dialog=$(xd_wait_window "^$1\$") || xd_fail "the dialog \"$1\" did not appear"
  xd_focus "$dialog"
  xdotool key --clearmodifiers ctrl+a
  xd_type "$2"
  sleep 0.5
  xdotool key Return
  xd_wait_gone "$dialog" || xd_fail "the dialog \"$1\" did not close"
  sleep 0.3
}

# xd_pick_first_file TITLE: waits for the file dialog TITLE and picks the first
# entry of its list (the only file of the folder it shows): Alt+N to the name
# box, Shift+Tab from there to the list, Space selects the entry, Enter opens
# it. Were the list still empty, Enter would bring up a "file not found" box;
# Enter closes that and the dialog is tried again.
xd_pick_first_file() {
  local dialog
  dialog=$(xd_wait_window "^$1\$") || xd_fail "the dialog \"$1\" did not appear"
  for _ in 1 2 3; do
    xd_focus "$dialog"
    sleep 1  # the list fills just after the dialog appears
    xdotool key --clearmodifiers alt+n
    sleep 0.3
    xdotool key --clearmodifiers shift+Tab
    sleep 0.3
    xdotool key space
    sleep 0.3
    xdotool key Return
    if xd_wait_gone "$dialog" 25; then
      sleep 0.3
      return 0
    fi
    xdotool key Return
  done
  xd_fail "the dialog \"$1\" did not close"
}
