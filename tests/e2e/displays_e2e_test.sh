#!/usr/bin/env bash
# Node displays in the real program. A project restored through the session record holds
# two Karplus Strings and an LFO: the first string's exciter is a fixture WAV, so its
# display shows peak columns and the file's name; a drag from its bottom quarter onto the
# second string gives that one the same sample, name and picture. The LFO's display moves
# between two screenshots 0.3 s apart while the rest of the canvas stays. An ADSR 2 placed
# through the node search follows a drag of its peak point 40 px right (the value its
# Attack field shows under the pointer changes) and Ctrl+Z brings the first picture back. Screenshots are copied as PNG into
# $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: displays_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"

export HOME="$work/home"

python3 - "$work" "$(dirname "$0")" <<'PY' || fail "the project could not be written"
import json, math, os, sys
work = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from patch_file import node, write_float_wav, write_session_project
pluck = os.path.join(work, "pluck.wav")
write_float_wav(pluck, 44100, [math.exp(-k / 6000) * math.sin(2 * math.pi * 220 * k / 44100) for k in range(44100)])
# The path is saved as the whole fixed buffer with its used length.
sampled = {"sample_path": pluck + "\0" * (256 - len(pluck)), "sample_path_len": len(pluck)}
nodes = [node(1, "KarplusString", sampled), node(2, "KarplusString"), node(3, "LFO")]
write_session_project(work, "strings", nodes, [])
path = os.path.join(work, "strings.patch")
project = json.load(open(path))
places = {1: (5, 5), 2: (5, 20), 3: (25, 5)}
project["layout_data"] = [{"node_id": i, "position": {"x": x, "y": y}} for i, (x, y) in places.items()]
json.dump(project, open(path, "w"))
PY

# The restored view centres the nodes: the first string's body starts at pixel (801, 491)
# at zoom 2 (20 pixels a grid unit), so its display covers 801..1041 by 491..561 (the
# bottom quarter below 543); the second string's lies 300 pixels lower, the LFO's (7 x
# 2.5) 400 pixels further right.

# Waits until the canvas left of the LFO (which never stops moving) settles into a
# screenshot named $1.
settle_still() {
  sleep 0.3
  shot "$1"
  for _ in $(seq 1 40); do
    cp "$work/$1.ppm" "$work/$1.prev.ppm"
    sleep 0.3
    shot "$1"
    same_box "$1" "$1.prev" 250 80 940 1050 && return 0
  done
  fail "the picture did not settle after '$1'"
}

open_restored_project KarplusString
park
sleep 2  # the sample loads
settle_still restored
check restored <<'EOF2'
has 810 500 220 50 accent
all 815 800 210 30 bg
has 810 545 220 14 mg
EOF2

# The LFO runs: its display changes, the rest of the canvas does not.
shot lfo_a
sleep 0.3
shot lfo_b
same_box lfo_a lfo_b 1201 491 140 50 && fail "the LFO's display did not move"
same_box lfo_a lfo_b 250 80 940 1050 || fail "the canvas left of the LFO changed"
same_box lfo_a lfo_b 1190 80 170 400 || fail "the canvas above the LFO changed"
same_box lfo_a lfo_b 1190 560 170 570 || fail "the canvas below the LFO changed"
same_box lfo_a lfo_b 1360 80 230 1050 || fail "the canvas right of the LFO changed"

# The first string's sample dragged onto the second.
drag 921 553 921 830
park
sleep 2
settle_still dropped
convert "$work/dropped.ppm" -crop 240x70+801+491 +repage "$work/first.ppm"
convert "$work/dropped.ppm" -crop 240x70+801+791 +repage "$work/second.ppm"
cmp -s "$work/first.ppm" "$work/second.ppm" || fail "the second string does not show the same sample"

# An ADSR 2 through the search, its peak point dragged right, and the drag undone.
xdotool mousemove --window "$window" 400 250 click --repeat 2 --delay 120 1
settle_still search
focus_window
xdotool type --delay 80 "ADSR 2"
settle_still typed
xdotool key Return
wait_for_log 1 "Added ADSR2" || fail "the session log does not say 'Added ADSR2'"
park
# The node is drawn a frame after the log line, and on a loaded machine that frame can
# come later than two screenshots that agree: its envelope's line is awaited first.
expect_checks adsr_shown <<'EOF2'
has 407 254 154 44 accent
EOF2
settle_still adsr
# Its body starts at pixel (404, 251); the envelope's inner area at (407, 254), 154 x 44,
# with the peak point at (438, 254) for the default attack; the Attack field below it
# covers 404..424 by 301..321. Too narrow for its caption and value side by side, it shows
# "A" at rest and its value while the pointer is over it.
xdotool mousemove --window "$window" 414 311
expect_changed_box attack_before adsr 400 301 28 20 "the Attack field shows no value under the pointer"
settle_still attack_before
park
captured_drag 438 254 10 0 4
park
settle_still dragged
same_box adsr dragged 407 254 154 44 && fail "the envelope did not follow the drag"
xdotool mousemove --window "$window" 414 311
expect_changed_box attack_after dragged 400 301 28 20 "the Attack field shows no value under the pointer"
settle_still attack_after
same_box attack_before attack_after 400 301 28 20 && fail "the Attack field did not change"
park
xdotool key --clearmodifiers ctrl+z
park
expect_same_box undone adsr 380 200 220 150 "Ctrl+Z did not bring the first picture back"

close_window_discarding
echo "1 passed, 0 failed"
