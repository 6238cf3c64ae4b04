#!/usr/bin/env bash
# Plugins as they are written outside this project, in the real program, fresh HOME.
# CLAP_PATH holds a CLAP synthesizer named "Test Expression Synth With Two Envelopes" whose
# two envelopes both name their parameters "A", "D", "S", "R" (in the modules "Env/Amp"
# and "Env/Filter") and whose "Wave" is stepped; VST3_PATH holds a VST3 module whose
# processor answers setProcessing with kNotImplemented, as the SDK's base class does. The
# VST3 cache lists its instrument first under the name "Test Gain With UI", then its
# effect as "Test Gain".
# 1. A project (opened by the session record) of SIMP Osc -> Test Gain (VST3, Gain 0.25)
#    -> Mixer Channel plays 440 Hz at a peak of 0.2 (±0.5 dB): the processor is run
#    though it did not say it started, and nothing is logged for kNotImplemented. The
#    menu's Save writes the plugin's state with the Gain it processed (0.25), not its
#    default (0.5). The synthesizer's node beside it is titled with its plugin's name,
#    cut at its end with an ellipsis, the whole name in the tooltip over the title; its
#    Parameters tab lists "Amp/A" and "Filter/A" (screenshots).
# 2. The node search with "Test Gain" typed lists the VST3 "Test Gain" before "Test Gain
#    With UI"; Enter places the effect (the saved project names its class id).
# 3. The VST3 module's editor made as the common toolkits make theirs: strictly by the
#    XEmbed protocol (it never maps itself), with no background, drawing only when it has
#    handled the exposures on its display connection, which it reads into its queue while
#    being attached and in its every-frame timer, so the connection never polls readable
#    for them: its "GUI" button opens a window whose centre is the editor's colour (40,
#    160, 80) within a second, with no click (the time it took is printed), and a click
#    into the editor gives its window the keyboard focus. The node brings a Gain value and
#    no plugin state; nothing is edited, so closing the window ends the program without
#    asking to save.
# Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: wild_plugins_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR TEST_PLUGIN_DIR
set -u
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/checks.sh"
e2e_script "$@"
plugins=$4
export HOME="$work/home"
data="$HOME/.local/share/braidwell"
mkdir -p "$work/clap" "$work/vst3" "$work/xembed"
cp "$plugins/tc_synth.so" "$work/clap/Synth.clap"
cp "$plugins/tv_no_set_processing.so" "$work/vst3/Test.vst3"
cp "$plugins/tv_xembed.so" "$work/xembed/Test.vst3"
export CLAP_PATH="$work/clap"
project="$work/wild.patch"
export BRAIDWELL_ZENITY_FILE="$project"  # what the stand-in file chooser answers
editor_colour="40 160 80"

cat >"$work/checks.py" <<'PY'
import base64, json, os, struct
from patch_file import cable, node, write_session_project
from sound import within_db

GAIN, SINE = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
SYNTH = "Test Expression Synth With Two Envelopes"

def caches(data, clap, vst3):
    program = os.path.join(data, "program")
    os.makedirs(program, exist_ok=True)
    with open(os.path.join(program, "plugin_cache_clap.json"), "w") as f:
        json.dump({"version": 1, "plugins": [{"id": "test.clap.gain", "name": SYNTH, "path": clap,
                                              "sub_categories": ""}]}, f)
    with open(os.path.join(program, "plugin_cache_vst3.json"), "w") as f:
        json.dump({"version": 1, "plugins": [
            {"id": SINE, "name": "Test Gain With UI", "path": vst3, "sub_categories": "Instrument|Synth"},
            {"id": GAIN, "name": "Test Gain", "path": vst3, "sub_categories": "Fx"}]}, f)

