#!/usr/bin/env bash
# The Piano Roll and Step Seq tabs in the real program. A saved project (named by the
# session record) of Piano Roll -> Mono Voice (Pitch through Pitch -> Freq into a SIMP
# Osc, Gate into a VCA ADSR after the oscillator) -> Mixer Channel. A Step Sequencer
# placed through the node search; the Piano Roll selected, the inspector opened and
# raised, its Piano Roll tab shows "No Clip"; "+" makes "Clip 1" (the node's clip), "-"
# shortens it to one bar, and a click at beat 0 on C5's row draws a note there. With the
# transport playing, the JACK recording hears 523.25 Hz for a beat of every bar, and
# Ctrl+X with the tab focused removes the note and silences it. Then the Step Seq tab
# opened and "+" pressed: a left drag over channel 0's first four cells lights them, and
# the menu's Save writes the project with velocity 100 at steps 0 to 3 of channel 0.
# Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: sequencer_tabs_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"

export HOME="$work/home"
python3 - "$work" "$(dirname "$0")" <<'PY' || fail "the project could not be written"
import sys
work = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from patch_file import cable, node, write_session_project
envelope = {"attack_time": 0.005, "decay_time": 0.005, "sustain_level": 0.5, "release_time": 0.02}
nodes = [node(1, "PianoRoll"), node(2, "MonoVoice"), node(3, "Pitch2Frequency"), node(4, "WaveformOsc"),
         node(5, "VCAADSR", envelope), node(6, "BusSend"), node(7, "BusTap"), node(8, "AudioOutput")]
# Notes; Pitch, frequency, the oscillator; Gate into the envelope's gate input; on to the mixer.
cables = [cable(1, 2, 6), cable(2, 3, 5), cable(3, 4, 3), cable(2, 5, 4, 1, 1), cable(4, 5, 2), cable(5, 6, 2),
          cable(7, 8, 2)]
write_session_project(work, "tabs", nodes, cables, {1: (0, 0), 2: (14, 0), 3: (22, 0), 4: (30, 0), 5: (38, 0),
                                                     6: (52, 0), 7: (38, 10), 8: (52, 10)})
PY
project="$work/tabs.patch"

# Pauses long enough for a frame or two to see an input.
click_at() {
  xdotool mousemove --window "$window" "$1" "$2"
  sleep 0.3
  xdotool click 1
  sleep 0.5
}
# Fails unless the recording $1 has 523.25 Hz in its loud stretches and silence between
# them (a note of a beat in every bar of 2 s).
check_c5_each_bar() {
  python3 - "$(dirname "$0")" "$work/$1" <<'PY' || fail "the drawn note is not heard at 523.25 Hz once a bar"
import sys
sys.path.insert(0, sys.argv[1])
from sound import left_channel, share
rate, left = left_channel(sys.argv[2])
size = rate // 20  # 50 ms
windows = [left[k:k + size] for k in range(0, len(left) - size + 1, size)]
levels = [max(abs(x) for x in w) for w in windows]
loud = [i for i, v in enumerate(levels) if v > 0.05]
inside = [i for i in loud if i - 1 in loud and i + 1 in loud]
shares = sorted(share(windows[i], 523.25, rate) for i in inside)
median = shares[len(shares) // 2] if shares else 0
print("windows: %d loud, %d silent, %d; median share at 523.25 Hz %.3f" %
      (len(loud), sum(v < 1e-3 for v in levels), len(windows), median))
assert len(inside) >= len(windows) // 8, "too little sound"
assert sum(v < 1e-3 for v in levels) >= len(windows) // 3, "no silence between the notes"
assert median > 0.8, "not at the note's pitch"
PY
}

open_restored_project PianoRoll
park
settle restored
# The view is fitted to the row of nodes: the Piano Roll's title is the first box.
read -r nx ny nw _ <<<"$(python3 "$(dirname "$0")/node_boxes.py" "$work/restored.ppm" "$theme" 0 0 1600 1200 | head -n 1)"
[ -n "${nw:-}" ] || fail "no node drawn"
# A Step Sequencer placed through the node search, above the row, for later.
place 900 300 "Step Seq" StepSequencer
click_at $((nx + nw / 2)) $((ny + 8))
# The inspector opened at its grip, then its strip (28 pixels from y 926) dragged up to
# y 400: the tabs' content starts at (241, 428) and reaches y 1164.
click_at 920 1150
drag 1000 925 1000 400
park
click_at 728 413  # "Piano Roll"
park
sleep 1  # the tab's playhead moves while the transport plays: no settling
shot roll_empty
check roll_empty <<<"has 245 432 96 26 fg"  # the "No Clip" button's frame

# "+" (x 346..368 in the toolbar), then "-" of Bars three times (4 bars to 1).
click_at 357 446
for _ in 1 2 3; do click_at 587 446; done
# Grid from (286, 493), 110 pixels a beat, 20 a row; the bottom edge (y 1109) is the top
# of row 48, so C5 (72) spans y 629..649.
click_at 300 639
park
# The note's body (its name at the left), beat 0 to 1, once the frames have taken the
# clicks (two frames each).
expect_checks roll_note <<<"all 310 634 70 10 accent"
xdotool mousemove --window "$window" 1570 18 click 1  # PLAY (it may play already)
sleep 2.5  # a bar has passed
record_output 4 c5.wav
check_c5_each_bar c5.wav

# Ctrl+X with the tab focused (the pointer over its grid) cuts the selected new note.
xdotool mousemove --window "$window" 700 800
sleep 0.3
focus_window
xdotool key --clearmodifiers ctrl+x
sleep 1
shot roll_cut
python3 "$checker" "$work/roll_cut.ppm" "$theme" <<<"has 310 634 70 10 accent" >/dev/null &&
  fail "the note is still drawn after Ctrl+X"
sleep 1
read -r _ peak <<<"$(tone_shares 2 cut.wav 523.25)"
python3 -c "import sys; sys.exit(0 if $peak < 0.001 else 1)" || fail "sound after Ctrl+X (peak $peak)"

# The Step Sequencer's tab (it shows the only Step Sequencer) and "+": "Seq 1", 8
# channels of 16 steps. Its grid from (297, 493): 20 steps of 64 pixels across, 8 rows
# of 84 pixels down.
click_at 871 413  # "Step Seq"
click_at 357 446
park
sleep 1
shot seq_new
drag 329 535 521 535
park
sleep 1
shot seq_painted
same_box seq_new seq_painted 297 493 256 84 && fail "the drag lit no cell"
# The menu's Save (its third row) writes the project the session record named.
click_at 20 17
click_at 50 95
wait_for_log 1 "Saved " || fail "the menu's Save did not save the project"
python3 - "$project" <<'PY' || fail "the saved project does not hold channel 0's four steps"
import json, sys
sequences = json.load(open(sys.argv[1]))["step_sequences_data"]
steps = sequences[0]["channels"][0]["steps"]
print("channel 0 steps:", steps)
assert steps == [{"step": k, "velocity": 100} for k in range(4)]
PY
close_window
echo "1 passed, 0 failed"
