#!/usr/bin/env bash
# Portal channels by name in the real program: a Portal In placed through the node
# search at (500, 300) takes "bus" typed into its field (the Delete typed with it stays in
# the text: the node is still there); a Portal Out placed at (500, 500) shows "None",
# and its drop-down lists "None" then "bus"; choosing "bus" shows it in the box.
# Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: portal_fields_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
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

# Places a node by its search text at window point (x, y); waits for the session log.
place() {
  xdotool mousemove --window "$window" "$2" "$3" click --repeat 2 --delay 120 1
  sleep 0.6
  focus_window
  xdotool type --delay 80 "$1"
  sleep 0.4
  xdotool key Return
  for _ in $(seq 1 20); do
    session_log | grep -q "Added $4" && return 0
    sleep 0.25
  done
  fail "the session log does not say 'Added $4'"
}

place "Portal In" 500 300 PortalIn
settle placed_in
# The node (5 x 2 grid units at zoom 2: 100 x 40) lies at the double click; its field fills it.
xdotool mousemove --window "$window" 540 320 click 1
sleep 0.4
focus_window
xdotool type --delay 100 "bux"
xdotool key --delay 100 BackSpace s Delete
sleep 0.3
# A click on empty canvas ends the editing.
xdotool mousemove --window "$window" 900 700 click 1
settle typed
same_box placed_in typed 480 290 140 60 && fail "nothing was typed into the Portal In field"
session_log | grep -q "Removed" && fail "Delete in the field removed a node"

place "Portal Out" 500 500 PortalOut
settle placed_out
# Open the list, then choose its second row ("bus"): rows are 34 px high under the box.
xdotool mousemove --window "$window" 540 520 click 1
settle opened
same_box placed_out opened 480 490 140 140 && fail "the drop-down did not open"
xdotool mousemove --window "$window" 540 589 click 1
sleep 0.3
xdotool mousemove --window "$window" 900 700
settle chosen
same_box placed_out chosen 480 490 140 60 && fail "the box still shows what it showed before the choice"
same_box opened chosen 480 530 140 100 && fail "the list stayed open"

close_window_discarding
echo "1 passed, 0 failed"
