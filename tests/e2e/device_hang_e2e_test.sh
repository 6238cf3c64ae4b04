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
# server (its picture shown again meanwhile), and a close request ends the program within
# 5 s, with status 0 and the call named on its output. Twice the wait is left to run out:
# then the status line and the session log say the server does not answer, the title comes
# back, the frame loop and the engine go on (a node placed through the search is made),
# and the close still ends the program within 5 s.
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

# 1. The stream's close hangs on Save; the window is closed while it waits.
write_projects
rm -f "$close_marker" "$open_marker"
start_hanging apply
touch "$close_marker"
save_buffer_size_512 apply
wait_for_title "$waiting_title" "Save with the stream's close hanging"
closed_within_5s "Save with the stream's close hanging"
expect_call_left "closing the audio stream" closed

# 2. The same, the wait left to run out.
write_projects
rm -f "$close_marker"
start_hanging apply-out
touch "$close_marker"
save_buffer_size_512 apply-out
wait_for_title "$waiting_title" "Save with the stream's close hanging, left to wait"
wait_for_log 1 "Audio reconfigure failed: the sound server does not answer" 30 ||
  fail "the session log does not say the re-open failed for the server"
focus_window
xdotool key Escape  # the dialog
expect_program_goes_on "after Save"
expect_call_left "closing the audio stream" limit
discarded_within_5s "after Save, the server not answering"

# 3. Opening a project closes the MIDI scanner's client, which hangs; closed while it waits.
write_projects
rm -f "$close_marker"
start_hanging open
touch "$close_marker"
open_other_project
wait_for_title "$waiting_title" "Open with the MIDI close hanging"
closed_within_5s "Open with the MIDI close hanging"
expect_call_left "closing MIDI inputs" closed

# 4. The same, left to run out: the project opens without MIDI.
write_projects
rm -f "$close_marker"
start_hanging open-out
touch "$close_marker"
open_other_project
wait_for_title "$waiting_title" "Open with the MIDI close hanging, left to wait"
wait_for_log 1 "Loaded $work/other.patch" 30 || fail "other.patch was not loaded after the server did not answer"
expect_program_goes_on "after Open"
expect_call_left "closing MIDI inputs" limit
discarded_within_5s "after Open, the server not answering"

# 5. The stream closes on Save, its reopen hangs in the client open.
write_projects
rm -f "$close_marker" "$open_marker"
start_hanging reopen
: >"$open_marker"
save_buffer_size_512 reopen
wait_for_title "$waiting_title" "Save with the reopen hanging"
closed_within_5s "Save with the reopen hanging"
expect_call_left "opening the audio device" closed

# 6. A restored MIDI In opens its JACK MIDI port; the input's client open hangs (the first
# two clients of its name, the scanners of the start and of the restore, go through).
sequencer="braidwell-e2e-hang-seq-$$"
start_midi_sequence "$sequencer" 88200 0 72 44100
write_projects "$sequencer:out"
printf 'RtMidi Input Client\n2\n' >"$open_marker"
start_program "$out" env LD_PRELOAD="$hang_library" BRAIDWELL_HANG_JACK_CLOSE="$close_marker" \
  BRAIDWELL_HANG_JACK_OPEN="$open_marker" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
window=$(wait_for_window "$pid") || fail "no window"
wait_for_title "$waiting_title" "MIDI In opening its port"
closed_within_5s "MIDI In opening its port"
expect_call_left "opening a MIDI input" closed
rm -f "$open_marker"

# 7. Settings, Audio API JACK: the dialog lists JACK's devices, whose client open hangs.
write_projects
start_hanging list
: >"$open_marker"
xdotool mousemove --window "$window" 20 17 click 1
sleep 0.3
xdotool mousemove --window "$window" 50 143 click 1
settle settings-list 478 298 644 604
xdotool mousemove --window "$window" 976 430 click 1  # Audio API (box y 417..443)
sleep 0.4
xdotool mousemove --window "$window" 976 534 click 1  # its fourth row, JACK
wait_for_title "$waiting_title" "the device list of another API"
closed_within_5s "the device list of another API"
expect_call_left "listing the audio devices" closed
echo "7 passed, 0 failed"
