#!/usr/bin/env bash
# The program end to end: with a fresh HOME, a display and the JACK dummy server it
# starts, shows its window, plays through JACK, fills the data folder and draws the
# theme background. A SIMP Osc placed and saved as "duo" is then saved twice more under
# its name (the menu's Save, then Save in the quit confirmation, which shuts the program
# down cleanly); each time the session record and the log name the real file, and the
# next start restores it and closes without asking. The untouched default patch and a
# click on the empty canvas write no snapshot; one edit writes one. Without any audio device it fails after its five attempts.
# Usage: program_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
program=$1
send_wm_delete=$2
source_dir=$3
work=$(mktemp -d)
out="$work/out.txt"
source "$(dirname "$0")/lib.sh"
e2e_init

# Every wait below is for an event (a window, a port, a pixel, an exit) with a bound sized
# for a loaded 2-core machine and a sanitizer build, which starts, draws and exits several
# times slower than a plain one; the figures are printed.
export HOME="$work/home"
mkdir -p "$HOME"
data="$HOME/.local/share/braidwell"
export BRAIDWELL_ZENITY_FILE="$data/saves/duo"  # what the Save As file chooser answers

started=$SECONDS
start_program "$out"
window=$(wait_for_window "$pid") || fail "no window titled Braidwell within 120 s (or the program exited)"
echo "window after $((SECONDS - started)) s"

size=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$size" = "1600x1200" ] || fail "window is $size, not 1600x1200"

# The audio device opens after the window.
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
echo "audio ports after $((SECONDS - started)) s"

for folder in saves logs autosaves program themes orca samples/loops; do
  [ -d "$data/$folder" ] || fail "data folder lacks $folder"
done
[ -f "$data/themes/ochre.json" ] || fail "starter themes were not unpacked"

# Once the frame loop runs, the picture is the theme background (ochre).
expected=$(python3 -c "import json,sys; print(' '.join(map(str, json.load(open(sys.argv[1]))['bg'])))" \
  "$source_dir/data/themes/ochre.json")
actual=""
for _ in $(seq 1 240); do
  sleep 0.5
  kill -0 "$pid" 2>/dev/null || fail "the program is gone"
  import -window "$window" "$work/shot.png" 2>/dev/null || continue
  actual=$(convert "$work/shot.png" -crop 1x1+800+600 -depth 8 txt:- | sed -n '2s/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p')
  [ "$actual" = "$expected" ] && break
done
[ "$actual" = "$expected" ] || fail "centre pixel is ($actual) after 120 s, the theme background is ($expected)"
echo "theme background after $((SECONDS - started)) s"
sleep 5  # let the frame loop run for the pacing figure

# A named project saved again: the save replaces the project path it is handed, and the
# session record and the log line must still name the file.
duo="$data/saves/duo.patch"
add_simp() {  # add_simp X Y COUNT: a SIMP Osc through the node search; the COUNTth in the log
  xdotool mousemove --window "$window" "$1" "$2" click --repeat 2 --delay 120 1
  sleep 1
  xdotool type --delay 80 SIMP
  sleep 0.5
  xdotool key Return
  for _ in $(seq 1 120); do
    [ "$(session_log | grep -c 'Added WaveformOsc')" -ge "$3" ] && return 0
    sleep 0.5
  done
  fail "the node search added no SIMP Osc (number $3)"
}
menu_save() {  # the menu, then its Save row
  xdotool mousemove --window "$window" 20 17 click 1
  sleep 1
  xdotool mousemove --window "$window" 50 95 click 1
  xdotool mousemove --window "$window" 800 500
}
oscillators_in_duo() {  # the number of SIMP Osc nodes saves/duo.patch holds
  python3 -c "import json,sys; print(sum(n['node_type'] == 'WaveformOsc' for n in json.load(open(sys.argv[1]))['graph_data']['nodes']))" "$duo"
}
# saved_as_duo COUNT: the log holds COUNT "Saved <duo>" lines, and the session record
# names the file's real path as both its file and its project path.
saved_as_duo() {
  for _ in $(seq 1 120); do
    [ "$(session_log | grep -cF "Saved $duo")" -ge "$1" ] && break
    sleep 0.5
  done
  [ "$(session_log | grep -cF "Saved $duo")" -ge "$1" ] ||
    { session_log | grep -a 'Saved' | cat -v; fail "the log lacks its Saved line number $1 naming $duo"; }
  sleep 2.5  # an autosave would follow a second after the save's clicks
  expect_session "$duo" "$duo" "save $1"
}

# The untouched default patch is the baseline: no snapshot, no session record naming a
# file, neither after the start nor after a click on the empty canvas (the ORCA demo
# runs all the while and changes the project text by itself).
expect_snapshots 0 "start"
expect_session null null "start"
xdotool mousemove --window "$window" 1300 1000 click 1
sleep 2.5
expect_snapshots 0 "a click on the empty canvas"
expect_session null null "a click on the empty canvas"

