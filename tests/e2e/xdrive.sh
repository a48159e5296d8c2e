# Driving the real Zerbilo window on an X display with xdotool, as a person
# would: keys, typing and clicks at the design positions of the controls.
# Sourced by the end-to-end tests and by scripts/screenshots; needs DISPLAY.

# Design rectangles in twips (left top width height), relative to the client
# area below the menu bar; 15 twips a pixel at 96 DPI.
declare -A XD_TWIPS=(
  [Option1]="3960 2400 1335 255"
  [Option2]="3960 2760 1335 255"
  [Text1]="4560 3720 495 255"
  [Command1]="3960 4320 1455 585"
  [Command3]="9240 4800 1215 375"
  [Command2]="9240 5400 1215 375"
)
XD_CLIENT_HEIGHT=415  # 6225 twips

xd_fail() {
  echo "FAIL: $*" >&2
  exit 1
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

# xd_wait_gone ID: waits up to 20 s until window ID is no longer visible.
xd_wait_gone() {
  for _ in $(seq 1 100); do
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

# xd_start BINARY: starts the program and sets XD_PID and XD_MAIN.
xd_start() {
  "$1" &
  XD_PID=$!
  XD_MAIN=$(xd_wait_window '^Zerbilo$') || xd_fail "the main window did not appear"
  xd_focus "$XD_MAIN"
}

xd_focus() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  sleep 0.3
}

# xd_click NAME: clicks the middle of the control NAME of the main window.
xd_click() {
  local rect menu
  read -r -a rect <<<"${XD_TWIPS[$1]}"
  eval "$(xdotool getwindowgeometry --shell "$XD_MAIN")"
  menu=$((HEIGHT - XD_CLIENT_HEIGHT))
  xdotool mousemove --window "$XD_MAIN" $(((rect[0] + rect[2] / 2) / 15)) $((menu + (rect[1] + rect[3] / 2) / 15))
  xdotool click 1
  sleep 0.3
}

# xd_answer_dialog TITLE PATH: waits for the file dialog TITLE, types PATH over
# the proposed name and confirms it with Enter.
xd_answer_dialog() {
  local dialog
  dialog=$(xd_wait_window "^$1\$") || xd_fail "the dialog \"$1\" did not appear"
  xd_focus "$dialog"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 20 "$2"
  sleep 0.5
  xdotool key Return
  xd_wait_gone "$dialog" || xd_fail "the dialog \"$1\" did not close"
  sleep 0.3
}
