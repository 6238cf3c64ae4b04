#!/usr/bin/env bash
# The sidebar in the real program, with a fresh HOME holding "samples/tone.wav" (440 Hz):
# the panel shows its four tabs and the node categories; a click on the "Oscillators"
# header opens it; "SIMP" typed into the search field leaves "SIMP Osc" as the only row,
# whose click makes the node (the session log says so) and puts it under the mouse, and a
# click on the canvas places it; Ctrl+Z takes it away again. In the Samples tab
# a click on "tone.wav" is heard through the preview as 440 Hz with the transport
# stopped. Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: sidebar_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"
export HOME="$work/home"
data="$HOME/.local/share/braidwell"
mkdir -p "$data/samples"
python3 - "$data/samples/tone.wav" <<'PY'
import math, struct, sys
rate, seconds = 44100, 4
values = [0.5 * math.sin(2 * math.pi * 440 * n / rate) for n in range(rate * seconds)]
body = struct.pack("<%df" % len(values), *values)
fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
riff = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(body)) + body
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", len(riff)) + riff)
PY

open_window
park
for _ in $(seq 1 120); do
  grep -q "first frame" "$out" 2>/dev/null && break
  sleep 0.5
done
sleep 3.6  # the default patch's messages leave the status line
settle start

# The sidebar's content rectangle: x 0..240, from y 65 (under its tab strip). Tabs
# 65..100, search row 100..135, rows of 22 from 135.
top=65
rows=$((top + 70))
row_y() { echo $((rows + 22 * $1 + 11)); }
# The 21st category header is "Oscillators".
xdotool mousemove --window "$window" 60 "$(row_y 20)" click 1
park
settle opened
same_box start opened 0 "$rows" 230 700 && fail "the Oscillators header did not open"

# The search field, "SIMP": one row left, SIMP Osc.
xdotool mousemove --window "$window" 100 $((top + 55)) click 1
park
focus_window
xdotool type --delay 80 SIMP
settle typed 0 "$rows" 230 700  # the list (the field's caret blinks)
xdotool mousemove --window "$window" 80 "$(row_y 0)" click 1
sleep 0.5
xdotool mousemove --window "$window" 800 500
sleep 0.5
settle carried
wait_for_log 1 "of type WaveformOsc" || fail "the session log does not say a WaveformOsc was added"
xdotool click 1
park
expect_changed_box placed start 300 150 1000 800 "no node shows on the canvas"
settle placed
same_box start placed 300 150 1000 800 && fail "no node shows on the canvas"
focus_window
xdotool key --clearmodifiers ctrl+z
expect_same_box undone start 300 150 1000 800 "Ctrl+Z left the node"
settle undone
same_box start undone 300 150 1000 800 || fail "Ctrl+Z left the node"

# Samples tab (the second), then tone.wav (after the "loops" folder): the preview plays.
xdotool mousemove --window "$window" 90 $((top + 17)) click 1
park
settle samples
# Space twice within 0.5 s: the transport stops.
focus_window
xdotool key --delay 150 space space
sleep 0.5
xdotool mousemove --window "$window" 100 "$(row_y 1)" click 1
park
read -r share peak < <(tone_at_440 2 preview.wav)
echo "preview: 440 Hz share $share, peak $peak"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.5 and float(sys.argv[2]) > 0.05 else 1)" "$share" "$peak" \
  || fail "the preview was not heard as 440 Hz (share $share, peak $peak)"
settle previewed

close_window_discarding
echo "ok"
