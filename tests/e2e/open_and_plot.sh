#!/usr/bin/env bash
# End to end: `zerbilo FILE` on a virtual X display opens FILE at start (it
# is then thinned and saved, and the saved bytes are checked), and グラフ
# opens the graph window, which draws the source and the result and redraws
# on a wheel zoom. Only ASCII is typed. Exits 77 (skipped) without Xvfb, xauth,
# xdotool or ImageMagick.
# Usage: open_and_plot.sh PATH-TO-zerbilo
set -euo pipefail

binary=${1:?usage: open_and_plot.sh PATH-TO-zerbilo}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# shellcheck source=ondisplay.sh
source "$here/ondisplay.sh"
xd_on_display 77 1280x900x24 Xvfb xauth xdotool import convert -- "$@"
XD_FAILURE_SHOT=${ZERBILO_E2E_FAILURE_SHOT:-$PWD/e2e-open-and-plot-failure.png}
# shellcheck source=xdrive.sh
source "$here/xdrive.sh"
xd_work_folder

# 200 rows: a name and a saw-tooth, which the graph shows first; thinned by
# 50 in average mode (the names count as 0).
for i in $(seq 1 200); do printf 't%d,%d\r\n' "$i" $((i % 20)); done >"$work/wave.csv"
printf '0,8.7\r\n0,10.3\r\n0,8.7\r\n0,10.3\r\n' >"$work/expected.csv"

# pixels SHOT grey|blue: pixels of that hue in the middle of the picture
# (inside the plot area, away from the axis numbers and the legend): the
# source is drawn in a grey, the result in the palette's highlight colour.
pixels() {
  convert "$1" -gravity center -crop 60%x50%+60+30 +repage -format %c histogram:info:- |
    sed -nE 's/^ *([0-9]+): *\( *([0-9]+), *([0-9]+), *([0-9]+).*/\1 \2 \3 \4/p' |
    awk -v hue="$2" '
      hue == "grey" && $2 >= 60 && $2 <= 200 && $2 - $4 < 12 && $4 - $2 < 12 { n += $1 }
      hue == "blue" && $4 > $2 + 60 { n += $1 }
      END { print n + 0 }'
}

xd_start "$binary" "$work" wave.csv  # a relative name: opened from the folder it starts in
xd_click Option2
xd_click Text1
xd_type "50"
xd_click Command1
xd_focus "$XD_MAIN"
xdotool key ctrl+s
# The save dialog starts in the opened file's folder.
xd_answer_dialog '名前をつけて保存' "out.csv"
xd_wait_file "$work/out.csv" || xd_fail "nothing was saved: the file named at start was not opened"
if ! cmp -s "$work/expected.csv" "$work/out.csv"; then
  od -c "$work/out.csv" >&2
  xd_fail "the saved file differs from the thinned file named at start"
fi

xd_focus "$XD_MAIN"
xd_click GraphButton
graph=$(xd_wait_window '^グラフ - wave.csv - 列 2$') || xd_fail "the graph window did not appear"
sleep 1
import -window "$graph" "$work/graph.png"
source_pixels=$(pixels "$work/graph.png" grey)
result_pixels=$(pixels "$work/graph.png" blue)
[ "$source_pixels" -gt 200 ] || xd_fail "the graph shows no source ($source_pixels grey pixels)"
[ "$result_pixels" -gt 200 ] || xd_fail "the graph shows no result ($result_pixels highlight pixels)"

# Three wheel notches over the plot: a closer view, the source drawn again.
eval "$(xdotool getwindowgeometry --shell "$graph")"
xdotool mousemove --window "$graph" $((WIDTH / 2)) $((HEIGHT / 2))
for _ in 1 2 3; do
  xdotool click 4
  sleep 0.2
done
sleep 0.5
import -window "$graph" "$work/zoomed.png"
cmp -s "$work/graph.png" "$work/zoomed.png" && xd_fail "the wheel did not zoom the graph"
[ "$(pixels "$work/zoomed.png" grey)" -gt 200 ] || xd_fail "the zoomed graph shows no source"

xdotool windowraise "$XD_MAIN"  # over the graph window, which may cover it
xd_focus "$XD_MAIN"
xd_exit "with the graph window open"
echo "PASS: opened the file named at start, thinned, saved and plotted it"
