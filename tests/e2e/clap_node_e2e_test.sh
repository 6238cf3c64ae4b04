#!/usr/bin/env bash
# CLAP plugins as nodes in the real program, fresh HOME: CLAP_PATH names a folder holding
# the test CLAP file ("Test Gain" and "Test Sine"), whose catalogue cache is written.
# 1. The start lists both from the cache; "Test Gain" placed from the node search between
#    a SIMP Osc and a Mixer Channel, cabled by drags, shows its "GUI" button (Test Gain
#    announces an editor), and the JACK output carries 440 Hz at a peak of 0.4 (±0.5 dB).
# 2. The next start restores a project whose Test Gain holds "param_values" [0.5] (with
#    no state of the plugin's): the output peaks at 0.2 (±0.5 dB); the menu's Save writes
#    the project again with the value 0.5 and the plugin's state.
# 3. The menu's Open reads a project where MIDI In (on a JACK MIDI port that plays note 69)
#    feeds "Test Sine" (no editor, no button) into a Mixer Channel: the output is a tone
#    at 440 Hz (±1 Hz).
# Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: clap_node_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR TEST_PLUGIN_DIR
set -u
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/checks.sh"
e2e_script "$@"
plugins=$4
command -v jack_midiseq >/dev/null || fail "jack_midiseq is missing (JACK's example clients)"
export HOME="$work/home"
data="$HOME/.local/share/braidwell"
mkdir -p "$data/program" "$work/clap"
cp "$plugins/test_clap.so" "$work/clap/Test.clap"
export CLAP_PATH="$work/clap"
sequencer="braidwell-e2e-clap-$$"
export BRAIDWELL_ZENITY_FILE="$work/notes.patch"  # what the stand-in file chooser answers

cat >"$work/checks.py" <<'PY'
import hashlib, json, math, os, statistics
from patch_file import cable, midi_in, node, write_session_project
from sound import left_channel, within_db

def cache(data, path):
    entries = [{"id": "test.clap.gain", "name": "Test Gain", "path": path, "sub_categories": ""},
               {"id": "test.clap.sine", "name": "Test Sine", "path": path, "sub_categories": ""}]
    with open(os.path.join(data, "program", "plugin_cache_clap.json"), "w") as f:
        json.dump({"version": 1, "plugins": entries}, f, indent=2)

# SIMP Osc -> Test Gain (Gain 0.5) -> Mixer Channel; Mixer Tap -> Audio Out.
def gain_project(work):
    write_session_project(work, "gain", [
        node(1, "WaveformOsc"),
        node(2, "CLAPNode", {"plugin_id": "test.clap.gain", "param_values": [0.5]}),
        node(3, "BusSend"), node(4, "BusTap"), node(5, "AudioOutput"),
    ], [cable(1, 2, 2), cable(2, 3, 2), cable(4, 5, 2)], {1: (10, 20), 2: (20, 20), 3: (30, 20), 4: (10, 30), 5: (20, 30)})

# MIDI In -> Test Sine -> Mixer Channel; Mixer Tap -> Audio Out: for the menu's Open.
def notes_project(work, device):
    write_session_project(work, "notes", [
        midi_in(1, device), node(2, "CLAPNode", {"plugin_id": "test.clap.sine"}),
        node(3, "BusSend"), node(4, "BusTap"), node(5, "AudioOutput"),
    ], [cable(1, 2, 6), cable(2, 3, 2), cable(4, 5, 2)], {1: (5, 20), 2: (20, 20), 3: (30, 20), 4: (10, 30), 5: (20, 30)},
                          session=False)

def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()

# The project as the program saved it: its CLAP node keeps the plugin, the value and a state.
def saved_gain(path):
    project = json.load(open(path))
    nodes = [n for n in project["graph_data"]["nodes"] if n["node_type"] == "CLAPNode"]
    assert len(nodes) == 1, project["graph_data"]["nodes"]
    record = nodes[0]["data"]["CLAPNode"]
    assert record["plugin_id"] == "test.clap.gain", record
    assert record["param_values"] == [0.5], record
    assert record.get("clap_state", "").startswith("VENHM"), record  # "TCG1", the plugin's state
    return "param_values %s" % record["param_values"]

