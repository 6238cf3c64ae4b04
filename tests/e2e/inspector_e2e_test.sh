#!/usr/bin/env bash
# The inspector's Parameters and Subpatching tabs in the real program, fresh HOME: a
# Lowpass placed through the node search, the inspector opened at its grip and its
# Parameters tab chosen; the Lowpass selected lists its rows; dragging the Cutoff slider
# turns the node's knob and Ctrl+Z brings the first picture back; the Cutoff row's mod
# button shows the "Cutoff Mod" port on the node and hides it again. Then a SIMP Osc and
# a Mixer Channel grouped with Ctrl+G, the container selected, "Voice" typed into the
# Subpatching tab's name field: the container's title changes, "Save Subpatch" writes
# "subpatches/Voice.subpatch", and closing the window asks first. Screenshots are copied
# as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: inspector_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"

export HOME="$work/home"
mkdir -p "$HOME"
open_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
park
wait_for_background 1300 1000 empty
# At zoom 2 a world point (x, y) is the pixel (241 + 2x, 64 + 2y).
place 441 464 Lowpass LowpassFilter
xdotool mousemove --window "$window" 920 1150 click 1
park
settle opened
# The Parameters tab (its place in the default strip) and the Lowpass selected by its title.
xdotool mousemove --window "$window" 1151 940 click 1
park
settle params_tab
xdotool mousemove --window "$window" 470 443 click 1
park
settle selected
# The tab's content starts at (241, 954): the Cutoff row's slider spans x 343..437 at y
# 992..1006, its mod button x 509..527 at y 990..1008.
drag 360 999 437 999
park
settle dragged
same_picture selected dragged && fail "dragging the Cutoff slider changed nothing"
focus_window
xdotool key --clearmodifiers ctrl+z
park
settle undone
same_picture selected undone || fail "Ctrl+Z did not bring the first picture back"
xdotool mousemove --window "$window" 518 999 click 1
park
settle mod_shown
same_picture undone mod_shown && fail "the mod button showed no port"
xdotool mousemove --window "$window" 518 999 click 1
park
settle mod_hidden
same_picture undone mod_hidden || fail "the mod button did not hide the port again"

# A SIMP Osc and a Mixer Channel above the Lowpass, grouped by a rubber band and Ctrl+G;
# Escape returns to the top level, where a rubber band over the same place selects the
# container.
place 441 200 SIMP WaveformOsc
place 641 200 "Mixer Channel" BusSend
drag 380 150 900 320
focus_window
xdotool key --clearmodifiers ctrl+g
for _ in $(seq 1 40); do grep -q "info: createSubpatch: crossings=0" "$out" && break; sleep 0.25; done
grep -q "info: createSubpatch: crossings=0" "$out" || fail "Ctrl+G made no subpatch"
xdotool key --clearmodifiers Escape
park
settle grouped
drag 380 150 900 320
park
settle container_selected
xdotool mousemove --window "$window" 1293 940 click 1
park
settle subpatch_tab
# The panel is wide enough for the cards side by side. In the first card the name field
# spans x 298..446 at y 997..1017 and "Save Subpatch" x 254..446 at y 1061..1085.
# Keys reach the field from the frame after the focusing click; spare Backspaces on an
# empty field do nothing.
xdotool mousemove --window "$window" 370 1007 click 1
sleep 1
xdotool key --clearmodifiers --delay 250 End $(printf 'BackSpace %.0s' $(seq 1 12))
xdotool type --delay 80 Voice
xdotool key --clearmodifiers Return
park
settle renamed
same_picture subpatch_tab renamed && fail "renaming changed nothing"
xdotool mousemove --window "$window" 350 1073 click 1
park
library="$HOME/.local/share/braidwell/subpatches/Voice.subpatch"
for _ in $(seq 1 20); do [ -s "$library" ] && break; sleep 0.25; done
[ -s "$library" ] || fail "Save Subpatch wrote no subpatches/Voice.subpatch"
settle saved
# The rename is a change of the project: closing the window asks first.
close_window_discarding
echo "1 passed, 0 failed"