add_simp 800 500 1
# One edit, one snapshot: none for the search's clicks and typing before it.
wait_for_snapshots 1 || fail "no snapshot after the SIMP Osc was added"
sleep 2.5
expect_snapshots 1 "one edit"
menu_save  # untitled: the file chooser (the stub answers the path)
[ -s "$duo" ] || sleep 5
[ -s "$duo" ] || fail "Save As wrote no saves/duo.patch"
saved_as_duo 1
expect_snapshots 1 "Save As"
add_simp 800 700 2
menu_save  # named: saved under its name
saved_as_duo 2
[ "$(oscillators_in_duo)" = 2 ] || fail "saves/duo.patch holds $(oscillators_in_duo) SIMP Oscs, not 2"
add_simp 500 700 3

closing=$SECONDS
# The close request after an edit: the quit confirmation (360 x 110, centred) asks; its
# Save button (box x + 90, y + 67, 70 x 28) saves under the name and quits.
# The ASan build took 12 to 20 s to exit on a machine loaded 25 to 42 deep (the leak
# check scans the whole heap): it has 90 s. The confirmation opens in the frame that
# takes the request, so the click right after it is the confirmation's.
"$send_wm_delete" "$window" >/dev/null
xdotool mousemove --window "$window" $((620 + 90 + 35)) $((545 + 67 + 14)) click 1
wait_for_exit "$pid" 900
status=$?
[ "$status" -ne 124 ] || fail "the program did not exit within 90 s of Save in the quit confirmation"
# In an ASan build the leak check at exit stops every thread through a tracer of its own,
# which itself crashed once in six runs on a machine loaded 35 deep ("LeakSanitizer has
# encountered a fatal error", no report about the program). That alone runs the whole test
# once more; any report from the sanitizers fails it.
if [ "$status" -ne 0 ] && [ -z "${BRAIDWELL_E2E_REPEATED:-}" ] &&
   grep -q 'LeakSanitizer has encountered a fatal error' "$out" &&
   ! grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer: detected)|runtime error:' "$out"; then
  echo "note: the leak checker's own tracer failed at exit; running the test once more"
  e2e_cleanup
  trap - EXIT
  BRAIDWELL_E2E_REPEATED=1 exec "$0" "$program" "$send_wm_delete" "$source_dir"
fi
[ "$status" -eq 0 ] || fail "exit status $status"
echo "exited $((SECONDS - closing)) s after the close request"
grep -q '\[SPIKE REPORT\]' "$work/out.txt" || fail "no [SPIKE REPORT] on the error stream"
log=$(ls "$data"/logs/session_*.log | head -n 1)
[ "$(tail -n 1 "$log")" = "=== Session ended ===" ] || fail "the session log does not end with its closing line"
saved_as_duo 3
[ "$(oscillators_in_duo)" = 3 ] || fail "after Save in the quit confirmation saves/duo.patch holds $(oscillators_in_duo) SIMP Oscs, not 3"

# Frame pacing: at most 60 frames per second, and no stall. The lower bound is generous (a loaded machine,
# software OpenGL, other tests beside it), and lower still in a sanitizer build
# (BRAIDWELL_E2E_MIN_FPS, set by the test's definition), which draws each frame several
# times slower; the figure is printed.
rate=$(sed -n 's/^info: frame rate: \([0-9.]*\) frames per second.*/\1/p' "$work/out.txt")
min=${BRAIDWELL_E2E_MIN_FPS:-5}
echo "frame rate: $rate frames per second (at least $min expected)"
python3 -c "import sys; r=float(sys.argv[1]); sys.exit(0 if float(sys.argv[2]) <= r <= 66 else 1)" "$rate" "$min" \
  || fail "frame rate $rate outside $min..66"

# The next start opens the saved project again.
out="$work/out2.txt"
start_program "$out"
window=$(wait_for_window "$pid") || fail "no window at the second start"
for _ in $(seq 1 240); do
  session_log | grep -q "Restored last session" && break
  sleep 0.5
done
session_log | grep -q "Restored last session" || fail "the second start restored nothing"
# Saved and reopened with nothing changed: the window closes without asking, and the
# session record still names the saved file.
settled=$(snapshot_names | wc -l)
sleep 3
close_window
expect_snapshots "$settled" "the saved project reopened and closed"
expect_session "$duo" "$duo" "the saved project reopened and closed"
out="$work/out.txt"

# Without any audio device: five attempts, their lines, exit status 1.
JACK_DEFAULT_SERVER=braidwell-no-such-server timeout -k 10 120 "$program" >"$work/noaudio.txt" 2>&1
status=$?
[ "$status" -ne 124 ] || { cat "$work/noaudio.txt"; fail "still trying audio devices after 120 s"; }
[ "$status" -eq 1 ] || { cat "$work/noaudio.txt"; fail "exit status $status without audio, expected 1"; }
for line in "Audio: duplex stereo failed, trying mono input..." \
            "Audio: duplex mono failed, trying output-only with saved settings..." \
            "Output-only with saved settings failed, trying duplex defaults..." \
            "Duplex audio failed, trying output-only defaults..." \
            "error: AudioInitFailed"; do
  grep -qF "$line" "$work/noaudio.txt" || { cat "$work/noaudio.txt"; fail "missing line: $line"; }
done
echo "1 passed, 0 failed"