# The frequency of the recording's tone: the median length of its periods, each between
# two rising zero crossings placed by linear interpolation, across the stretches where it
# sounds. Fails unless it is within `tolerance` Hz of `expected`.
def pitch(path, expected, tolerance):
    rate, left = left_channel(path)
    expected, tolerance = float(expected), float(tolerance)
    crossings = [i - 1 + left[i - 1] / (left[i - 1] - left[i])
                 for i in range(1, len(left)) if left[i - 1] < 0 <= left[i]]
    nominal = rate / expected
    periods = [b - a for a, b in zip(crossings, crossings[1:]) if 0.5 * nominal < b - a < 1.5 * nominal]
    assert len(periods) > expected, "too little tone: %d periods in %d frames" % (len(periods), len(left))
    hz = rate / statistics.median(periods)
    assert abs(hz - expected) <= tolerance, "the tone is at %.2f Hz" % hz
    return "%.2f Hz over %d periods, peak %.3f" % (hz, len(periods), max(abs(x) for x in left))
PY
checks_start "$work/checks.py"
check_py cache "$data" "$work/clap/Test.clap"

# Checks the body of the CLAP node in screenshot $1 (the second node of the top row, left
# to right; found by its title band and outline) below its title: $2 is "ink" (something
# is drawn there) or "all" (only the background).
clap_body() {
  local found bx by bw bh
  check_py boxes "$work/$1.ppm" "$theme" 241 40 1358 860
  IFS=',' read -ra found <<<"$answer"
  read -r bx by bw bh <<<"${found[1]:-}"
  [ -n "$bh" ] || fail "$1: no second node in the top row"
  check "$1" <<<"$2 $((bx + 8)) $((by + 26)) $((bw - 16)) $((bh - 34)) bg"
}

# The share of 440 Hz in a second of the output and its peak; sets peak.
measure_440() {
  shares_of 1 "$1.wav" 440
  local share
  read -r share peak <<<"$answer"
  python3 -c "import sys; sys.exit(0 if $share > 0.5 else 1)" || fail "$1: no 440 Hz tone (share $share)"
}

# --- 1. Placed from the node search -------------------------------------------------
open_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
wait_for_log 1 "info: CLAP: 2 plugin(s) from cache" || fail "the start does not list the plugins from the cache"
park
wait_for_background 1300 1000 empty

# At zoom 2 a grid point (x, y) is the pixel (241 + 20 x, 64 + 20 y), a node's body's top
# left corner. A SIMP Osc at grid (10, 20), its output at (531, 479); Test Gain (6 x 3) at
# grid (20, 20), its input at (631, 474), its output at (771, 474), its "GUI" button over
# (651, 474) to (751, 514); a Mixer Channel at grid (30, 20), its input at (831, 484).
place_logged 441 464 SIMP "Added WaveformOsc"
place_logged 641 464 "Test Gain" "of type CLAPNode"
place_logged 841 464 "Mixer Channel" "Added BusSend"
session_log | grep -qF "info: CLAP: opened '$work/clap/Test.clap'" || fail "the plugin's file was not opened for the node"
cable_by_drag 531 479 631 474
cable_by_drag 771 474 831 484
park
sleep 0.5
shot placed
clap_body placed ink
measure_440 placed
check_py within_db "$peak" 0.4 0.5
close_window_discarding

# --- 2. A restored project ----------------------------------------------------------
rm -f "$data"/logs/session_*.log
check_py gain_project "$work"
check_py digest "$work/gain.patch"
written=$answer
open_restored_project CLAPNode
park
sleep 1  # the cables follow the nodes
shot restored
clap_body restored ink
measure_440 restored
check_py within_db "$peak" 0.2 0.5

# Menu (the button at the top left), Save (its third row): the project is written in place.
click_at 20 17
click_at 50 95
park
for _ in $(seq 1 40); do
  py digest "$work/gain.patch" >/dev/null && [ "$answer" != "$written" ] && break
  sleep 0.25
done
[ "$answer" != "$written" ] || fail "Save did not write '$work/gain.patch'"
check_py saved_gain "$work/gain.patch"

# --- 3. Notes from a JACK MIDI port -------------------------------------------------
# Note 69 held for 43,000 of every 44,100 frames (a new note-on every second at 44.1 kHz).
start_midi_sequence "$sequencer" 44100 0 69 43000
sequencer_pid=${started_pids[-1]}
check_py notes_project "$work" "$sequencer:out"
before=$(session_log | grep -c "of type CLAPNode")
click_at 20 17
click_at 50 71  # Open: the stand-in file chooser answers notes.patch
park
wait_for_log $((before + 1)) "of type CLAPNode" || fail "Open did not make the Test Sine node"
wait_for_midi_connection "$sequencer:out"
sleep 1
# Test Sine has no editor: its body, where Test Gain shows its "GUI" button, is empty.
shot notes
clap_body notes all
record_output 4 notes.wav
check_py pitch "$work/notes.wav" 440 1

checks_stop
close_window_discarding
kill "$sequencer_pid" 2>/dev/null
wait "$sequencer_pid" 2>/dev/null
forget_pid "$sequencer_pid"
echo "1 passed, 0 failed"
