#!/usr/bin/env bash
# A SoundFont Player played from a JACK MIDI port in the real program: a saved project
# (named by the session record, so the first frame opens it) holds MIDI In -> SoundFont
# Player -> Mixer Channel on the tests' generated bank (a looped 440 Hz sine at key 69;
# preset 0 plays it as written). A jack_midiseq client plays key 69 and, half a second
# later, key 76, each held 0.4 s, once a second. The program's JACK output then carries
# 440 Hz and 659.3 Hz, and nothing at 550 Hz (where the 0.3 s windows fall decides how
# the two keys share the energy, so each need only stand well clear of the control).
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

jack_midiseq "$client" 44100 0 69 17640 22050 76 17640 >/dev/null 2>&1 &
started_pids+=("$!")
for _ in $(seq 1 100); do
  jack_lsp 2>/dev/null | grep -q "^$client:out" && break
  sleep 0.2
done
jack_lsp 2>/dev/null | grep -q "^$client:out" || fail "jack_midiseq made no MIDI port"

open_restored_project SoundFontPlayer
sleep 3  # the bank loads and both keys have sounded a few times

read -r at440 at659 at550 peak <<<"$(tone_shares 3 soundfont.wav 440 659.255 550)"
echo "440 Hz share $at440, 659.3 Hz share $at659, 550 Hz share $at550, peak $peak"
python3 -c "import sys; sys.exit(0 if $peak > 0.01 else 1)" || fail "the program is silent (peak $peak)"
python3 -c "import sys; sys.exit(0 if $at440 > 0.08 and $at659 > 0.08 else 1)" ||
  fail "the keys are not heard at their pitches (440 Hz $at440, 659.3 Hz $at659)"
python3 -c "import sys; sys.exit(0 if $at550 < 0.05 else 1)" || fail "550 Hz is heard ($at550)"

close_window
echo "2 passed, 0 failed"
