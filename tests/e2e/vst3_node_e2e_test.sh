#!/usr/bin/env bash
# VST3 nodes in the real program, fresh HOME. VST3_PATH names a folder holding the test
# module as a bundle (Test.vst3/Contents/x86_64-linux/Test.so) and the VST3 cache lists its
# two classes, "Test Gain" and "Test Sine", so the program knows them without opening it.
# 1. "Test Gain" (VST3) placed from the node search between a SIMP Osc and a Mixer Channel
#    and cabled by drags: the module is opened then (its "loaded" line is in the session
#    log), the node is titled "Test Gain" and shows its "GUI" button, and the JACK output
#    carries 440 Hz at a peak of 0.4 (±0.5 dB): the plugin's Gain at its default 0.5 is
#    unity.
# 2. A saved project (opened by the session record) whose Test Gain holds "param_values"
#    [0.25] between a SIMP Osc and a Mixer Channel: the peak is 0.2 (±0.5 dB).
# 3. A saved project of MIDI In -> Test Sine -> Mixer Channel, the MIDI In on the port of
#    a jack_midiseq client that holds note 69: the tone is 440 Hz (±1 Hz).
# Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: vst3_node_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR TEST_PLUGIN_DIR
set -u
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/checks.sh"
e2e_script "$@"
plugins=$4
export HOME="$work/home"
data="$HOME/.local/share/braidwell"
bundle="$work/vst3/Test.vst3"
mkdir -p "$bundle/Contents/x86_64-linux"
cp "$plugins/test_vst3.so" "$bundle/Contents/x86_64-linux/Test.so"
export VST3_PATH="$work/vst3"

cat >"$work/checks.py" <<'PY'
import json, math, os
from patch_file import cable, midi_in, node, write_session_project
from sound import left_channel

GAIN, SINE = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf", "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf"

def cache(data, bundle):
    """The VST3 cache as a rescan writes it, listing the module's two classes."""
    entries = [{"id": GAIN, "name": "Test Gain", "path": bundle, "sub_categories": "Fx"},
               {"id": SINE, "name": "Test Sine", "path": bundle, "sub_categories": "Instrument|Synth"}]
    with open(os.path.join(data, "program", "plugin_cache_vst3.json"), "w") as f:
        json.dump({"version": 1, "plugins": entries}, f)

def vst3(node_id, plugin_id, record=None):
    return node(node_id, "VST3Node", dict({"plugin_id": plugin_id}, **(record or {})))

def gain_project(work):
    """SIMP Osc -> Test Gain at 0.25 -> Mixer Channel; the master tap into the output."""
    nodes = [node(1, "WaveformOsc"), vst3(2, GAIN, {"param_values": [0.25]}), node(3, "BusSend"),
             node(4, "BusTap"), node(5, "AudioOutput")]
    write_session_project(work, "gain", nodes, [cable(1, 2, 2), cable(2, 3, 2), cable(4, 5, 2)])

def sine_project(work, device):
    """MIDI In -> Test Sine -> Mixer Channel; the master tap into the output."""
    nodes = [midi_in(1, device), vst3(2, SINE), node(3, "BusSend"), node(4, "BusTap"), node(5, "AudioOutput")]
    write_session_project(work, "sine", nodes, [cable(1, 2, 6), cable(2, 3, 2), cable(4, 5, 2)],
                          {1: (0, 5), 2: (15, 5), 3: (25, 5), 4: (25, 15), 5: (35, 15)})

def peak_within(shares, want, db):
    """`shares` as tone_shares gives it for 440 Hz: the tone is most of the signal and its
    peak within `db` of `want`."""
    share, peak = map(float, shares.split())
    want = float(want)
    assert share > 0.5, f"no 440 Hz tone (share {share})"
    off = 20 * math.log10(peak / want) if peak > 0 else -999
    assert abs(off) <= float(db), f"peak {peak}, {off:+.2f} dB from {want}"
    return f"440 Hz share {share}, peak {peak} ({off:+.2f} dB from {want})"

