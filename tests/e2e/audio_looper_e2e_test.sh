#!/usr/bin/env bash
# An Audio Looper recording in the real program: a saved project (named by the session
# record, so the first frame opens it) holds Audio In -> Audio Looper -> Mixer Channel, and
# MIDI In -> Notes to Gates -> List Sum -> the looper's Rec; the looper's monitor is off, so
# only the loop is heard. A jack_simple_client tone (220.5 Hz) feeds the program's inputs; a
# jack_midiseq client cabled to the program's MIDI input plays note 60 twice, 2 s apart: the
# first note starts a take, the second ends it. Once the tone is cut off, the program's output still carries
# it: the loop plays, and its file lies in "samples/loops".
# Usage: audio_looper_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"

export HOME="$work/home"
data="$HOME/.local/share/braidwell"
client="bw-looper-$$"
tone="bw-tone-$$"

python3 - "$work" "$client" "$(dirname "$0")" <<'PY' || fail "the project could not be written"
import sys
work, client = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from patch_file import cable, midi_in, node, write_session_project
nodes = [node(1, "AudioInput"), node(2, "AudioLooper", {"monitor": 0, "post_record": 0}),
         midi_in(3, client + ":out"), node(4, "NotesToGates"), node(5, "ListSum"), node(6, "BusSend"),
         node(7, "BusTap"), node(8, "AudioOutput")]
write_session_project(work, "looper", nodes, [cable(1, 2, 2), cable(3, 4, 6), cable(4, 5, 9), cable(5, 2, 4, 1),
                                              cable(2, 6, 2), cable(7, 8, 2)])
PY

# The MIDI port the project names plays nothing; the notes come from a second client
# cabled to the program's MIDI input once it is open (JACK starts its sequence at once).
jack_midiseq "$client" 44100 88200 60 10 >/dev/null 2>&1 &  # its one note lies past its loop
started_pids+=("$!")
jack_simple_client "$tone" >/dev/null 2>&1 &
started_pids+=("$!")
for _ in $(seq 1 100); do
  jack_lsp 2>/dev/null | grep -q "^$client:out" && jack_lsp 2>/dev/null | grep -q "^$tone:" && break
  sleep 0.2
done
jack_lsp 2>/dev/null | grep -q "^$client:out" || fail "jack_midiseq made no MIDI port"
jack_lsp 2>/dev/null | grep -q "^$tone:" || fail "jack_simple_client made no ports"

open_restored_project AudioLooper
# The program's MIDI input: the port cabled to the silent client's output.
midi_in=""
for _ in $(seq 1 100); do
  midi_in=$(jack_lsp -c 2>/dev/null | awk -v port="$client:out" '$0 == port {grab = 1; next} /^[^ \t]/ {grab = 0} grab {sub(/^[ \t]+/, ""); print; exit}')
  [ -n "$midi_in" ] && break
  sleep 0.2
done
[ -n "$midi_in" ] || fail "the program did not open the MIDI port ($(jack_lsp -c))"

# The client's first output plays 220.5 Hz (a 200-sample table at 44.1 kHz).
# Asked again while either is missing: a JACK tool can fail to reach a loaded server once.
for _ in $(seq 1 50); do
  mapfile -t tone_ports < <(jack_lsp 2>/dev/null | grep "^$tone:" | head -n 1)
  mapfile -t inputs < <(jack_lsp 2>/dev/null | grep '^RtApiJack[^:]*:inport' | head -n 2)
  [ "${#tone_ports[@]}" -ge 1 ] && [ "${#inputs[@]}" -ge 1 ] && break
  sleep 0.2
done
[ "${#tone_ports[@]}" -ge 1 ] && [ "${#inputs[@]}" -ge 1 ] || fail "no tone port or no program input ($(jack_lsp))"
for p in "${tone_ports[@]}"; do
  for i in "${inputs[@]}"; do jack_connect "$p" "$i" 2>/dev/null; done
done
read -r before_share before_peak <<<"$(tone_shares 1 before.wav 220.5)"
echo "before the take: peak $before_peak"
python3 -c "import sys; sys.exit(0 if $before_peak < 0.001 else 1)" || fail "the looper sounds before any take ($before_peak)"

# Note 60 after 2 s and 4 s of a 30 s sequence: one take of about 2 s. The cable is made
# well before the first note, however slowly the machine runs.
notes="bw-notes-$$"
jack_midiseq "$notes" 1323000 88200 60 4410 176400 60 4410 >/dev/null 2>&1 &
midi_pid=$!
started_pids+=("$midi_pid")
for _ in $(seq 1 100); do
  jack_connect "$notes:out" "$midi_in" 2>/dev/null
  jack_lsp -c "$notes:out" 2>/dev/null | grep -qF "$midi_in" && break
  sleep 0.02
done
jack_lsp -c "$notes:out" 2>/dev/null | grep -qF "$midi_in" || fail "the notes could not be cabled to the program"
# The take is saved once the second note has ended it (well within the sequence's 30 s).
for _ in $(seq 1 100); do
  ls "$data/samples/loops"/rec_*.wav >/dev/null 2>&1 && break
  sleep 0.2
done
kill "$midi_pid" 2>/dev/null
for p in "${tone_ports[@]}"; do
  for i in "${inputs[@]}"; do jack_disconnect "$p" "$i" 2>/dev/null; done
done
sleep 0.5
read -r share peak <<<"$(tone_shares 2 loop.wav 220.5)"
echo "the loop after the tone is gone: 220.5 Hz share $share, peak $peak"
python3 -c "import sys; sys.exit(0 if $peak > 0.01 and $share > 0.5 else 1)" ||
  fail "the loop does not play the recorded tone (share $share, peak $peak)"
ls "$data/samples/loops"/rec_*.wav >/dev/null 2>&1 || fail "no take was saved in samples/loops"

close_window
echo "2 passed, 0 failed"
