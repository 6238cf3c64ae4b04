#!/usr/bin/env bash
# The default patch on the canvas of the real program. Its two nodes are hidden: with a
# fresh HOME whose settings turn show_hidden_nodes on, the canvas shows the Mixer Tap at
# grid (5, 5) and the Audio Out at (13, 5), each with its body outline and title band,
# their port dots in the theme's audio colour, the cable between them and their
# drop-downs; the Tap's bus list opens, scrolls and chooses, and the choice is undone
# by Ctrl+Z and redone by Ctrl+Y with the pointer over the canvas; with default
# settings the canvas stays empty. Screenshots are copied as PNG into
# $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: canvas_nodes_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"

# Moves the pointer and waits until the picture settles into a screenshot named $3.
hover_and_shoot() {
  xdotool mousemove --window "$window" "$1" "$2"
  settle "$3"
}

# Starts the program with HOME=$work/$1 and waits until its frames settle into a
# screenshot named $1; the pointer rests away from the nodes (no tooltip, no preset button).
start_and_shoot() {
  export HOME="$work/$1"
  mkdir -p "$HOME"
  open_window
  xdotool mousemove --window "$window" 1300 900
  wait_for_background 1300 900 "$1"
}

# The canvas content starts at (241, 64) in the default tree of a 1600 x 1200 window;
# at the default zoom of 2 a world point (x, y) is the pixel (241 + 2x, 64 + 2y).
# Mixer Tap (5 x 2): body from world (44.5, 34.5), 61 x 41 with its band; title band 44.5..105.5
# by 34.5..45; its output at (105, 60). Audio Out: 80 world units further right, its
# input at (125, 60). The cable runs level between them at y 60.
show_hidden_nodes "$work/shown"
start_and_shoot shown
check shown <<'EOF2'
near 451 184 port_audio
near 491 184 port_audio
has 466 182 10 5 port_audio
near 337 144 fg
near 497 144 fg
has 327 170 6 30 fg
has 487 170 6 30 fg
all 334 158 6 6 bg
has 360 136 80 16 bg
has 344 167 94 4 fg
has 354 172 30 16 fg
has 382 172 6 16 fg
all 345 220 90 140 bg
EOF2

# Over the Tap's output dot: its tooltip, name in fg and "Audio" and the buffer line in mg
# below it, from world (114, 69) on.
hover_and_shoot 451 184 tooltip
same_picture shown tooltip && fail "no tooltip over the port"
check tooltip <<'EOF2'
has 465 200 60 12 fg
has 465 215 120 35 mg
EOF2
# Over the right end of the Tap's title band: the preset button, three fg dots on a bg
# square centred at world (100.25, 39.75), 2.4 world units between the dots.
hover_and_shoot 441 144 preset
check preset <<'EOF2'
near 439 143 bg
has 440 142 3 3 fg
has 445 142 3 3 fg
EOF2

# The Tap's drop-down box: world (51.5, 51.5), 47 x 17, pixels (344, 167) to (438, 201).
# Its look before any choice, with the pointer over it, is kept to compare undo with.
box="344 167 94 34"
hover_and_shoot 391 184 master
# The Tap's bus drop-down (17 buses): a click on the box opens its list under it, five
# rows of 34 pixels from y 201 starting at "Master", with a scroll bar at x 433 (an mg
# track from y 204, 164 high; an fg thumb 48 high at its top). One wheel step scrolls one
# row (the thumb moves down by 9.6 pixels); a click on the first row, now "Bus 1", closes
# the list and the box shows the shorter name.
hover_and_shoot 300 400 rest
xdotool mousemove --window "$window" 400 184 click 1
hover_and_shoot 400 184 open
check open <<'EOF2'
has 354 210 30 16 fg
has 354 244 30 16 fg
has 354 346 30 16 fg
has 344 365 94 8 fg
near 433 210 fg
near 433 245 fg
near 433 330 mg
EOF2
xdotool click --window "$window" 5
hover_and_shoot 400 186 scrolled
same_picture open scrolled && fail "the wheel did not scroll the list"
check scrolled <<'EOF2'
near 433 208 mg
near 433 255 fg
EOF2
xdotool mousemove --window "$window" 400 218 click 1
hover_and_shoot 300 400 chosen
check chosen <<'EOF2'
has 354 172 30 16 fg
all 381 172 8 16 bg
all 345 220 90 140 bg
EOF2
# The choice is one undo step. The pointer stays over the canvas, so Ctrl+Z and Ctrl+Y
# are the canvas's.
hover_and_shoot 391 184 bus1
same_box master bus1 $box && fail "choosing Bus 1 left the drop-down's box as it was"
xdotool key --clearmodifiers ctrl+z
# shellcheck disable=SC2086
expect_same_box undone master $box "Ctrl+Z did not bring back Master"
hover_and_shoot 391 184 undone
xdotool key --clearmodifiers ctrl+y
# shellcheck disable=SC2086
expect_same_box redone bus1 $box "Ctrl+Y did not bring back Bus 1"
hover_and_shoot 391 184 redone
close_window_discarding

start_and_shoot hidden
check hidden <<'EOF2'
all 300 120 300 120 bg
EOF2
close_window
echo "1 passed, 0 failed"
