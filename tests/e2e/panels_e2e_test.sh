#!/usr/bin/env bash
# The panel tree in the real program: with a fresh HOME the window shows the default
# tree (frame lines in the theme's mg, the collapsed tabbed panel's three-dot grip);
# Ctrl+2 and Ctrl+1 switch layout slots and back to the same picture; the "+" of the
# canvas panel opens the add-panel popup, and its Canvas row adds a second canvas tab.
# Input goes through xdotool. Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS
# when it names a folder.
# Usage: panels_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"
export HOME="$work/home"
mkdir -p "$HOME"

open_window
xdotool mousemove --window "$window" 800 600

# Once the frame loop runs, the canvas in the middle is the theme background.
wait_for_background 800 600 first
# The default patch's "Added node" messages leave the status line within 3.5 s.
sleep 3.6
settle first

# Frame lines (1 unit on a pixel boundary: mg blended over bg; x 240 fills column 239):
# the sidebar's right edge and strip line, the canvas strip line, the collapsed panel's
# top and bottom. The grip: three 3 x 3 dots in fg around (920, 1150). Button 1 lit.
check first <<'EOF'
blend 239 600 mg bg
blend 120 64 mg bg
blend 900 64 mg bg
blend 700 1135 mg bg
blend 700 1165 mg bg
blend 120 1165 mg bg
is 600 600 bg
is 120 100 bg
is 700 1150 bg
is 912 1150 fg
is 920 1150 fg
is 928 1150 fg
is 916 1150 bg
is 686 1173 fg
EOF

# Ctrl+2: slot 2 with its button lit; Ctrl+1 brings the first picture back.
xdotool key --clearmodifiers ctrl+2
settle_checked slot2 <<'EOF'
is 716 1173 fg
not 686 1173 fg
EOF
xdotool key --clearmodifiers ctrl+1
settle back
same_picture first back || fail "Ctrl+1 did not bring back the first picture"

# The "+" of the canvas panel opens the popup at (1439, 64), 160 wide, 22 per row:
# Orca, Canvas, Timeline, Mixer.
xdotool mousemove --window "$window" 1587 50 click 1
xdotool mousemove --window "$window" 1200 600
settle popup
same_picture first popup && fail "the popup did not open"
check popup <<'EOF'
ink 1449 68 60 14 bg
ink 1449 90 60 14 bg
ink 1449 112 60 14 bg
ink 1449 134 60 14 bg
is 1449 160 bg
EOF
# Its Canvas row adds a second canvas tab, which becomes the active one (underlined).
xdotool mousemove --window "$window" 1500 97 click 1
xdotool mousemove --window "$window" 800 600
settle_checked twotabs <<'EOF'
near 450 62 fg
far 300 62 fg
EOF
# Slot 2 keeps its own tree; back in slot 1 both tabs are there.
xdotool key --clearmodifiers ctrl+2
settle slot2again
same_picture slot2 slot2again || fail "slot 2 changed"
xdotool key --clearmodifiers ctrl+1
settle twotabsback
same_picture twotabs twotabsback || fail "slot 1 lost its second canvas tab"

close_window
echo "1 passed, 0 failed"
