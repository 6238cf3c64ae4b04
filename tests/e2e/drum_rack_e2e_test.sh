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
data="$HOME/.local/share/braidwell"
client="bw-drums-$$"

python3 - "$work" "$client" "$(dirname "$0")" <<'PY' || fail "the project could not be written"
import math, os, sys
work, client = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from patch_file import cable, midi_in, node, write_float_wav, write_session_project
tone = os.path.join(work, "tone.wav")
write_float_wav(tone, 44100, [0.5 * math.sin(2 * math.pi * 440 * k / 44100) for k in range(2 * 44100)])
pads = [{"sample_path": tone, "pitch": 1}, {}, {}, {}, {"sample_path": tone, "pitch": 1.5}]
nodes = [midi_in(1, client + ":out"), node(2, "DrumRack", {"base_note": 60, "pads": pads}),
         node(3, "BusSend"), node(4, "BusTap"), node(5, "AudioOutput")]
write_session_project(work, "drums", nodes, [cable(1, 2, 6), cable(2, 3, 2), cable(4, 5, 2)])
PY

# Note 60 at the start of every second, note 64 half a second later, each held 0.1 s.
start_midi_sequence "$client" 44100 0 60 4410 22050 64 4410

open_restored_project DrumRack
sleep 4  # the files load and both pads have sounded a few times

check_two_tones "$(tone_shares 3 drums.wav 440 660 550)" 0.15 0.1 pads

close_window
echo "2 passed, 0 failed"
