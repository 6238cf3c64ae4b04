#!/usr/bin/env bash
# A user plugin in the real program, fresh HOME: Test Gain copied into "plugins/user" is
# loaded at the start (its "Loaded plugin" line is in the session log), found by the node
# search and placed between a SIMP Osc and a Mixer Channel, cabled by drags: the JACK
# output carries 440 Hz at a peak of 0.4 (±0.5 dB). A drag down on its Gain knob lowers
# the peak below 0.3; the menu's Save writes the project, whose Plugin node keeps the
# plugin's id and its Gain by name; the menu's Open reads it back, and the peak is what
# it was before (±0.1 dB). Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when
# it names a folder.
# Usage: user_plugin_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR TEST_PLUGIN_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"
plugins=$4
export HOME="$work/home"
data="$HOME/.local/share/braidwell"
mkdir -p "$data/plugins/user"
cp "$plugins/test_gain.so" "$data/plugins/user/test_gain.so"

saved="$work/gain.patch"
fake_file_dialog "$saved"

start_program "$out" env PATH="$work/dialog:$PATH"
window=$(wait_for_window "$pid") || fail "no window titled Braidwell"
focus_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
# (the log may reach its file a moment after the ports are up)
wait_for_log 1 "info: Loaded plugin: 'Test Gain' (id: test.gain) from $data/plugins/user/test_gain.so" ||
  fail "the session log has no 'Loaded plugin' line for Test Gain"
park
wait_for_background 1300 1000 empty

# At zoom 2 a grid point (x, y) is the pixel (241 + 20 x, 64 + 20 y), and a node added
# there has its body's top left corner there. A SIMP Osc at grid (10, 20), its output at
# (531, 479); Test Gain at grid (20, 20), its input at (631, 474), its output at
# (751, 474) and its Gain knob's centre at (671, 504); a Mixer Channel at grid (30, 20),
# its input at (831, 484).
place_logged 441 464 SIMP "Added WaveformOsc"
place_logged 641 464 "Test Gain" "of type PluginNode"
place_logged 841 464 "Mixer Channel" "Added BusSend"
cable_by_drag 531 479 631 474
cable_by_drag 751 474 831 484
park

# Sets peak to the peak of a second of the output, failing unless 440 Hz is more than
# half of it.
measure() {
  local share
  read -r share peak <<<"$(tone_at_440 1 "$1.wav")"
  echo "$1: 440 Hz share $share, peak $peak"
  python3 -c "import sys; sys.exit(0 if $share > 0.5 else 1)" || fail "$1: no 440 Hz tone (share $share)"
}
# Fails unless $1 is within $3 dB of $2.
within_db() {
  python3 -c "import math, sys; sys.exit(0 if $1 > 0 and abs(20 * math.log10($1 / $2)) <= $3 else 1)"
}

measure placed
placed=$peak
within_db "$placed" 0.4 0.5 || fail "the placed plugin's peak $placed is not 0.4 (±0.5 dB)"

# A drag down on the Gain knob. The knob holds the pointer while it turns (the program
# hides it and reads its motion), so the drag moves by steps from where it is: 20 pixels
# take the Gain from 1 to about 0.6.
xdotool mousemove --window "$window" 671 504
sleep 0.3
xdotool mousedown 1
sleep 0.3
for _ in 1 2; do
  xdotool mousemove_relative -- 0 10
  sleep 0.15
done
sleep 0.3
xdotool mouseup 1
sleep 0.5
park
measure turned
turned=$peak
python3 -c "import sys; sys.exit(0 if $turned < 0.3 else 1)" || fail "the Gain knob drag left the peak at $turned"

# Menu (the button at the top left), Save (its third row).
menu_save "$saved"
python3 - "$saved" <<'PY' || fail "the saved project does not hold the plugin node with its Gain"
import json, sys
graph = json.load(open(sys.argv[1]))["graph_data"]
node = [n for n in graph["nodes"] if n["node_type"] == "PluginNode"]
assert len(node) == 1, graph["nodes"]
record = node[0]["data"]["PluginNode"]
assert record["plugin_id"] == "test.gain", record
assert 0 <= record["params"]["Gain"] < 0.75, record
ids = {n["node_type"]: n["id"] for n in graph["nodes"]}
pairs = {(c["source_node"], c["target_node"]) for c in graph["connections"]}
assert (ids["WaveformOsc"], ids["PluginNode"]) in pairs and (ids["PluginNode"], ids["BusSend"]) in pairs, pairs
PY

# Menu, Open (its second row): the saved project read back.
before=$(session_log | grep -c "of type PluginNode")
xdotool mousemove --window "$window" 20 17 click 1
sleep 0.5
xdotool mousemove --window "$window" 50 71 click 1
park
wait_for_log $((before + 1)) "of type PluginNode" || fail "Open did not make the plugin node again"
sleep 1  # the cables follow the nodes
measure restored
restored=$peak
within_db "$restored" "$turned" 0.1 || fail "after Open the peak is $restored, before it was $turned"

close_window_discarding
echo "1 passed, 0 failed"
