#!/usr/bin/env bash
# A closed window ends the program even when closing its JACK clients never returns (as
# libjack's close has been seen to do on a loaded machine). libjack's client close is
# replaced, through LD_PRELOAD, by one that hangs once a marker file exists; with the
# stream running and the first frame drawn, the marker is made and the window closed half
# a second later. The program must end within 15 s with status 0, its load report, the
# warning that the close was left behind, and "=== Session ended ===" as the session
# log's last line.
# The same stand-in, with the marker made before the start, hangs the audio device probe:
# a window closed while the probe waits ends the program at once; left alone, the program
# says after 20 s that the device did not answer and starts itself again, once; when the
# probe hangs again it goes on without sound (a node placed through the search is made),
# and ends when its window is closed. A probe that hangs only the first time is survived:
# the second start plays through the device.
# Usage: exit_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR HANG_LIBRARY
set -u
hang_library=$4
source "$(dirname "$0")/lib.sh"
e2e_script "$@"

export HOME="$work/home"
marker="$work/hang-jack-close"
# Starts the program on a fresh HOME with the stand-in preloaded (a sanitizer runtime
# would refuse to come after it in the preload list) and waits for its window.
start_with_stand_in() {
  rm -rf "$HOME" && mkdir -p "$HOME"
  start_program "$out" env LD_PRELOAD="$hang_library" BRAIDWELL_HANG_JACK_CLOSE="$marker" \
    BRAIDWELL_HANG_JACK_CLOSE_ONCE="$work/hang-once" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
  window=$(wait_for_window "$pid") || fail "no window"
}
# Waits up to 90 s for "first frame" on the program's output.
wait_for_first_frame() {
  for _ in $(seq 1 900); do
    grep -q "first frame" "$out" && return 0
    sleep 0.1
  done
  return 1
}
# Asks the window to close; fails unless the program ends with status 0 within $1 s.
close_within() {
  local closed_at=$SECONDS status
  close_and_wait "$window" "$pid"
  status=$?
  elapsed=$((SECONDS - closed_at))
  [ "$status" -ne 124 ] || fail "still running 30 s after the close request ($2)"
  pid=""
  [ "$status" -eq 0 ] || fail "exit status $status ($2)"
  [ "$elapsed" -le "$1" ] || fail "the program took $elapsed s to end ($2)"
}

# The close at exit hangs.
start_with_stand_in
wait_for_ports 2 || fail "the program's audio stream did not start"
wait_for_first_frame || fail "no first frame"
touch "$marker"
sleep 0.5
close_within 15 "the close left behind"
grep -q "closing the audio device did not finish within 3 s; the program ends without it" "$out" ||
  fail "no word of the audio device's close being left behind"
grep -q "SPIKE REPORT" "$out" || fail "no load report"
last=$(session_log | tail -n 1)
[ "$last" = "=== Session ended ===" ] || fail "the session log ends with '$last'"
session_log | grep -q "Closing the audio device did not finish within 3 s" || fail "the session log does not say so"
echo "closed in $elapsed s with the close left behind"

# The probe hangs; the window is closed while it waits.
start_with_stand_in
sleep 2
close_within 10 "a close during the probe"
grep -q "the window was closed while the audio device was being opened" "$out" || fail "no word of the close"
echo "closed during a hung device probe in $elapsed s"

# The probe hangs at both starts; the program goes on without the device.
start_with_stand_in
wait_for_first_frame || fail "no first frame after the device did not answer"
grep -q "the audio device did not answer within 20 s; the program starts again" "$out" ||
  fail "no word of the program starting again"
grep -q "the audio device did not answer within 20 s; the program runs without sound" "$out" ||
  fail "no word of the device not answering"
wait_for_log 1 "The audio device did not answer within 20 s: no sound" || fail "the session log does not say so"
window=$(wait_for_window "$pid") || fail "no window after the start again"
focus_window
place 441 464 SIMP WaveformOsc
closed_at=$SECONDS
close_window_discarding  # the placed node is an unsaved change
elapsed=$((SECONDS - closed_at))
[ "$elapsed" -le 25 ] || fail "the program took $elapsed s to end without the device"
last=$(session_log | tail -n 1)
[ "$last" = "=== Session ended ===" ] || fail "the session log ends with '$last' (no device)"
echo "ran without the device and closed in $elapsed s"

# The probe hangs at the first start only; the second start plays through the device.
rm -f "$marker"
touch "$work/hang-once"
start_with_stand_in
wait_for_ports 2 || fail "the program's audio stream did not start after it started again"
wait_for_first_frame || fail "no first frame after the start again"
grep -q "the audio device did not answer within 20 s; the program starts again" "$out" ||
  fail "the program did not say it starts again"
! grep -q "the program runs without sound" "$out" || fail "the second start went on without the device"
[ ! -e "$work/hang-once" ] || fail "the probe never reached the hanging close"
close_within 15 "after the start again"
echo "started again after a hung probe and played; 4 passed, 0 failed"
