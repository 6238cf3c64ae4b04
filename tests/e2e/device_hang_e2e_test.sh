#!/usr/bin/env bash
# A sound server that stops answering while the program runs never freezes the window.
# libjack's client close and client open are replaced, through LD_PRELOAD, by calls that
# never return once a marker file exists (hang_jack_close.c). In each case the program
# runs a restored project, then the user does what reaches the server:
# - Settings, Buffer Size 512, Save, while a close hangs (the stream's close);
# - Menu, Open, another project, while a close hangs (the MIDI scanner's, with no MIDI
#   node in either project);
# - Settings, Buffer Size 512, Save, while an open hangs (the device's reopen);
# - a restored MIDI In on a JACK MIDI port, while its input's open hangs;
# - Settings, Audio API JACK, while an open hangs (the device list).
# Each time the window keeps answering: within 10 s its title says it waits for the sound
# server (its picture shown again meanwhile). Once a close request comes while it waits,
# and the program must end within 5 s, with status 0 and the call named on its output.
# Once (but for the device list) the wait runs out: then the status line and the session
# log say the server does not answer, the title comes back (the frame loop runs again),
# the engine goes on (a node placed through the search is made), and a close still ends
# the program within 5 s. BRAIDWELL_HANG_CASES="1 3" runs those cases alone.
# Usage: device_hang_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR HANG_LIBRARY
set -u
hang_library=$4
source "$(dirname "$0")/lib.sh"
e2e_script "$@"
command -v jack_midiseq >/dev/null || fail "jack_midiseq is missing (JACK's example clients)"

export HOME="$work/home"
close_marker="$work/hang-close"
open_marker="$work/hang-open"
now_ms() { date +%s%3N; }

# A fresh data folder whose session record names the project "tone" (a WaveformOsc into
# a bus, the bus into the Audio Out), with a MIDI In on device $1 when one is given, and
# the project "other" beside it.
write_projects() {
  rm -rf "$HOME" && mkdir -p "$HOME"
  python3 - "$work" "$(dirname "$0")" "${1:-}" <<'PY' || fail "the projects could not be written"
import sys
sys.path.insert(0, sys.argv[2])
from patch_file import cable, midi_in, node, write_session_project
nodes = [node(1, "WaveformOsc"), node(2, "BusSend"), node(3, "BusTap"), node(4, "AudioOutput")]
if sys.argv[3]:
    nodes.append(midi_in(5, sys.argv[3]))
write_session_project(sys.argv[1], "tone", nodes, [cable(1, 2, 2), cable(3, 4, 2)])
write_session_project(sys.argv[1], "other", [node(1, "BusTap"), node(2, "AudioOutput")], [cable(1, 2, 2)],
                      session=False)
PY
}
# Starts the program on the restored project with the stand-in preloaded (a sanitizer
# runtime would refuse to come after it in the preload list) and waits for its stream and
# its project. The markers are made by the caller, before or after.
start_hanging() {
  start_program "$out" env LD_PRELOAD="$hang_library" BRAIDWELL_HANG_JACK_CLOSE="$close_marker" \
    BRAIDWELL_HANG_JACK_OPEN="$open_marker" BRAIDWELL_ZENITY_FILE="$work/other.patch" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
  window=$(wait_for_window "$pid") || fail "no window"
  wait_for_ports 2 || fail "the program's audio stream did not start"
  wait_for_log 1 "Restored last session" 90 || fail "the project was not restored"
  wait_for_log 1 "of type WaveformOsc" 30 || fail "the restored WaveformOsc was not added"
  park
  settle "start-$1"
}
# Waits up to 10 s until the window's title is $1.
wait_for_title() {
  local title=""
  for _ in $(seq 1 100); do
    title=$(xdotool getwindowname "$window" 2>/dev/null)
    [ "$title" = "$1" ] && return 0
    sleep 0.1
  done
  fail "the window's title is '$title', not '$1' ($2)"
}
waiting_title="Braidwell - waiting for the sound server"
# Asks the window to close; fails unless the program ends with status 0 within 5 s.
closed_within_5s() {
  local asked status took
  asked=$(now_ms)
  "$send_wm_delete" "$window" >/dev/null
  wait_for_exit "$pid" 300
  status=$?
  took=$(($(now_ms) - asked))
  [ "$status" -ne 124 ] || fail "still running 30 s after the close request ($1)"
  pid=""
  [ "$status" -eq 0 ] || fail "exit status $status ($1)"
  [ "$took" -le 5000 ] || fail "the program took $took ms to end ($1)"
  echo "$1: ended $took ms after the close request"
}
# The same after the project was changed: Discard in the quit confirmation.
discarded_within_5s() {
  local asked status took WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$window")"
  asked=$(now_ms)
  "$send_wm_delete" "$window" >/dev/null
  xdotool mousemove --window "$window" $(((WIDTH - 360) / 2 + 225)) $(((HEIGHT - 110) / 2 + 81)) click 1 2>/dev/null
  wait_for_exit "$pid" 300
  status=$?
  took=$(($(now_ms) - asked))
  [ "$status" -ne 124 ] || fail "still running 30 s after the close request ($1)"
  pid=""
  [ "$status" -eq 0 ] || fail "exit status $status ($1)"
  [ "$took" -le 5000 ] || fail "the program took $took ms to end ($1)"
  echo "$1: ended $took ms after the close request"
}
# Fails unless the program's output says that the call $1 was left behind, the window
# closed while it waited ($2 "closed") or the wait run out ("limit").
expect_call_left() {
  if [ "$2" = closed ]; then
    grep -q "the window was closed while the sound server did not answer ($1)" "$out" ||
      fail "the output does not name the call '$1' the close ended"
  else
    grep -q "the sound server did not answer within 10 s ($1)" "$out" ||
      fail "the output does not name the call '$1' that did not answer"
  fi
}
# After the wait ran out: said in the status line and the session log, the title back,
# and a node placed through the search made by the engine.
expect_program_goes_on() {
  wait_for_log 1 "The sound server does not answer" 30 || fail "the session log does not say the server does not answer ($1)"
  wait_for_title Braidwell "$1: the frame loop again"
  place 441 464 SIMP WaveformOsc
}

