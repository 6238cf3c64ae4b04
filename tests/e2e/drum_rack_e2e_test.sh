#!/usr/bin/env bash
# A Drum Rack played from a JACK MIDI port in the real program: a saved project (named by
# the session record, so the first frame opens it) holds MIDI In -> Drum Rack -> Mixer
# Channel, the MIDI In naming the port of a jack_midiseq client that plays note 60 and, half
# a second later, note 64 once a second. Pad 0 (note 60) and pad 4 (note 64) both hold a
# 2 s file of a 440 Hz sine; pad 4 plays it at pitch 1.5. The program's JACK output then
# carries 440 Hz and 660 Hz, and nothing at 550 Hz.
# Usage: drum_rack_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"

export HOME="$work/home"
data="$HOME/Library/Application Support/braidwell"
mkdir -p "$data/program"
client="bw-drums-$$"

python3 - "$work" "$client" <<'PY' || fail "the project could not be written"
import json, math, os, struct, sys
work, client = sys.argv[1], sys.argv[2]
rate, seconds = 44100, 2
frames = [0.5 * math.sin(2 * math.pi * 440 * k / rate) for k in range(rate * seconds)]
data = struct.pack("<%df" % len(frames), *frames)
tone = os.path.join(work, "tone.wav")
with open(tone, "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
    f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 3, 1, rate, rate * 4, 4, 32))
    f.write(b"data" + struct.pack("<I", len(data)) + data)

device = client + ":out"
name_capacity = 129
pads = [{"sample_path": tone, "pitch": 1}, {}, {}, {}, {"sample_path": tone, "pitch": 1.5}]
nodes = [
    {"id": 1, "node_type": "MIDIIn", "data": {"MIDIIn": {
        "device_name_len": len(device), "channel": 0,
        "device_name": device + "\u0000" * (name_capacity - len(device))}}},
    {"id": 2, "node_type": "DrumRack", "data": {"DrumRack": {"base_note": 60, "pads": pads}}},
    {"id": 3, "node_type": "BusSend", "data": {"BusSend": {}}},
    {"id": 4, "node_type": "BusTap", "data": {"BusTap": {}}},
    {"id": 5, "node_type": "AudioOutput", "data": {"AudioOutput": {}}},
]
def cable(source, target, kind):
    return {"source_node": source, "source_port": 0, "target_node": target, "target_port": 0,
            "source_signal_type": kind, "target_signal_type": kind}
connections = [cable(1, 2, 6), cable(2, 3, 2), cable(4, 5, 2)]
layout = [{"node_id": n["id"], "position": {"x": 5 + 12 * i, "y": 5}} for i, n in enumerate(nodes)]
project = {"version": 1,
           "graph_data": {"nodes": nodes, "connections": connections, "node_count": len(nodes),
                          "connection_count": len(connections)},
           "layout_data": layout}
path = os.path.join(work, "drums.patch")
with open(path, "w") as f:
    json.dump(project, f)
data_folder = os.path.join(work, "home", "Library", "Application Support", "braidwell")
with open(os.path.join(data_folder, "program", "session.json"), "w") as f:
    json.dump({"file": path, "project_path": path}, f)
PY

# Note 60 at the start of every second, note 64 half a second later, each held 0.1 s.
jack_midiseq "$client" 44100 0 60 4410 22050 64 4410 >/dev/null 2>&1 &
started_pids+=("$!")
for _ in $(seq 1 100); do
  jack_lsp 2>/dev/null | grep -q "^$client:out" && break
  sleep 0.2
done
jack_lsp 2>/dev/null | grep -q "^$client:out" || fail "jack_midiseq made no MIDI port"

open_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
for _ in $(seq 1 120); do
  session_log | grep -q "Restored last session" && break
  sleep 0.5
done
session_log | grep -q "Restored last session" || fail "the project was not opened"
session_log | grep -q "Added DrumRack" || fail "the session log does not say 'Added DrumRack'"
sleep 4  # the files load and both pads have sounded a few times

read -r at440 at660 at550 peak <<<"$(tone_shares 3 drums.wav 440 660 550)"
echo "440 Hz share $at440, 660 Hz share $at660, 550 Hz share $at550, peak $peak"
python3 -c "import sys; sys.exit(0 if $peak > 0.01 else 1)" || fail "the program is silent (peak $peak)"
python3 -c "import sys; sys.exit(0 if $at440 > 0.15 and $at660 > 0.1 else 1)" ||
  fail "the pads are not heard at their pitches (440 Hz $at440, 660 Hz $at660)"
python3 -c "import sys; sys.exit(0 if $at550 < 0.05 else 1)" || fail "550 Hz is heard ($at550)"

close_window
echo "2 passed, 0 failed"
