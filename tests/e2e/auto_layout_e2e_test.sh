#!/usr/bin/env bash
# Automatic layout in the real program. Three nodes placed apart through the node search
# (SIMP Osc, LFO, Lowpass), a cable dragged from the SIMP Osc's output to the Lowpass's
# input, a Ctrl+click on the Lowpass's Cutoff knob showing its "Cutoff Mod" port and a
# cable dragged from the LFO into it; Ctrl+L puts the LFO in a row above the chain and
# the SIMP Osc and the Lowpass side by side on one row; Ctrl+Z brings the picture from
# before back. Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a
# folder.
# Usage: auto_layout_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"

e2e_script "$@"
export HOME="$work/home"
mkdir -p "$HOME"
open_window
# The audio device opens after the window, and the frame loop waits for it: input given
# meanwhile arrives in one frame.
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
park
wait_for_background 1300 1000 empty

# The canvas content starts at (241, 64) at zoom 2: a grid point (x, y) is the pixel
# (241 + 20 x, 64 + 20 y), and a node added there has its body's top left corner there.
place 1041 664 "SIMP" WaveformOsc
place 441 224 "Lowpass" LowpassFilter
# The transport stopped (Space twice within 0.5 s): the LFO's display then stands still
# and every picture settles.
focus_window
xdotool key --delay 150 space space
sleep 0.5
place 541 764 "LFO" LFO

# The SIMP Osc's output (right side, 1.25 down) onto the Lowpass's input (left side, 1.5
# down): ports sit 10 pixels outside the body.
drag 1131 679 431 244
wait_for_log 1 "Connected" || fail "the session log does not say the SIMP Osc was connected"
park
settle cabled-osc
# Ctrl+click on the Cutoff knob: its modulation port shows at the left side's free place
# farthest from the input, 0.5 down.
xdotool mousemove --window "$window" 461 244
sleep 0.3
xdotool keydown ctrl click 1 keyup ctrl
sleep 0.5
park
settle mod-port
# The LFO's output (right side, 0.5 down) onto that port.
drag 691 774 431 224
wait_for_log 2 "Connected" || fail "the session log does not say the LFO was connected"
# From now on the Cutoff knob shows the modulated cutoff, which moves with the LFO while
# the transport runs: the
# pictures are compared with the knob covered where the Lowpass stands before and after
# the layout.
knobs=(-draw "rectangle 438,220 485,263" -draw "rectangle 618,440 665,483")
covered() { convert "$work/$1.ppm" -fill black "${knobs[@]}" "ppm:$work/$1.covered.ppm"; }
settle_covered() {
  sleep 0.3
  shot "$1" && covered "$1"
  for _ in $(seq 1 40); do
    mv "$work/$1.covered.ppm" "$work/$1.prev.ppm"
    sleep 0.3
    shot "$1" && covered "$1"
    cmp -s "$work/$1.covered.ppm" "$work/$1.prev.ppm" && return 0
  done
  fail "the picture did not settle after '$1'"
}
park
settle_covered cabled
same_box mod-port cabled 241 64 1359 1050 && fail "no cable from the LFO shows"

# The nodes as drawn: "x y w h" of title band and outline together, which reach 11
# pixels beyond the node's box (its title and body) on every side. The LFO is the
# widest (7 units), the Lowpass the tallest of the two others (2.5 units of body, the
# SIMP Osc 1.5).
boxes() {
  python3 "$(dirname "$0")/node_boxes.py" "$work/$1.ppm" "$theme" 241 64 1359 1050 >"$work/$1.boxes"
  echo "$1: $(paste -sd, "$work/$1.boxes")"
}
boxes cabled
[ "$(cat "$work/cabled.boxes")" = "430 193 102 92
1030 633 102 72
530 733 162 182" ] || fail "the nodes are not where they were placed"

focus_window
xdotool key --clearmodifiers ctrl+l
sleep 0.5
park
settle_covered laid-out
boxes laid-out
# The LFO in a row of its own above the chain, its right edge 2 units (40 pixels) left of
# the Lowpass, its bottom 3 units (60 pixels) above the chain's top; the SIMP Osc and the
# Lowpass side by side on one row, 4 units apart, their cable straight as far as the
# half-unit grid allows.
python3 - "$work/laid-out.boxes" <<'EOF2' || fail "Ctrl+L did not lay the nodes out as a chain with the LFO above it"
import sys
boxes = [tuple(map(int, line.split())) for line in open(sys.argv[1])]
if len(boxes) != 3:
    sys.exit(f"{len(boxes)} nodes found, not 3")
lfo = next(b for b in boxes if b[2] == 162)
osc, lowpass = sorted((b for b in boxes if b[2] == 102), key=lambda b: b[3])
margin = 11
def near(name, got, want):
    print(f"{name}: {got} pixels (expected {want})")
    if abs(got - want) > 3:
        sys.exit(f"{name} is {got}, not {want}")
near("LFO bottom to chain top", min(osc[1], lowpass[1]) - (lfo[1] + lfo[3]), 60 - 2 * margin)
near("LFO right edge to Lowpass", lowpass[0] - (lfo[0] + lfo[2]), 40 - 2 * margin)
near("SIMP Osc to Lowpass", lowpass[0] - (osc[0] + osc[2]), 80 - 2 * margin)
# The SIMP Osc's output is 0.25 units higher on its node than the Lowpass's input: the
# cable runs straight once the SIMP Osc is 0.25 lower, which the half-unit grid makes 0.5.
near("SIMP Osc top below Lowpass top", osc[1] - lowpass[1], 10)
EOF2

# One undo step puts all three back: the picture is the one from before.
focus_window
xdotool key --clearmodifiers ctrl+z
sleep 0.5
park
settle_covered undone
boxes undone
same_box cabled.covered undone.covered 241 64 1359 1050 || fail "Ctrl+Z did not put the nodes back"

close_window_discarding
echo "1 passed, 0 failed"