# Settings, Buffer Size 512, Save (the dialog's places in a 1600 x 1200 window, as in
# settings_e2e_test.sh).
save_buffer_size_512() {
  xdotool mousemove --window "$window" 20 17 click 1
  sleep 0.3
  xdotool mousemove --window "$window" 50 143 click 1
  settle "settings-$1" 478 298 644 604
  xdotool mousemove --window "$window" 976 507 click 1
  sleep 0.4
  xdotool mousemove --window "$window" 976 637 click 1
  sleep 0.4
  xdotool mousemove --window "$window" 962 872 click 1
}
# Menu, Open: the stand-in zenity answers other.patch.
open_other_project() {
  xdotool mousemove --window "$window" 20 17 click 1
  sleep 0.3
  xdotool mousemove --window "$window" 50 71 click 1
}

# What follows a hang: with "closed" the window is closed while the call waits; with
# "limit" the wait runs out, the program goes on (expect_program_goes_on, the dialog
# closed first when $4 is "dialog"), and it is closed then. Either way it must end within
# 5 s and name the call on its output. Usage: after_hang MODE WHAT CALL [dialog]
after_hang() {
  wait_for_title "$waiting_title" "$2"
  if [ "$1" = closed ]; then
    closed_within_5s "$2, closed while it waits"
  else
    if [ "${4:-}" = dialog ]; then
      wait_for_log 1 "Audio reconfigure failed: the sound server does not answer" 30 ||
        fail "the session log does not say the re-open failed for the server ($2)"
      wait_for_title Braidwell "$2: the frame loop again"
      focus_window
      xdotool key Escape
    fi
    expect_program_goes_on "$2"
    discarded_within_5s "$2, after the wait ran out"
  fi
  expect_call_left "$3" "$1"
}

# 1, 2. The stream's close hangs on Save in the settings.
hang_on_save() {
  write_projects
  rm -f "$close_marker" "$open_marker"
  start_hanging "apply-$1"
  touch "$close_marker"
  save_buffer_size_512 "apply-$1"
  after_hang "$1" "Save with the stream's close hanging" "closing the audio stream" dialog
}
case_1() { hang_on_save closed; }
case_2() { hang_on_save limit; }

# 3, 4. Opening a project closes the MIDI scanner's client (no MIDI node in either
# project), which hangs; left to run out, the project opens without MIDI.
hang_on_open() {
  write_projects
  rm -f "$close_marker" "$open_marker"
  start_hanging "open-$1"
  touch "$close_marker"
  open_other_project
  after_hang "$1" "Open with the MIDI close hanging" "closing MIDI inputs"
  if [ "$1" = limit ]; then
    session_log | grep -q "Loaded $work/other.patch" || fail "other.patch was not loaded after the server did not answer"
  fi
}
case_3() { hang_on_open closed; }
case_4() { hang_on_open limit; }

# 5, 6. The stream closes on Save; its reopen hangs in the client open.
hang_on_reopen() {
  write_projects
  rm -f "$close_marker" "$open_marker"
  start_hanging "reopen-$1"
  : >"$open_marker"
  save_buffer_size_512 "reopen-$1"
  after_hang "$1" "Save with the reopen hanging" "opening the audio device" dialog
}
case_5() { hang_on_reopen closed; }
case_6() { hang_on_reopen limit; }

# 7, 8. A restored MIDI In opens its JACK MIDI port; the input's client open hangs (the
# first two clients of its name, the scanners of the start and of the restore, go
# through).
hang_on_midi_open() {
  [ -n "${sequencer:-}" ] || {
    sequencer="braidwell-e2e-hang-seq-$$"
    start_midi_sequence "$sequencer" 88200 0 72 44100
  }
  write_projects "$sequencer:out"
  rm -f "$close_marker"
  printf 'RtMidi Input Client\n2\n' >"$open_marker"
  start_program "$out" env LD_PRELOAD="$hang_library" BRAIDWELL_HANG_JACK_CLOSE="$close_marker" \
    BRAIDWELL_HANG_JACK_OPEN="$open_marker" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
  window=$(wait_for_window "$pid") || fail "no window"
  after_hang "$1" "MIDI In opening its port" "opening a MIDI input"
  rm -f "$open_marker"
}
case_7() { hang_on_midi_open closed; }
case_8() { hang_on_midi_open limit; }

# 9. Settings, Audio API JACK: the dialog lists JACK's devices, whose client open hangs.
case_9() {
  write_projects
  rm -f "$close_marker" "$open_marker"
  start_hanging list
  : >"$open_marker"
  xdotool mousemove --window "$window" 20 17 click 1
  sleep 0.3
  xdotool mousemove --window "$window" 50 143 click 1
  settle settings-list 478 298 644 604
  xdotool mousemove --window "$window" 976 430 click 1  # Audio API (box y 417..443)
  sleep 0.4
  xdotool mousemove --window "$window" 976 534 click 1  # its fourth row, JACK
  after_hang closed "the device list of another API" "listing the audio devices"
}

# The cases to run, all by default (BRAIDWELL_HANG_CASES="1 3" runs those alone).
cases=${BRAIDWELL_HANG_CASES:-1 2 3 4 5 6 7 8 9}
for number in $cases; do
  "case_$number"
done
echo "$(wc -w <<<"$cases") passed, 0 failed"
