#!/usr/bin/env bash
# The widget toolkit in a real window (tools/widget_gallery: the program's renderer and
# input layer, one of each widget), driven with xdotool: the knob dragged 20 px up
# with the cursor locked, "abc" typed into the text field, a right click opening the
# context menu, and the "Open..." button running the real zenity file dialog, answered
# by typing a path. The gallery prints every value that changes; screenshots show the
# knob's longer value arc, "abc" and the open menu. Screenshots are copied as PNG into
# $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: widget_gallery_e2e_test.sh GALLERY SEND_WM_DELETE SOURCE_DIR
set -u
gallery=$1
send_wm_delete=$2
source_dir=$3
theme="$source_dir/data/themes/ochre.json"
program=$gallery
source "$(dirname "$0")/lib.sh"

work=$(mktemp -d)
out="$work/out.txt"
e2e_init --real-dialogs --display-only
# The file dialog keeps its recent-files list under HOME.
export HOME="$work/home"
mkdir -p "$HOME" "$work/projects"
touch "$work/projects/song.patch"

open_window "Widget gallery"
grep -q '^ready: dialogs available$' "$out" || fail "zenity is not available to the gallery"

# Waits up to 20 s (a loaded machine) for a line of the gallery's output.
expect_line() {
  for _ in $(seq 1 200); do
    grep -qxF "$1" "$work/out.txt" && return 0
    sleep 0.1
  done
  fail "the gallery never printed '$1'"
}

sleep 1
shot first || fail "no screenshot"
# At 0.5 the knob's value arc ends straight up: a point right of the top is background.
check first <<'EOF'
is 85 86 bg
is 150 40 bg
EOF

# The knob at (80, 100): press, 20 px up while the cursor is locked, release. 160 px
# cover the whole range, so the value goes from 0.5 to 0.625.
xdotool mousemove --window "$window" 80 100
sleep 0.2
xdotool mousedown 1
sleep 0.2
xdotool mousemove_relative -- 0 -20
sleep 0.2
xdotool mouseup 1
expect_line "knob: 0.625"
# The frame that sees the release unlocks the cursor; a move reaching the same frame would
# still count as drag (a frame is up to 100 ms on a loaded machine).
sleep 0.5

# The text field: a click gives it the keyboard, then "abc". Without a window manager
# the X focus can leave the window; keys go where it is, so it is put back first.
focus_window
xdotool mousemove --window "$window" 150 485 click 1
sleep 0.2
xdotool type --delay 60 abc
expect_line "text: abc"

# A right click opens the context menu at the pointer.
xdotool mousemove --window "$window" 600 300 click 3
expect_line "menu: open"
sleep 0.3
shot widgets || fail "no screenshot"
# The value arc now passes the point right of the top; "abc" in fg where the
# placeholder was mg; the menu's first row at (610, 304).
check widgets <<'EOF'
near 85 86 fg
ink 66 476 30 20 mg
ink 610 306 60 18 bg
EOF

# Escape closes the menu; "Open..." runs zenity's file selection, answered with a path.
xdotool key --window "$window" Escape
expect_line "menu: closed"
xdotool mousemove --window "$window" 85 183 click 1
expect_line "dialog: requested"
dialog=""
for _ in $(seq 1 300); do
  dialog=$(xdotool search --name '^Open Project$' 2>/dev/null | head -n 1)
  [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] || fail "no 'Open Project' dialog within 30 s"
sleep 1
xdotool windowfocus "$dialog" 2>/dev/null
sleep 0.3
xdotool key --window "$dialog" ctrl+l
sleep 0.3
xdotool type --delay 30 "$work/projects/song.patch"
sleep 0.3
xdotool key Return
expect_line "dialog: $work/projects/song.patch"

close_window
grep -qxF "final: knob 0.625 text abc" "$work/out.txt" || fail "wrong final values"
echo "1 passed, 0 failed"
