#!/usr/bin/env bash
# A SoundFont Player played from a JACK MIDI port in the real program: a saved project
# (named by the session record, so the first frame opens it) holds MIDI In -> SoundFont
# Player -> Mixer Channel on the tests' generated bank (a looped 440 Hz sine at key 69;
# preset 0 plays it as written). A jack_midiseq client plays key 69 and, 20 ms later,
# key 76, each held 0.9 s, once a second, so that both sound in nearly every window the
# measure takes. The program's JACK output then carries 440 Hz and 659.3 Hz, and nothing
# at 550 Hz.
# Usage: soundfont_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR WRITE_TEST_SF2
set -u
write_bank=${4:?the bank writer}
source "$(dirname "$0")/lib.sh"
e2e_script "$1" "$2" "$3"

export HOME="$work/home"
client="bw-soundfont-$$"
"$write_bank" "$work/sine.sf2" || fail "the bank could not be written"

python3 - "$work" "$client" "$(dirname "$0")" <<'PY' || fail "the project could not be written"
import os, sys
work, client = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from patch_file import cable, midi_in, node, write_session_project
bank = os.path.join(work, "sine.sf2")
player = {"sf2_path": bank + "\0" * (256 - len(bank)), "sf2_path_len": len(bank), "preset_index": 0}
nodes = [midi_in(1, client + ":out"), node(2, "SoundFontPlayer", player),
         node(3, "BusSend"), node(4, "BusTap"), node(5, "AudioOutput")]
write_session_project(work, "soundfont", nodes, [cable(1, 2, 6), cable(2, 3, 2), cable(4, 5, 2)])
PY

start_midi_sequence "$client" 44100 0 69 39690 882 76 39690

open_restored_project SoundFontPlayer
sleep 3  # the bank loads and both keys have sounded a few times

check_two_tones "$(tone_shares 3 soundfont.wav 440 659.255 550)" 0.15 0.15 keys

close_window
echo "2 passed, 0 failed"
