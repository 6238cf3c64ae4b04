#!/usr/bin/env bash
# MIDI into the real program: a JACK MIDI port (jack_midiseq) plays C5 (MIDI 72,
# 523.25 Hz) for one second of every two. The program, with a fresh HOME, restores a
# saved session whose patch is MIDI In (on that port) -> Poly Voice -> Pitch to Frequency
# Poly -> SIMP Osc Poly -> VCA ADSR Poly (gates from Poly Voice) -> Sum -> Audio Out. What
# it plays through JACK is recorded: the note is heard at its pitch, and its note-off
# silences it.
# Usage: midi_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"
command -v jack_midiseq >/dev/null || fail "jack_midiseq is missing (JACK's example clients)"

export HOME="$work/home"
data="$HOME/.local/share/braidwell"
mkdir -p "$data/saves" "$data/program"

sequencer="braidwell-e2e-seq-$$"
jack_midiseq "$sequencer" 88200 0 72 44100 >"$work/sequencer.txt" 2>&1 &
seq_pid=$!
started_pids+=("$seq_pid")
for _ in $(seq 1 200); do
  jack_lsp 2>/dev/null | grep -qx "$sequencer:out" && break
  sleep 0.1
done
jack_lsp 2>/dev/null | grep -qx "$sequencer:out" || fail "the MIDI sequencer's port did not appear"

patch="$data/saves/midi.patch"
python3 - "$patch" "$sequencer:out" <<'PY'
import json, sys
path, device = sys.argv[1], sys.argv[2]
nodes = [
    (1, "MIDIIn", {"device_name": device}),
    (2, "PolyVoice", {"voices": 4}),
    (3, "Pitch2FrequencyPoly", {}),
    (4, "PolyOsc", {}),
    (5, "VcaAdsrPoly", {"attack_time": 0.005, "decay_time": 0.005, "sustain_level": 0.5, "release_time": 0.02}),
    (6, "ListSum", {}),
    (7, "AudioOutput", {}),
]
# (source, output, target, input): notes, pitches, frequencies, voices, gates, the sum.
cables = [(1, 0, 2, 0), (2, 0, 3, 0), (3, 0, 4, 0), (4, 0, 5, 0), (2, 1, 5, 1), (5, 0, 6, 0), (6, 0, 7, 0)]
doc = {
    "version": 1,
    "graph_data": {
        "nodes": [{"id": i, "node_type": t, "data": {t: d}} for i, t, d in nodes],
        "connections": [{"source_node": s, "source_port": o, "target_node": t, "target_port": p}
                        for s, o, t, p in cables],
        "node_count": len(nodes),
        "connection_count": len(cables),
    },
    "layout_data": [{"node_id": i, "position": {"x": 4 * i, "y": 5}} for i, _, _ in nodes],
}
json.dump(doc, open(path, "w"))
PY
real_patch=$(realpath "$patch")
printf '{"file":"%s","project_path":"%s"}' "$real_patch" "$real_patch" >"$data/program/session.json"

open_window
wait_for_ports 2 || fail "the program's audio stream did not start"
for _ in $(seq 1 600); do
  session_log | grep -q "Restored last session" && break
  sleep 0.1
done
session_log | grep -q "Restored last session" || fail "the saved session was not restored"
for _ in $(seq 1 300); do
  session_log | grep -q "MIDI connected to: $sequencer:out" && break
  sleep 0.1
done
session_log | grep -q "MIDI connected to: $sequencer:out" || fail "MIDI In did not open the sequencer's port"
sleep 1

record_output 6 played.wav

python3 - "$(dirname "$0")" "$work/played.wav" <<'PY' || fail "the note was not heard at its pitch, or not silenced by its note-off"
import sys
sys.path.insert(0, sys.argv[1])
from sound import left_channel, share
rate, left = left_channel(sys.argv[2])
size = rate // 20  # 50 ms
windows = [left[k:k + size] for k in range(0, len(left) - size + 1, size)]
levels = [max(abs(x) for x in w) for w in windows]
loud = [i for i, v in enumerate(levels) if v > 0.05]
quiet = [i for i, v in enumerate(levels) if v < 1e-3]
# Whole windows inside a note: their neighbours are loud too.
inside = [i for i in loud if i - 1 in loud and i + 1 in loud]
# A 50 ms window tells frequencies 20 Hz apart: a semitone either side (31 Hz) would
# leave well under half the energy at 523.25 Hz.
shares = sorted(share(windows[i], 523.25, rate) for i in inside)
print("windows: %d loud, %d silent, %d; median share of the energy at 523.25 Hz %.3f" %
      (len(loud), len(quiet), len(windows), shares[len(shares) // 2] if shares else 0))
assert len(inside) >= len(windows) // 5, "too little sound"
assert len(quiet) >= len(windows) // 5, "too little silence: the note-off did not silence the note"
assert shares[len(shares) // 2] > 0.8, "the sound is not at the note's pitch"
PY

close_window_discarding
kill "$seq_pid" 2>/dev/null
wait "$seq_pid" 2>/dev/null
forget_pid "$seq_pid"
echo "1 passed, 0 failed"
