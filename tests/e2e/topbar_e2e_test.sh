#!/usr/bin/env bash
# The top bar in the real program. In a 1600 x 1200 window PLAY (x 1548..1592) is lit
# in accent at start; Space lights PAUSE (x 1492..1536) instead, and a second Space
# more than half a second later lights PLAY again. A click on the menu button at
# (20, 17) opens the menu: a panel at x 8, y 35, 140 wide and six rows of 24 (down to
# y 179), with nothing changed right of it; Escape closes it. After an edit (a node
# added through the node search) a close request is withdrawn and shows the quit
# confirmation; its Discard button ends the program with status 0. With no zenity on
# the program's PATH, the menu's Save row opens the in-app "Save Project As" box:
# "first" and Enter write saves/first.patch in the data folder, and the bottom bar's
# project name changes from "Untitled". Screenshots are copied as PNG into
# $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: topbar_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"
export HOME="$work/home"
mkdir -p "$HOME" "$work/nobin"
data="$HOME/.local/share/braidwell"
# No file-dialog program on the program's PATH: Save uses the in-app box.
start_program "$out" env PATH="$work/nobin"
window=$(wait_for_window "$pid" Braidwell) || fail "no window titled Braidwell"
xdotool windowfocus "$window" 2>/dev/null
xdotool mousemove --window "$window" 800 500
for _ in $(seq 1 120); do
  grep -q "first frame" "$work/out.txt" 2>/dev/null && break
  sleep 0.5
done
settle start

play="1548 6 44 22"
pause="1492 6 44 22"
lit() {  # lit SHOT LIT_BOX DARK_BOX
  python3 "$checker" "$work/$1.ppm" "$theme" <<EOF2
has $2 accent
has $3 fg
EOF2
}
lit start "$play" "$pause" || fail "PLAY is not the lit transport button at start"

# Space: PAUSE; again after the double-press window: PLAY.
xdotool key --clearmodifiers space
settle paused
lit paused "$pause" "$play" || fail "Space did not pause the transport"
sleep 0.6
xdotool key --clearmodifiers space
settle playing
lit playing "$play" "$pause" || fail "a second Space 0.6 s later did not play again"

# The menu: six rows at x 8, y 35, 140 wide.
xdotool mousemove --window "$window" 20 17 click 1
xdotool mousemove --window "$window" 800 500
expect_changed_box menu start 8 35 141 145 "the menu did not open"
settle menu
same_box start menu 8 35 141 145 && fail "the menu did not open"
same_box start menu 152 40 80 200 || fail "the menu drew right of x 148"
same_box start menu 8 185 141 40 || fail "the menu drew below its sixth row"
check menu <<'EOF2' || fail "screenshot 'menu': the menu panel is not at x 8, y 35, 140 x 144"
has 7 45 3 120 fg
has 146 45 3 120 fg
has 20 43 40 12 fg
has 20 163 40 12 fg
EOF2
xdotool key --clearmodifiers Escape
expect_same_box closed start 0 0 300 240 "Escape did not close the menu"
settle closed
same_box start closed 0 0 300 240 || fail "Escape did not close the menu"

# One edit, then a close request: the confirmation asks, Discard quits.
xdotool mousemove --window "$window" 800 500 click --repeat 2 --delay 120 1
settle opened
xdotool type --delay 80 SIMP
xdotool key Return
settle added

# Menu, Save (the third row): the in-app box; "first" and Enter save the project.
xdotool mousemove --window "$window" 20 17 click 1
sleep 0.3
xdotool mousemove --window "$window" 50 95 click 1
xdotool mousemove --window "$window" 800 500
expect_changed_box box added 600 525 400 150 "Save did not open the Save Project As box"
settle box 600 615 400 55  # the buttons' row: the name field's caret blinks
same_box added box 600 525 400 150 && fail "Save did not open the Save Project As box"
focus_window
xdotool type --delay 80 first
sleep 0.3
xdotool key Return
for _ in $(seq 1 40); do
  [ -s "$data/saves/first.patch" ] && break
  sleep 0.25
done
[ -s "$data/saves/first.patch" ] || fail "Save Project As wrote no saves/first.patch"
grep -q '"WaveformOsc"' "$data/saves/first.patch" || fail "saves/first.patch holds no WaveformOsc"
expect_changed_box saved added 0 1166 300 34 "the bottom bar still shows the old project name"
settle saved
same_box added saved 0 1166 300 34 && fail "the bottom bar still shows the old project name"

# One more edit, then a close request: the confirmation asks, Discard quits.
xdotool mousemove --window "$window" 800 700 click --repeat 2 --delay 120 1
settle opened2
xdotool type --delay 80 SIMP
xdotool key Return
wait_for_log 2 "Added WaveformOsc" || fail "the session log does not say a second SIMP Osc was added"
settle added2
"$send_wm_delete" "$window" >/dev/null
expect_changed_box asking added2 620 545 360 110 "no confirmation box after the close request"
settle asking
kill -0 "$pid" 2>/dev/null || fail "the close request ended the program despite the unsaved edit"
# The 360 x 110 box centred: (620, 545); Discard at box x + 190, y + 67.
same_box added2 asking 620 545 360 110 && fail "no confirmation box after the close request"
xdotool mousemove --window "$window" $((620 + 190 + 35)) $((545 + 67 + 14)) click 1
wait_for_exit "$pid" 300
status=$?
pid=""
[ "$status" -ne 124 ] || fail "Discard did not end the program within 30 s"
[ "$status" -eq 0 ] || fail "exit status $status after Discard"
echo "1 passed, 0 failed"