# SIMP Osc -> Test Gain (VST3, 0.25) -> Mixer Channel, the master tap out; the synthesizer
# (CLAP) below, uncabled.
def wild_project(work):
    write_session_project(work, "wild", [
        node(1, "WaveformOsc"),
        node(2, "VST3Node", {"plugin_id": GAIN, "param_values": [0.25]}),
        node(3, "BusSend"), node(4, "BusTap"), node(5, "AudioOutput"),
        node(6, "CLAPNode", {"plugin_id": "test.clap.gain"}),
    ], [cable(1, 2, 2), cable(2, 3, 2), cable(4, 5, 2)],
        {1: (10, 20), 2: (20, 20), 3: (30, 20), 4: (10, 30), 5: (20, 30), 6: (30, 30)})

# The one VST3 node: Test Gain at 0.25 in "param_values" and in the plugin's own state,
# whose first eight bytes are the gain its processor last took.
def gain_state(path):
    nodes = json.load(open(path))["graph_data"]["nodes"]
    records = [n["data"]["VST3Node"] for n in nodes if n["node_type"] == "VST3Node"]
    assert records, "no VST3 node saved"
    record = records[0]
    state = base64.b64decode(record["vst3_state"])
    gain = struct.unpack("<d", state[:8])[0]
    assert abs(gain - 0.25) < 1e-6, f"the plugin's state holds the gain {gain}, not 0.25: it never processed"
    assert abs(record["param_values"][0] - 0.25) < 1e-6, record["param_values"]
    return f"state gain {gain}, knob {record['param_values'][0]}"

# The VST3 nodes of a save, by class id.
def vst3_ids(path):
    nodes = json.load(open(path))["graph_data"]["nodes"]
    return " ".join(sorted(n["data"]["VST3Node"]["plugin_id"] for n in nodes if n["node_type"] == "VST3Node"))

# Test Gain with a Gain of its own and no state: the plugin's state changes as it takes it.
def xembed_project(work):
    write_session_project(work, "xembed", [node(1, "VST3Node", {"plugin_id": GAIN, "param_values": [0.25]})], [],
                          {1: (20, 20)})

