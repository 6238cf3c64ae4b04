#!/usr/bin/env bash
# The sidebar's search over the background file index in the real program, fresh HOME:
# a samples folder with 2,000 WAV names in twenty subfolders, three of them holding
# "kick", one a tone (440 Hz) deep below the others. Two spaces stop the transport,
# then "kick" typed in the Samples tab lists the three as the only hits, in name order,
# and a click on the first is heard through the preview. After a restart the same
# search lists them again, and the index's cache file is left as the first run wrote it
# (nothing changed, nothing written). Screenshots are copied as PNG into
# $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: sidebar_search_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"
export HOME="$work/home"
data="$HOME/.local/share/braidwell"
cache="$data/program/file_index_samples.bin"
for d in $(seq -w 1 20); do
  mkdir -p "$data/samples/kit$d"
  for f in $(seq -w 1 100); do : >"$data/samples/kit$d/loop_$f.wav"; done
done
rm "$data/samples/kit03/loop_050.wav" "$data/samples/kit15/loop_050.wav" "$data/samples/kit07/loop_050.wav"
: >"$data/samples/kit03/kick_01.wav"
: >"$data/samples/kit15/Kick_02.wav"
mkdir -p "$data/samples/kit07/deep"
PYTHONPATH="$(dirname "$0")" python3 -c '
import math, sys
from patch_file import write_float_wav
write_float_wav(sys.argv[1], 44100, [0.5 * math.sin(2 * math.pi * 440 * n / 44100) for n in range(4 * 44100)])
' "$data/samples/kit07/deep/kick_00_tone.wav"
[ "$(find "$data/samples" -name '*.wav' | wc -l)" -eq 2000 ] || fail "the fixture does not hold 2,000 WAV names"

# The sidebar: tabs at y 65..100, the search field's row 100..135, rows of 22 from 135.
top=65
rows=$((top + 70))

# Waits up to 20 s for a screenshot whose list rows 0 to 2 hold a name drawn in fg
# ("No results" and "Indexing..." are drawn in mg) and whose row 3 is empty; the caret
# blinks, so the picture never settles. NAME names the screenshot.
wait_for_three_hits() {
  python3 "$(dirname "$0")/wait_for_checks.py" "$window" "$work/$1.ppm" "$theme" 20 <<EOF2 ||
has 20 $((rows + 2)) 150 18 fg
has 20 $((rows + 24)) 150 18 fg
has 20 $((rows + 46)) 150 18 fg
all 6 $((rows + 67)) 170 20 bg
EOF2
    fail "'$1': the three hits are not listed"
  [ -n "${BRAIDWELL_E2E_SHOTS:-}" ] && convert "$work/$1.ppm" "$BRAIDWELL_E2E_SHOTS/$1.png"
  return 0
}

# One program start: the Samples tab, "kick" typed, the three hits listed. NAME names
# the screenshot.
search() {
  open_window
  wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
  park
  for _ in $(seq 1 120); do
    grep -q "first frame" "$out" 2>/dev/null && break
    sleep 0.5
  done
  xdotool mousemove --window "$window" 90 $((top + 17)) click 1
  # Space twice within 0.5 s: the transport stops, so only the preview sounds. The
  # spaces are typed while no field has the keyboard and are not the search's.
  focus_window
  xdotool key --delay 150 space space
  xdotool mousemove --window "$window" 100 $((top + 55)) click 1
  park
  focus_window
  xdotool type --delay 80 kick
  wait_for_three_hits "$1"
}

search first
# The first hit (the tone) clicked is heard through the preview.
xdotool mousemove --window "$window" 100 $((rows + 11)) click 1
park
expect_440 first-hit "after the first hit was clicked"
close_window_discarding
[ -s "$cache" ] || fail "the first run wrote no index cache"
written=$(stat -c %Y.%y "$cache")
search restarted
close_window_discarding
[ "$(stat -c %Y.%y "$cache")" = "$written" ] || fail "the unchanged index was written again"
echo "1 passed, 0 failed"
