#!/usr/bin/env bash
# Selecting and dragging on the canvas of the real program, with a fresh HOME whose
# settings show the default patch's hidden nodes (the Mixer Tap at grid (5, 5), the
# Audio Out at (13, 5)): dragging the Audio Out by its title 100 pixels right moves it
# 50 world units and Ctrl+Z puts it back; the same drag 200 pixels with Alt held leaves
# it in place and drags a copy, which one Ctrl+Z removes; a rubber band over both
# outlines both in the accent colour; one wheel step towards the screen zooms to 2.5
# about the pointer.
# Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: canvas_select_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"

export HOME="$work/home"
show_hidden_nodes "$HOME"
open_window
# The audio device opens after the window, and the frame loop waits for it: input given
# meanwhile arrives in one frame, a drag's moves and release together.
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
xdotool mousemove --window "$window" 1300 900
wait_for_background 1300 900 start
# The canvas content starts at (241, 64); at zoom 2 a world point (x, y) is the pixel
# (241 + 2x, 64 + 2y). Title bands: the Tap's from world x 44.5 to 105.5, the Audio
# Out's from 124.5 to 185.5, both from y 34.5 to 45 (pixels y 133 to 154).
check start <<'EOF2'
has 500 138 80 12 fg
all 620 120 90 30 bg
EOF2

# The Audio Out by its title (world (140, 40)), 100 pixels right: 50 world units. It is
# selected now, its frame in the accent colour.
drag 521 144 621 144
xdotool mousemove --window "$window" 1300 900
settle_checked moved <<'EOF2'
all 500 138 60 12 bg
has 610 138 100 12 accent
EOF2
# A click on empty canvas clears the selection; Ctrl+Z then brings the picture back.
xdotool click 1
sleep 0.3
focus_window
xdotool key --clearmodifiers ctrl+z
expect_same_box undone start 241 64 800 400 "Ctrl+Z did not bring the Audio Out back"
settle undone

# Alt held through a drag of the Audio Out 200 pixels right: a copy follows the mouse
# (selected, in accent) while the original stays where it was (in fg); one Ctrl+Z takes
# the copy and its move away.
xdotool mousemove --window "$window" 521 144
sleep 0.2
xdotool keydown alt
drag 521 144 721 144
xdotool keyup alt
xdotool mousemove --window "$window" 1300 900
settle_checked duplicated <<'EOF2'
has 500 138 80 12 fg
has 710 138 100 12 accent
EOF2
xdotool click 1
sleep 0.3
xdotool key --clearmodifiers ctrl+z
expect_same_box duplicate_undone start 241 64 800 400 "one Ctrl+Z did not take the copy away"
settle duplicate_undone
same_box start duplicate_undone 241 64 800 400 || fail "one Ctrl+Z did not take the copy away"

# A rubber band from empty canvas over both bodies: both outlined (title bands in accent).
drag 300 110 700 330
xdotool mousemove --window "$window" 1300 900
settle_checked banded <<'EOF2'
has 340 136 100 12 accent
has 500 138 80 12 accent
EOF2

# One wheel step away from the user over the Tap's output port (world (105, 60)): zoom
# 2.5 about the pointer (offset (-21, -12)), so the port stays under it, the Audio Out's
# input (world (125, 60)) moves from pixel x 491 to 241 + (125 - 21) x 2.5 = 501, and its
# title band now reaches pixel x 652 between y 120 and 146.
# A click on empty canvas first clears the selection.
xdotool mousemove --window "$window" 1300 900 click 1
sleep 0.3
xdotool mousemove --window "$window" 451 184
sleep 0.3
xdotool click 4
xdotool mousemove --window "$window" 1300 900
settle_checked zoomed <<'EOF2'
near 451 184 port_audio
near 501 184 port_audio
has 620 125 25 15 fg
EOF2

close_window_discarding
echo "1 passed, 0 failed"
