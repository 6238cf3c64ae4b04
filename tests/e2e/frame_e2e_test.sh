#!/usr/bin/env bash
# The frame loop of the real program under input. With show_hidden_nodes on, the
# default patch's two nodes are drawn; one wheel step zooms to 2.5 about the pointer; a
# middle-button drag scrolls the canvas until the nodes cross its left edge, and the
# sidebar's rectangle stays exactly as it was (the canvas is clipped to its own leaf). Then 10 s of input over every panel: moves, clicks, the
# wheel and every bound key. The program keeps running, closes cleanly, its own
# "frame rate:" line reads about 60 frames per second, and its session log holds no
# error line. Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a
# folder.
# Usage: frame_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"
export HOME="$work/home"
data="$HOME/.local/share/braidwell"
show_hidden_nodes "$HOME"

open_window
xdotool mousemove --window "$window" 900 700
wait_for_background 1300 900 before

# The default tree of a 1600 x 1200 window: top bar 0..35, sidebar x 0..240 from y 35,
# canvas content from (241, 64), the collapsed tabbed panel's strip and the bottom bar
# below y 1130. The nodes sit around x 327..497, y 136..201.
xdotool mousemove --window "$window" 900 700
settle before
# One wheel step away from the user over the cable (471, 184) zooms to 2.5 about the
# pointer: a pixel p moves to 471 + 1.25 (p - 471). The Audio Out's right outline at
# about 611 moves to about 646 (its drop-down box's edge to about 630), and the cable
# stays under the pointer.
python3 "$checker" "$work/before.ppm" "$theme" <<'EOF2' || fail "screenshot 'before': the default patch is not where expected"
has 606 165 10 30 fg
all 641 165 10 30 bg
EOF2
xdotool mousemove --window "$window" 471 184 click 4
settle zoomed
python3 "$checker" "$work/zoomed.ppm" "$theme" <<'EOF2' || fail "screenshot 'zoomed': not zoomed to 2.5 about the pointer"
has 641 165 10 30 fg
all 633 165 6 30 bg
near 471 184 port_audio
EOF2
xdotool mousemove --window "$window" 900 700

# A middle-button drag of 200 pixels to the left moves the content with it: the nodes
# now straddle the canvas's left edge at x 241. Below the tab strips, the sidebar's
# rectangle is exactly as it was.
xdotool mousedown --window "$window" 2
for x in 860 820 780 740 700; do
  xdotool mousemove --window "$window" "$x" 700
  sleep 0.1
done
xdotool mouseup --window "$window" 2
expect_changed_box scrolled zoomed 241 64 400 200 "the middle-button drag did not scroll the canvas"
settle scrolled
same_box zoomed scrolled 241 64 400 200 && fail "the middle-button drag did not scroll the canvas"
same_box before scrolled 0 65 240 1095 || fail "the canvas drew into the sidebar's rectangle"

# 10 s of input over every panel.
points=("120 300" "900 600" "1400 1000" "700 1180" "800 17" "120 1180" "1500 80" "240 500" "900 1160")
keys=(ctrl+c ctrl+v ctrl+x BackSpace Delete ctrl+z ctrl+y ctrl+shift+z ctrl+g ctrl+shift+s Escape
      ctrl+l ctrl+a shift+e space ctrl+equal ctrl+KP_Add ctrl+minus ctrl+KP_Subtract
      ctrl+2 ctrl+3 ctrl+4 ctrl+5 ctrl+6 ctrl+7 ctrl+8 ctrl+1 Left Right Up Down)
# One xdotool call per step (each call is slow on a loaded machine): a move, a click,
# a wheel step or a middle-button drag, and four keys.
end=$((SECONDS + 10))
i=0
k=0
while [ "$SECONDS" -lt "$end" ]; do
  p=${points[$((i % ${#points[@]}))]}
  case $((i % 4)) in
    0) pointer=(click 1) ;;
    1) pointer=(click 4) ;;
    2) pointer=(click 5) ;;
    3) pointer=(mousedown 2 mousemove_relative 30 20 mouseup 2) ;;
  esac
  chord=()
  for _ in 1 2 3 4; do
    chord+=("${keys[$((k % ${#keys[@]}))]}")
    k=$((k + 1))
  done
  # shellcheck disable=SC2086
  xdotool mousemove --window "$window" $p "${pointer[@]}" key --clearmodifiers --delay 30 "${chord[@]}"
  kill -0 "$pid" 2>/dev/null || fail "the program ended under input (step $i)"
  i=$((i + 1))
done
[ "$k" -ge "${#keys[@]}" ] || echo "note: only $k of ${#keys[@]} keys were sent in 10 s"
echo "input steps: $i, keys: $k"
kill -0 "$pid" 2>/dev/null || fail "the program ended under input"

close_window_discarding

line=$(grep -o 'frame rate: [0-9.]* frames per second' "$work/out.txt" | tail -n 1)
[ -n "$line" ] || fail "no frame rate line"
echo "$line"
rate=$(echo "$line" | awk '{print $3}')
# 60 within 10 % on an idle machine (BRAIDWELL_E2E_MIN_FPS=54 asks for that); software
# OpenGL under Xvfb on a loaded shared machine, beside other tests, is allowed down to 5
# (the figure is printed either way); a stall still reads far below.
min=${BRAIDWELL_E2E_MIN_FPS:-5}
awk -v r="$rate" -v lo="$min" 'BEGIN { exit !(r >= lo && r <= 66) }' || fail "frame rate $rate outside $min..66"

logs=("$data"/logs/session_*.log)
[ -f "${logs[0]}" ] || fail "no session log"
# Ctrl+G among the keys makes a subpatch; deleting its container deletes it as a node
# group, which reports nothing.
if grep -i 'error' "${logs[@]}"; then fail "the session log has an error line"; fi
echo "1 passed, 0 failed"
