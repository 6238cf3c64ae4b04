#!/usr/bin/env bash
# Presets and Randomise in the real program. A SIMP Osc placed through the node search;
# its preset button, "Save Preset", "Warm" and Enter write presets/WaveformOsc/Warm.json
# and say "Saved preset 'Warm'"; its selector dragged from Sine to Saw, then "Warm"
# chosen from the preset menu shows Sine again. "Randomise" on a Lowpass moves its knobs
# and Ctrl+Z puts them back. Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS
# when it names a folder.
# Usage: presets_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"

e2e_script "$@"
click_at() {
  xdotool mousemove --window "$window" "$1" "$2"
  sleep 0.3
  xdotool click 1
  sleep 0.5
}
# Adds a node through the search at pixel (X, Y): place X Y TEXT TAG
place() {
  local before
  before=$(session_log | grep -c "Added $4")
  xdotool mousemove --window "$window" "$1" "$2" click --repeat 2 --delay 120 1
  sleep 0.5
  focus_window
  xdotool type --delay 80 "$3"
  sleep 0.3
  xdotool key Return
  wait_for_log $((before + 1)) "Added $4" || fail "the session log does not say 'Added $4'"
  park
}

export HOME="$work/home"
mkdir -p "$HOME"
presets="$HOME/.local/share/braidwell/presets"
open_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
park
wait_for_background 1300 1000 empty

# At zoom 2 the grid point (x, y) is the pixel (241 + 20 x, 64 + 20 y). The SIMP Osc's
# body (4 x 1.5 units) has its top left at grid (40, 30), so its preset button (the
# title band's right end) is at pixel (1121, 643) and its selector's middle at (1081, 679).
place 1041 664 "SIMP" WaveformOsc
place 441 224 "Lowpass" LowpassFilter
settle placed

# Preset button, then the menu's first row ("Save Preset"), 15 pixels below the press.
click_at 1121 643
click_at 1151 658
focus_window
xdotool type --delay 80 "Warm"
xdotool key Return
wait_for_log 1 "Saved preset 'Warm'" || fail "the session log does not say \"Saved preset 'Warm'\""
[ -f "$presets/WaveformOsc/Warm.json" ] || fail "presets/WaveformOsc/Warm.json was not written"
grep -q '"waveform":"Sine"' "$presets/WaveformOsc/Warm.json" || fail "the preset does not hold Sine: $(cat "$presets/WaveformOsc/Warm.json")"

# The selector dragged 40 pixels up (two steps): Saw.
xdotool mousemove --window "$window" 1081 679
sleep 0.3
xdotool mousedown 1
sleep 0.3
xdotool mousemove_relative -- 0 -20
sleep 0.2
xdotool mousemove_relative -- 0 -20
sleep 0.3
xdotool mouseup 1
sleep 0.5
park
expect_changed_box saw placed 1030 633 102 72 "the selector did not change"
settle saw
same_box placed saw 1030 633 102 72 && fail "the selector did not change"

# "Warm", the first preset row: below the two header rows and the separator.
click_at 1121 643
click_at 1151 711
wait_for_log 1 "Loaded preset 'Warm'" || fail "the session log does not say \"Loaded preset 'Warm'\""
park
expect_same_box loaded placed 1030 633 102 72 "loading 'Warm' did not show Sine again"
settle loaded
same_box placed loaded 1030 633 102 72 || fail "loading 'Warm' did not show Sine again"

# The Lowpass (body at grid (10, 8), 4 units wide): preset button at (521, 203), then
# "Randomise", the second row.
click_at 521 203
click_at 551 240
wait_for_log 1 "Randomised parameters" || fail "the session log does not say 'Randomised parameters'"
park
expect_changed_box randomised placed 430 193 102 92 "Randomise did not move the Lowpass's knobs"
settle randomised
same_box placed randomised 430 193 102 92 && fail "Randomise did not move the Lowpass's knobs"
focus_window
xdotool key --clearmodifiers ctrl+z
sleep 0.5
park
expect_same_box undone placed 430 193 102 92 "Ctrl+Z did not put the Lowpass's knobs back"
settle undone
same_box placed undone 430 193 102 92 || fail "Ctrl+Z did not put the Lowpass's knobs back"

close_window_discarding
echo "1 passed, 0 failed"
