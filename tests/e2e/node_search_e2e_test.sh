#!/usr/bin/env bash
# The node search in the real program: a double click on the empty canvas at (800, 500)
# opens the popup there (its frame from x 630, y 486; "Search nodes..." in mg at
# (660, 499.5)); typing "SIMP" leaves "SIMP Osc" first and highlighted (indented to x
# 650); Enter closes the popup, the session log says "Added WaveformOsc" and the node
# shows where the double click was; Ctrl+Z takes it away again. Screenshots are copied as
# PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: node_search_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"

e2e_script "$@"

export HOME="$work/home"
mkdir -p "$HOME"
open_window
xdotool mousemove --window "$window" 800 500
for _ in $(seq 1 120); do
  grep -q "first frame" "$work/out.txt" 2>/dev/null && break
  sleep 0.5
done
settle empty
# The canvas away from the bars: what the search and the node change, and undo restores.
canvas_box="250 80 1100 900"

xdotool mousemove --window "$window" 800 500 click --repeat 2 --delay 120 1
settle opened
same_box empty opened $canvas_box && fail "the double click opened nothing"
check opened <<'EOF2'
has 660 498 90 14 mg
has 629 560 3 40 mg
has 640 497 16 16 accent
EOF2

xdotool type --delay 80 SIMP
settle_checked typed <<'EOF2'
all 644 527 5 16 bg
has 650 527 60 16 fg
EOF2

xdotool key Return
settle added
for _ in $(seq 1 20); do
  session_log | grep -q "Added WaveformOsc" && break
  sleep 0.25
done
session_log | grep -q "Added WaveformOsc" || fail "the session log does not say 'Added WaveformOsc'"
same_box empty added $canvas_box && fail "no node shows after Enter"
# The popup is gone: its placeholder row is canvas again unless the node lies there.
same_box opened added 630 486 340 40 && fail "the popup stayed open"

xdotool key --clearmodifiers ctrl+z
settle undone
same_box empty undone $canvas_box || fail "Ctrl+Z did not take the node away"

close_window_discarding
echo "1 passed, 0 failed"
