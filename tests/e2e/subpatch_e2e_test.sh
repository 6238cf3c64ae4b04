#!/usr/bin/env bash
# Grouping nodes into a subpatch in the real program: a SIMP Osc and a Mixer Channel
# placed through the node search at grid (10, 20) and (20, 20) and cabled; a rubber band over both and Ctrl+G make a subpatch (the canvas then shows
# its view, Escape the top level with the container); the JACK output keeps its 440 Hz
# tone through it all; a double click on the container enters it (both nodes show) and
# Escape returns to the top level. Screenshots are copied as PNG into
# $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: subpatch_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"

e2e_script "$@"
expect_log() {
  for _ in $(seq 1 40); do
    session_log | grep -q "$1" && return 0
    grep -q "$1" "$work/out.txt" 2>/dev/null && return 0
    sleep 0.25
  done
  fail "no '$1' in the program's logs"
}
# The box "X Y W H" of the pixels that differ between screenshots $1 and $2 inside the
# box $3..$6; empty when none do.
diff_box() {
  python3 - "$work/$1.ppm" "$work/$2.ppm" "$3" "$4" "$5" "$6" <<'PY'
import sys
sys.path.insert(0, __import__("os").path.dirname(sys.argv[0]) or ".")
def read(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace(): at += 1
        start = at
        while not data[at:at + 1].isspace(): at += 1
        fields.append(data[start:at])
    return int(fields[1]), data[at + 1:]
w, a = read(sys.argv[1])
_, b = read(sys.argv[2])
x0, y0, bw, bh = map(int, sys.argv[3:7])
xs, ys = [], []
for y in range(y0, y0 + bh):
    for x in range(x0, x0 + bw):
        i = 3 * (y * w + x)
        if a[i:i + 3] != b[i:i + 3]:
            xs.append(x); ys.append(y)
if xs: print(min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)
PY
}

export HOME="$work/home"
mkdir -p "$HOME"
open_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
xdotool mousemove --window "$window" 1300 900
wait_for_background 1300 900 empty
# At zoom 2 a world point (x, y) is the pixel (241 + 2x, 64 + 2y).
canvas_box="250 80 1100 800"

# SIMP Osc at world (100, 200): grid (10, 20), 4 x 1.5, its output at world (145, 207.5).
xdotool mousemove --window "$window" 441 464 click --repeat 2 --delay 120 1
settle search1
xdotool type --delay 80 SIMP
sleep 0.5
xdotool key Return
expect_log "Added WaveformOsc"
xdotool mousemove --window "$window" 1300 900
settle osc
# A Mixer Channel at world (200, 200), its input "In" at world (195, 210).
xdotool mousemove --window "$window" 641 464 click --repeat 2 --delay 120 1
settle search2
xdotool type --delay 80 "Mixer Channel"
sleep 0.5
xdotool key Return
expect_log "Added BusSend"
xdotool mousemove --window "$window" 1300 900
settle channel
# A cable from the oscillator's output to the channel's input.
drag 531 479 631 484
expect_log "Connected "
xdotool mousemove --window "$window" 1300 900
settle patched
read -r before before_peak <<<"$(tone_at_440 1 before.wav)"
echo "before grouping: 440 Hz share $before, peak $before_peak"
python3 -c "import sys; sys.exit(0 if $before > 0.5 and $before_peak > 0.01 else 1)" ||
  fail "no 440 Hz tone before grouping (share $before, peak $before_peak)"

# A rubber band from empty canvas over both nodes, then Ctrl+G.
drag 380 360 900 700
focus_window
xdotool key --clearmodifiers ctrl+g
expect_log "info: createSubpatch: crossings=0, existing_in=0, existing_out=0, num_inputs=0, num_outputs=0, selected=2"
expect_log "info: container GUI node: id="
xdotool mousemove --window "$window" 1300 900
settle inside
same_box patched inside $canvas_box || fail "the subpatch's view does not show the two nodes as they were"
read -r after after_peak <<<"$(tone_at_440 1 after.wav)"
echo "after grouping: 440 Hz share $after, peak $after_peak"
python3 -c "import sys; sys.exit(0 if $after > 0.5 and abs($after_peak - $before_peak) < 0.1 * $before_peak + 0.01 else 1)" ||
  fail "the tone changed by grouping (share $after, peak $after_peak against $before_peak)"

# Escape: the top level, where the container stands for both.
xdotool key --clearmodifiers Escape
settle root
same_box patched root $canvas_box && fail "Escape did not leave the subpatch's view"
box=$(diff_box empty root $canvas_box)
[ -n "$box" ] || fail "no container shows at the top level"
read -r bx by bw bh <<<"$box"
echo "container drawn at $bx $by ($bw x $bh pixels)"
[ "$bw" -ge 130 ] && [ "$bw" -le 170 ] || fail "the container is $bw pixels wide, not 7 grid units"

# A double click on the container enters the subpatch again; Escape returns.
xdotool mousemove --window "$window" $((bx + bw / 2)) $((by + bh / 2)) click --repeat 2 --delay 120 1
xdotool mousemove --window "$window" 1300 900
settle entered
same_box patched entered $canvas_box || fail "the double click did not show the subpatch's two nodes"
xdotool key --clearmodifiers Escape
settle back
same_box root back $canvas_box || fail "Escape did not return to the top level"

close_window_discarding
echo "1 passed, 0 failed"
