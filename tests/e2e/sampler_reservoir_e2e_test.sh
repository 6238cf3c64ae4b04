#!/usr/bin/env bash
# A Sampler Reservoir played from a JACK MIDI port in the real program: a saved project
# (named by the session record, so the first frame opens it) holds MIDI In -> Sampler
# Reservoir -> Mixer Channel, the reservoir naming a folder of two WAV files the test wrote
# ("a.wav" a 2 s sine of 440 Hz, "b.wav" one of 300 Hz) with "select" on a.wav. A
# jack_midiseq client plays note 60 and, half a second later, note 72 once a second: the
# file sounds at its own pitch and an octave up, 440 Hz and 880 Hz, and
# the 660 Hz between them stays out.
# Usage: sampler_reservoir_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"

export HOME="$work/home"
client="bw-reservoir-$$"

python3 - "$work" "$client" "$(dirname "$0")" <<'PY' || fail "the project could not be written"
import math, os, sys
work, client = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from patch_file import cable, midi_in, node, write_float_wav, write_session_project
kit = os.path.join(work, "kit")
os.makedirs(kit)
for name, hz in (("a.wav", 440), ("b.wav", 300)):
    write_float_wav(os.path.join(kit, name), 44100,
                    [0.5 * math.sin(2 * math.pi * hz * k / 44100) for k in range(2 * 44100)])
record = {"folder": kit + "\0" * (512 - len(kit.encode())), "folder_len": len(kit.encode()), "select": 0,
          "scatter": 0, "level": 0.9}
nodes = [midi_in(1, client + ":out"), node(2, "SamplerReservoir", record),
         node(3, "BusSend"), node(4, "BusTap"), node(5, "AudioOutput")]
write_session_project(work, "reservoir", nodes, [cable(1, 2, 6), cable(2, 3, 2), cable(4, 5, 2)])
PY

# Note 60 at the start of every second, note 72 half a second later, each held 0.1 s.
start_midi_sequence "$client" 44100 0 60 4410 22050 72 4410

open_restored_project SamplerReservoir
sleep 4  # the folder loads and both notes have sounded a few times

# Each key-60 note sounds the whole 2 s file, so two overlap; a key-72 note runs through it
# in 1 s: the octave holds well under half the 440 Hz share.
check_two_tones "$(tone_shares 3 reservoir.wav 440 880 660)" 0.15 0.04 notes

close_window
echo "1 passed, 0 failed"
