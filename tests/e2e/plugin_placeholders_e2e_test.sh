#!/usr/bin/env bash
# CLAP and VST3 nodes whose plugins are gone, in the real program, fresh HOME. CLAP_PATH
# and VST3_PATH name folders holding the test CLAP file and the test VST3 bundle, both
# with a "Test Gain"; their caches list them.
# 1. A project (opened by the session record) of SIMP Osc -> Test Gain (CLAP, Gain 0.5) ->
#    Test Gain (VST3, unity) -> Mixer Channel plays 440 Hz at a peak of 0.2 (±0.5 dB); the
#    menu's Save writes it, the plugins' states included.
# 2. Both plugin folders moved away and both catalogues rescanned in the settings (each
#    finds 0): the menu's Open reads the saved project with two placeholders (their "is
#    not installed, keeping the node as a placeholder" lines), every cable kept, the output silent;
#    the menu's Save writes it again: the same nodes, records and cables as it read.
# 3. The folders put back and rescanned: the menu's Open reads the project with both
#    plugins, and the output is 440 Hz at a peak of 0.2 (±0.5 dB) again.
# Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: plugin_placeholders_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR TEST_PLUGIN_DIR
set -u
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/checks.sh"
e2e_script "$@"
plugins=$4
export HOME="$work/home"
data="$HOME/.local/share/braidwell"
mkdir -p "$data/program" "$work/clap" "$work/vst3/Test.vst3/Contents/x86_64-linux"
cp "$plugins/test_clap.so" "$work/clap/Test.clap"
cp "$plugins/test_vst3.so" "$work/vst3/Test.vst3/Contents/x86_64-linux/Test.so"
export CLAP_PATH="$work/clap" VST3_PATH="$work/vst3"
project="$work/chain.patch"
export BRAIDWELL_ZENITY_FILE="$project"  # what the stand-in file chooser answers

cat >"$work/checks.py" <<'PY'
import hashlib, json, os
from patch_file import cable, node, write_session_project
from sound import left_channel, within_db

GAIN = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"

def caches(data, clap, vst3):
    with open(os.path.join(data, "program", "plugin_cache_clap.json"), "w") as f:
        json.dump({"version": 1, "plugins": [{"id": "test.clap.gain", "name": "Test Gain", "path": clap,
                                              "sub_categories": ""}]}, f)
    with open(os.path.join(data, "program", "plugin_cache_vst3.json"), "w") as f:
        json.dump({"version": 1, "plugins": [{"id": GAIN, "name": "Test Gain", "path": vst3,
                                              "sub_categories": "Fx"}]}, f)

# SIMP Osc -> Test Gain (CLAP, 0.5) -> Test Gain (VST3) -> Mixer Channel; the master tap out.
def chain_project(work):
    write_session_project(work, "chain", [
        node(1, "WaveformOsc"),
        node(2, "CLAPNode", {"plugin_id": "test.clap.gain", "param_values": [0.5]}),
        node(3, "VST3Node", {"plugin_id": GAIN}),
        node(4, "BusSend"), node(5, "BusTap"), node(6, "AudioOutput"),
    ], [cable(1, 2, 2), cable(2, 3, 2), cable(3, 4, 2), cable(5, 6, 2)],
        {1: (10, 20), 2: (20, 20), 3: (30, 20), 4: (40, 20), 5: (10, 30), 6: (20, 30)})

def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()

def graph_of(path):
    return json.load(open(path))["graph_data"]

# The program's own save: both plugin nodes with their plugin's states, four cables.
def saved(path):
    graph = graph_of(path)
    records = {n["node_type"]: n["data"][n["node_type"]] for n in graph["nodes"]}
    assert records["CLAPNode"].get("clap_state"), records["CLAPNode"]
    assert "vst3_state" in records["VST3Node"], records["VST3Node"]
    assert len(graph["connections"]) == 4, graph["connections"]
    with open(path + ".first", "w") as f:
        json.dump(graph, f)
    return "%d nodes, %d cables" % (len(graph["nodes"]), len(graph["connections"]))

# The save of the placeholders: nodes, records and cables as the first save wrote them.
def same_graph(path):
    first, now = json.load(open(path + ".first")), graph_of(path)
    assert now == first, "the placeholders' save differs:\n%s\n%s" % (json.dumps(first)[:600], json.dumps(now)[:600])
    return "%d nodes, %d cables as saved before" % (len(now["nodes"]), len(now["connections"]))

def silent(path):
    rate, left = left_channel(path)
    peak = max(abs(x) for x in left)
    assert peak < 1e-4, "the output peaks at %s" % peak
    return "peak %s" % peak
PY
checks_start "$work/checks.py"
check_py caches "$data" "$work/clap/Test.clap" "$work/vst3/Test.vst3"
check_py chain_project "$work"

# Menu, Open (its second row): the stand-in chooser answers the project; waits for its line.
open_project() {
  local before
  before=$(session_log | grep -c "Loaded $project")
  click_at 20 17
  click_at 50 71
  park
  wait_for_log $((before + 1)) "Loaded $project" || fail "Open did not read '$project'"
  sleep 1  # the cables follow the nodes
}
# Settings, Plugins, Rescan of CLAP and then of VST3; each waits until its scan has found
# $1 plugins (each test library holds a Test Gain and a Test Sine).
rescan_both() {
  click_at 20 17
  click_at 50 143
  click_at 761 360
  click_at 1054 435
  wait_for_log 1 "info: CLAP: scan found $1 plugin(s)" || fail "the CLAP rescan did not find $1"
  click_at 1054 481
  wait_for_log 1 "info: VST3: scan found $1 plugin(s)" || fail "the VST3 rescan did not find $1"
  focus_window
  xdotool key Escape
  park
}

# --- 1. The plugins there ------------------------------------------------------------
open_restored_project VST3Node
park
sleep 1
shot playing
measure playing
python3 -c "import sys; sys.exit(0 if $share > 0.5 else 1)" || fail "no 440 Hz tone (share $share)"
check_py within_db "$peak" 0.2 0.5
save_project
check_py saved "$project"
close_window_discarding

# --- 2. The plugins moved away ---------------------------------------------------------
mv "$work/clap" "$work/clap.away"
mv "$work/vst3" "$work/vst3.away"
rm -f "$data/program/session.json" "$data"/logs/session_*.log
open_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
park
rescan_both 0
open_project
grep -qF "warning: CLAP plugin 'test.clap.gain' is not installed, keeping the node as a placeholder" "$out" ||
  fail "the CLAP node is not kept as a placeholder"
grep -qF "warning: VST3 plugin 'a0a1a2a3a4a5a6a7a8a9aaabacadaeaf' is not installed, keeping the node as a placeholder" "$out" ||
  fail "the VST3 node is not kept as a placeholder"
grep -q "Could not create node" "$out" && fail "a node was left out"
shot placeholders
record_output 1 placeholders.wav
check_py silent "$work/placeholders.wav"
save_project
check_py same_graph "$project"
close_window_discarding

# --- 3. The plugins back ---------------------------------------------------------------
mv "$work/clap.away" "$work/clap"
mv "$work/vst3.away" "$work/vst3"
rm -f "$data/program/session.json" "$data"/logs/session_*.log
open_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
park
rescan_both 2
open_project
grep -q "keeping the node as a placeholder" "$out" && fail "a placeholder with its plugin back"
shot back
measure back
python3 -c "import sys; sys.exit(0 if $share > 0.5 else 1)" || fail "no 440 Hz tone with the plugins back (share $share)"
check_py within_db "$peak" 0.2 0.5

checks_stop
close_window_discarding
echo "1 passed, 0 failed"
