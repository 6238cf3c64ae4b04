#!/usr/bin/env bash
# Portal channels by name in the real program: a Portal In placed through the node
# search at (500, 300) takes "bus" typed into its field (the Delete typed with it stays in
# the text: the node is still there); a Portal Out placed at (500, 500) shows "None",
# and its drop-down lists "None" then "bus"; choosing "bus" shows it in the box. A SIMP
# Osc cabled into the Portal In and a Mixer Channel cabled from the Portal Out: the JACK
# output carries the oscillator's 440 Hz; choosing "None" in the drop-down silences it
# (a Portal Out with no channel has a generic output, so its cable goes).
# Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: portal_fields_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"

e2e_script "$@"

export HOME="$work/home"
mkdir -p "$HOME"
open_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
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
expect_changed_box typed placed_in 480 290 140 60 "nothing was typed into the Portal In field"
settle typed
same_box placed_in typed 480 290 140 60 && fail "nothing was typed into the Portal In field"
session_log | grep -q "Removed" && fail "Delete in the field removed a node"

place "Portal Out" 500 500 PortalOut
settle placed_out
# Open the list, then choose its second row ("bus"): rows are 34 px high under the box.
xdotool mousemove --window "$window" 540 520 click 1
expect_changed_box opened placed_out 480 490 140 140 "the drop-down did not open"
settle opened
same_box placed_out opened 480 490 140 140 && fail "the drop-down did not open"
xdotool mousemove --window "$window" 540 589 click 1
sleep 0.3
xdotool mousemove --window "$window" 900 700
expect_changed_box chosen placed_out 480 490 140 60 "the box still shows what it showed before the choice"
settle chosen
same_box placed_out chosen 480 490 140 60 && fail "the box still shows what it showed before the choice"
same_box opened chosen 480 530 140 100 && fail "the list stayed open"

# Waits until the session log says "Connected " at least $1 times.
wait_for_connections() {
  for _ in $(seq 1 40); do
    [ "$(session_log | grep -c "Connected ")" -ge "$1" ] && return 0
    sleep 0.25
  done
  fail "the session log says 'Connected ' fewer than $1 times"
}

# At zoom 2 a world point (x, y) is the pixel (241 + 2x, 64 + 2y); a node placed through
# the search has its corner at the nearest half grid unit (10 world units) to the click.
# The Portal In lies at world (130, 120), its input at (125, 130): pixel (491, 324); the
# Portal Out at (130, 220), its output at (185, 230): pixel (611, 524).
# A SIMP Osc at world (40, 60), up and left of the Portal In: its output at (85, 67.5).
place SIMP 321 184 WaveformOsc
xdotool mousemove --window "$window" 900 700
settle placed_osc
# A Mixer Channel at world (300, 220), right of the Portal Out: its input at (295, 230).
place "Mixer Channel" 841 504 BusSend
xdotool mousemove --window "$window" 900 700
settle placed_channel
drag 411 199 491 324
wait_for_connections 1
drag 611 524 831 524
wait_for_connections 2
xdotool mousemove --window "$window" 900 700
settle cabled
sleep 1
read -r share peak <<<"$(tone_at_440 1 bus.wav)"
echo "on channel \"bus\": 440 Hz share $share, peak $peak"
python3 -c "import sys; sys.exit(0 if $share > 0.5 and $peak > 0.01 else 1)" ||
  fail "no 440 Hz tone through the portal (share $share, peak $peak)"

# "None", the first row of the list, leaves the Portal Out with no channel.
xdotool mousemove --window "$window" 540 520 click 1
settle reopened
xdotool mousemove --window "$window" 540 555 click 1
sleep 0.3
xdotool mousemove --window "$window" 900 700
settle none
same_box cabled none 480 490 120 40 && fail "the box still shows \"bus\" after choosing \"None\""
for _ in $(seq 1 40); do
  session_log | grep -q "Disconnecting incompatible portal connection" && break
  sleep 0.25
done
session_log | grep -q "Disconnecting incompatible portal connection" ||
  fail "the Portal Out kept its cable after choosing \"None\""
sleep 1
read -r share_none peak_none <<<"$(tone_at_440 1 none.wav)"
echo "on \"None\": 440 Hz share $share_none, peak $peak_none"
python3 -c "import sys; sys.exit(0 if $peak_none < 0.01 * $peak + 0.0005 else 1)" ||
  fail "the output is not silent after choosing \"None\" (peak $peak_none against $peak)"

close_window_discarding
echo "1 passed, 0 failed"