# The text of a title band at about x0..x1, rows y0..y1 (pixels darker than the band): it
# is there and keeps clear of the band's rounded ends (5 pixels each), so nothing is cut.
# The band's ends are found on its middle row (the canvas centres on its nodes, so they
# move with the other nodes' sizes), and a row's ink is what lies between its band pixels.
def title_ink(path, x0, x1, y0, y1):
    from pixel_checks import read_ppm
    width, _, pixels = read_ppm(path)
    x0, x1, y0, y1 = map(int, (x0, x1, y0, y1))
    bright = lambda x, y: sum(pixels[3 * (y * width + x):3 * (y * width + x) + 3]) >= 400
    band = [x for x in range(x0 - 6, x1 + 7) if bright(x, (y0 + y1) // 2)]
    assert band, "no title band"
    left, right = band[0], band[-1]
    dark = set()
    for y in range(y0, y1):
        row = [x for x in range(left, right + 1) if bright(x, y)]
        if row:
            dark.update(x for x in range(row[0], row[-1] + 1) if not bright(x, y))
    assert dark, "the title band holds no text"
    lo, hi = min(dark), max(dark)
    assert lo >= left + 5 and hi <= right - 5, f"the title's ink runs from {lo} to {hi}, into the ends of {left}..{right}"
    return f"the title's ink runs from {lo} to {hi} within {left}..{right}"
PY
checks_start "$work/checks.py"
check_py caches "$data" "$work/clap/Synth.clap" "$work/vst3/Test.vst3"
check_py wild_project "$work"
export VST3_PATH="$work/vst3"

# --- 1. The processor without setProcessing, the synthesizer's title and names -------
# The project opens at zoom 2 centred on its nodes: a grid point (x, y) is the pixel
# (594 + 20 x, 143 + 20 y), and a node's body has its top left corner there. The
# synthesizer (6 x 3 grid units) has its body at (1194, 743), its title band from (1183,
# 711) to (1323, 731) and its "GUI" button at its centre.
open_restored_project CLAPNode
wait_for_log 1 "of type VST3Node" || fail "the VST3 node was not made"
park
sleep 1  # the cables follow the nodes
settle playing
measure playing
python3 -c "import sys; sys.exit(0 if $share > 0.5 else 1)" || fail "no 440 Hz tone (share $share): the processor was never run"
check_py within_db "$peak" 0.2 0.5
echo "heard: $answer"
grep -q "answered setProcessing" "$out" && fail "kNotImplemented was reported as a fault"
# The synthesizer's long name stays inside its band, cut at its end.
check_py title_ink "$work/playing.ppm" 1183 1323 715 731
xdotool mousemove --window "$window" 1250 722
sleep 0.5
settle title-tooltip
# The inspector opened at its grip, its Parameters tab chosen, the synthesizer selected by
# its body: the tab lists its parameters, the envelopes' by module ("Amp/A", "Filter/A").
xdotool mousemove --window "$window" 920 1150 click 1
park
settle inspector
xdotool mousemove --window "$window" 1151 940 click 1
park
settle params-tab
xdotool mousemove --window "$window" 1215 795 click 1
park
sleep 4  # the status line fades
settle synth-params
save_project
check_py gain_state "$project"
echo "saved: $answer"

# --- 2. The node search: the name typed first ----------------------------------------
xdotool mousemove --window "$window" 1500 300 click --repeat 2 --delay 120 1
settle search-open
focus_window
xdotool type --delay 80 "Test Gain"
settle typed-test-gain
before=$(session_log | grep -c "of type VST3Node")
xdotool key Return
wait_for_log $((before + 1)) "of type VST3Node" || fail "Enter placed no VST3 node"
park
settle searched
save_project
check_py vst3_ids "$project"
[ "$answer" = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf a0a1a2a3a4a5a6a7a8a9aaabacadaeaf" ] ||
  fail "the search placed '$answer', not the effect named exactly 'Test Gain'"
close_window
checks_stop

# --- 3. An editor that waits to be told it is embedded -------------------------------
rm -rf "$HOME"
checks_start "$work/checks.py"
check_py caches "$data" "$work/clap/Synth.clap" "$work/xembed/Test.vst3"
check_py xembed_project "$work"
export VST3_PATH="$work/xembed"
open_restored_project VST3Node
park
sleep 1
settle xembed-node
# The one node opens centred: its body at (970, 630), its "GUI" button at (1040, 658).
click_at 1040 658
editor=$(wait_for_editor "Test Gain") || fail "no editor window after the GUI button"
opened=$(date +%s%N)
drawn="" colour=""
for _ in $(seq 1 40); do
  if import -window "$editor" -depth 8 "ppm:$work/xembed-editor.ppm" 2>/dev/null; then
    colour=$(pixel xembed-editor 150 100)
    [ "$colour" = "$editor_colour" ] && { drawn=$(date +%s%N); break; }
  fi
  sleep 0.05
done
[ -n "${BRAIDWELL_E2E_SHOTS:-}" ] && convert "$work/xembed-editor.ppm" "$BRAIDWELL_E2E_SHOTS/xembed-editor.png"
[ -n "$drawn" ] || fail "the editor's pixel (150, 100) is '$colour', not $editor_colour, with no click: it was never drawn"
took=$(( (drawn - opened) / 1000000 ))
echo "the editor was drawn ${took} ms after its window opened, with no click"
[ "$took" -le 1000 ] || fail "the editor was drawn ${took} ms after its window opened, not within a second"
park
# The editor's own window is the host window's child; a click into it gives it the focus.
child=$(xwininfo -children -id "$editor" | awk '/child(ren)?:$/ {getline; print $1; exit}')
[ -n "$child" ] || fail "the editor window has no child"
xdotool mousemove --window "$editor" 150 100 click 1
focused=""
for _ in $(seq 1 50); do
  focused=$(printf '0x%x' "$(xdotool getwindowfocus 2>/dev/null || echo 0)")
  [ "$focused" = "$(printf '0x%x' "$child")" ] && break
  sleep 0.1
done
[ "$focused" = "$(printf '0x%x' "$child")" ] || fail "the keyboard focus is on $focused after a click, not the editor's $child"
echo "editor $editor, its window $child mapped and focused"
session_log | grep -E "error|warning: plugin_window" && fail "the editor's opening logged an error"
close_window
checks_stop
echo "PASS"
