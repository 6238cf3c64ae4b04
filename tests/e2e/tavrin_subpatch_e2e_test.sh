#!/usr/bin/env bash
# The starter subpatch in the real program: a first start with a fresh HOME unpacks
# "subpatches/Tavrin.subpatch"; the sidebar's Subpatches tab lists it (second, A-Z after
# "Sleep Pad 432.subpatch"), a click on it loads it (the console says so: 111 nodes in one
# subpatch) and carries it under the mouse, and a click on the canvas places its
# container, which shows on the canvas. Screenshots are copied as PNG into
# $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: tavrin_subpatch_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"
export HOME="$work/home"
data=$(data)
mkdir -p "$HOME"

open_window
park
for _ in $(seq 1 120); do
  grep -q "first frame" "$out" 2>/dev/null && break
  sleep 0.5
done
[ -s "$data/subpatches/Tavrin.subpatch" ] || fail "the first start did not unpack subpatches/Tavrin.subpatch"
sleep 3.6  # the default patch's messages leave the status line
settle start

# The sidebar: x 0..240, its four tabs of 60 from y 65 (Nodes, Samples, Subpatches,
# Saves), the search row under them, rows of 22 from y 135.
top=65
rows=$((top + 70))
xdotool mousemove --window "$window" 150 $((top + 17)) click 1
park
settle library
same_box start library 0 "$rows" 230 200 && fail "the Subpatches tab shows nothing new"

xdotool mousemove --window "$window" 100 $((rows + 22 + 11)) click 1
sleep 0.5
xdotool mousemove --window "$window" 700 450
sleep 0.5
for _ in $(seq 1 40); do
  grep -q "Loaded subpatch from .*Tavrin.subpatch: 111 nodes, 1 subpatches" "$out" && break
  sleep 0.25
done
grep -q "Loaded subpatch from .*Tavrin.subpatch: 111 nodes, 1 subpatches" "$out" \
  || fail "the console does not say Tavrin.subpatch was loaded with its 111 nodes"
settle carried
xdotool click 1
park
expect_changed_box placed library 300 150 1000 800 "no container shows on the canvas"
settle placed
same_box library placed 300 150 1000 800 && fail "no container shows on the canvas"

close_window_discarding
echo "ok"
