#!/usr/bin/env bash
# Granular and Spectral Freeze in the real program: a saved project (named by the session
# record, so the first frame opens it) holds Granular -> Mixer Channel and Spectral
# Freeze -> Mixer Channel, each on a WAV file written here: the Granular on a 440 Hz sine
# (grains at pitch 1 without jitter), the Spectral Freeze on a sine centred on bin 64 of
# its 2,048-point frame (1378.1 Hz at 44.1 kHz) without shimmer. The program's JACK output
# then carries both frequencies, and nothing at 900 Hz.
# Usage: grains_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"

export HOME="$work/home"

python3 - "$work" "$(dirname "$0")" <<'PY' || fail "the project could not be written"
import math, os, sys
work = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from patch_file import cable, node, write_float_wav, write_session_project
def path_field(path):
    return path + "\0" * (256 - len(path))
tone = os.path.join(work, "tone.wav")
write_float_wav(tone, 44100, [0.5 * math.sin(2 * math.pi * 440 * k / 44100) for k in range(2 * 44100)])
bin_tone = os.path.join(work, "bin64.wav")
write_float_wav(bin_tone, 44100, [0.5 * math.sin(2 * math.pi * 64 * k / 2048) for k in range(44100)])
granular = {"sample_path": path_field(tone), "sample_path_len": len(tone), "position_jitter": 0,
            "pitch_jitter": 0, "grain_density": 20, "grain_size": 200}
freeze = {"sample_path": path_field(bin_tone), "sample_path_len": len(bin_tone), "shimmer": 0}
nodes = [node(1, "Granular", granular), node(2, "BusSend"), node(3, "SpectralFreeze", freeze),
         node(4, "BusSend"), node(5, "BusTap"), node(6, "AudioOutput")]
write_session_project(work, "grains", nodes, [cable(1, 2, 2), cable(3, 4, 2), cable(5, 6, 2)])
PY

open_restored_project Granular
sleep 3  # the files load and both nodes sound

check_two_tones "$(tone_shares 3 grains.wav 440 1378.1 900)" 0.1 0.1 "grains and the frozen spectrum"

close_window
echo "2 passed, 0 failed"
