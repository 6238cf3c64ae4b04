#!/usr/bin/env bash
# The Sampler Synth, the Simp Synth and the FM Synth played from a JACK MIDI port in the
# real program, one after the other: each a saved project (named by the session record,
# so the first frame opens it) of MIDI In -> the synth -> Mixer Channel. The Sampler
# Synth loops a one-second 440 Hz sine at root 69; the Simp Synth plays its default
# patch (two sines at the note's pitch); the FM Synth plays "Add" with op1 alone. A
# jack_midiseq client plays key 69 and, 20 ms later, key 76, each held 0.9 s, once a
# second. The program's JACK output then carries 440 Hz and 659.3 Hz (a tone 1 % off
# would lose most of its share in the measure's narrow band), and nothing at 550 Hz.
# Usage: synths_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$1" "$2" "$3"

export HOME="$work/home"
passed=0
for tag in PolySampler PolySynth FMSynth; do
  client="bw-synth-$tag-$$"
  rm -rf "$HOME"
  python3 - "$work" "$client" "$tag" "$(dirname "$0")" <<'PY' || fail "the $tag project could not be written"
import math, os, sys
work, client, tag = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, sys.argv[4])
from patch_file import cable, midi_in, node, write_float_wav, write_session_project
record = {}
if tag == "PolySampler":
    wav = os.path.join(work, "sine440.wav")
    write_float_wav(wav, 44100, [0.5 * math.sin(2 * math.pi * 440 * k / 44100) for k in range(44100)])
    record = {"sample_path": wav + "\0" * (256 - len(wav)), "sample_path_len": len(wav), "loop_mode": "Forward"}
elif tag == "FMSynth":
    record = {"algorithm": 4, "op2_level": 0, "op3_level": 0}
nodes = [midi_in(1, client + ":out"), node(2, tag, record), node(3, "BusSend"), node(4, "BusTap"),
         node(5, "AudioOutput")]
write_session_project(work, "synth", nodes, [cable(1, 2, 6), cable(2, 3, 2), cable(4, 5, 2)])
PY
  start_midi_sequence "$client" 44100 0 69 39690 882 76 39690
  open_restored_project "$tag"
  sleep 3  # the sample loads and both keys have sounded a few times
  check_two_tones "$(tone_shares 3 "$tag.wav" 440 659.255 550)" 0.15 0.15 "$tag keys"
  close_window
  kill "${started_pids[-1]}" 2>/dev/null
  passed=$((passed + 1))
done
echo "$passed passed, 0 failed"