def title_width(path, least):
    """The width of the text in Test Gain's title band (640..762 x 437..449): the columns
    holding a pixel darker than the band's colour, from the first to the last."""
    from pixel_checks import read_ppm
    width, _, pixels = read_ppm(path)
    dark = [x for x in range(640, 762)
            if any(sum(pixels[3 * (y * width + x):3 * (y * width + x) + 3]) < 400 for y in range(437, 450))]
    span = dark[-1] - dark[0] + 1 if dark else 0
    assert span >= int(least), f"the title's text is {span} pixels wide"
    return f"the title's text is {span} pixels wide"

def frequency(path, want, tolerance):
    """The tone's frequency from the time between rising zero crossings (interpolated),
    over the periods within 1 % of their median: a dropped block or the note's short
    gap spoils a few periods, not the measure."""
    rate, left = left_channel(path)
    left = left[rate // 10:]
    want = float(want)
    crossings = [i - 1 + left[i - 1] / (left[i - 1] - left[i])
                 for i in range(1, len(left)) if left[i - 1] < 0 <= left[i] and abs(left[i] - left[i - 1]) > 1e-3]
    periods = sorted(b - a for a, b in zip(crossings, crossings[1:]))
    assert len(periods) > 100, f"{len(periods)} periods: the output is silent"
    median = periods[len(periods) // 2]
    kept = [p for p in periods if abs(p - median) <= 0.01 * median]
    hz = rate / (sum(kept) / len(kept))
    assert abs(hz - want) <= float(tolerance), f"{hz:.2f} Hz over {len(kept)} periods, {want} wanted"
    return f"{hz:.2f} Hz over {len(kept)} of {len(periods)} periods"
PY
checks_start "$work/checks.py"
# Each part starts with a HOME of its own that holds only the VST3 cache.
fresh_home() {
  rm -rf "$HOME"
  mkdir -p "$data/program"
  check_py cache "$data" "$bundle"
}
fresh_home

# --- 1. Placed from the node search ---------------------------------------------------
open_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
wait_for_log 1 "info: VST3: 2 plugin(s) from cache" || fail "the start does not say 'VST3: 2 plugin(s) from cache'"
grep -qF "$work/vst3" "/proc/$pid/maps" && fail "the VST3 module is in the program's memory before a node needs it"
park
wait_for_background 1300 1000 empty

# At zoom 2 a grid point (x, y) is the pixel (241 + 20 x, 64 + 20 y), and a node added
# there has its body's top left corner there. A SIMP Osc at grid (10, 20), its output at
# (531, 479); Test Gain (6 x 3 units) at grid (20, 20), its input at (631, 474), its
# output at (771, 474), its title band from (630, 433) to (784, 454) and its "GUI" button
# at (691, 477); a Mixer Channel at grid (30, 20), its input at (831, 484).
place_logged 441 464 SIMP "Added WaveformOsc"
place_logged 641 464 "Test Gain" "of type VST3Node"
session_log | grep -qF "info: VST3: loaded '$bundle'" || fail "the session log does not say the module was opened"
place_logged 841 464 "Mixer Channel" "Added BusSend"
drag_cable 531 479 631 474
drag_cable 771 474 831 484
settle placed
# The title band holds the plugin's name, wider than the type's name "VST3" would be; the
# "GUI" button (its square and label) sits in the body.
check_py title_width "$work/placed.ppm" 45
check placed <<'EOF2'
ink 686 474 30 40 bg
EOF2
record_output 1 placed.wav
check_py tone_shares "$work/placed.wav" 440
check_py peak_within "$answer" 0.4 0.5
close_window_discarding

# --- 2. A saved project with the Gain at 0.25 -----------------------------------------
fresh_home
check_py gain_project "$work"
open_restored_project VST3Node
sleep 1  # the cables follow the nodes
settle restored
record_output 1 restored.wav
check_py tone_shares "$work/restored.wav" 440
check_py peak_within "$answer" 0.2 0.5
close_window

# --- 3. Test Sine played from a JACK MIDI port -----------------------------------------
fresh_home
client="bw-vst3-$$"
# Note 69 held for all but the last 200 frames of every 2 s.
start_midi_sequence "$client" 88200 0 69 88000
check_py sine_project "$work" "$client:out"
open_restored_project VST3Node
wait_for_midi_connection "$client:out"
sleep 2.5  # the next loop's note-on has come
shot sine
record_output 3 sine.wav
check_py frequency "$work/sine.wav" 440 1
close_window
checks_stop
echo "3 passed, 0 failed"
