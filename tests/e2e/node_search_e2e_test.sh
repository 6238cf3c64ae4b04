#!/usr/bin/env bash
# The node search in the real program: a double click on the empty canvas at (800, 500)
# opens the popup there (its frame from x 630, y 486; "Search nodes..." in mg at
# (660, 499.5)); typing "SIMP" leaves "SIMP Osc" first and highlighted (indented to x
# 650); Enter closes the popup, the session log says "Added WaveformOsc" and the node
# shows where the double click was; Ctrl+Z takes it away again. Screenshots are copied as
# PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: node_search_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
program=$1
send_wm_delete=$2
source_dir=$3
checker="$(dirname "$0")/pixel_checks.py"
theme="$source_dir/data/themes/ochre.json"

fail() {
  echo "FAILED: $*"
  [ -f "${work:-}/out.txt" ] && { echo "--- program output:"; cat "$work/out.txt"; }
  for f in "${work:-}"/home/Library/Application\ Support/braidwell/logs/session_*.log; do
    [ -f "$f" ] && { echo "--- session log:"; cat "$f"; }
  done
  exit 1
}
[ -n "${DISPLAY:-}" ] || fail "no display (run through scripts/test.sh)"
[ -n "${BRAIDWELL_JACK:-}" ] || fail "no JACK server (run through scripts/test.sh)"

work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"' EXIT

shot() {
  kill -0 "$pid" 2>/dev/null || fail "the program is gone"
  import -window "$window" -depth 8 "ppm:$work/$1.ppm" 2>/dev/null || return 1
  if [ -n "${BRAIDWELL_E2E_SHOTS:-}" ]; then convert "$work/$1.ppm" "$BRAIDWELL_E2E_SHOTS/$1.png"; fi
}
same_picture() { cmp -s "$work/$1.ppm" "$work/$2.ppm"; }
# The same pixels in the box W x H at (X, Y) of two screenshots: same_box A B X Y W H
same_box() {
  cmp -s <(convert "$work/$1.ppm" -crop "$5x$6+$3+$4" +repage ppm:-) \
         <(convert "$work/$2.ppm" -crop "$5x$6+$3+$4" +repage ppm:-)
}
check() { python3 "$checker" "$work/$1.ppm" "$theme" || fail "screenshot '$1'"; }
# Waits until the picture settles into a screenshot named $1.
settle() {
  sleep 0.3
  shot "$1"
  for _ in $(seq 1 20); do
    cp "$work/$1.ppm" "$work/$1.prev.ppm"
    sleep 0.3
    shot "$1"
    same_picture "$1" "$1.prev" && return 0
  done
  fail "the picture did not settle for '$1'"
}
session_log() { cat "$work"/home/Library/Application\ Support/braidwell/logs/session_*.log 2>/dev/null; }

export HOME="$work/home"
mkdir -p "$HOME"
"$program" >"$work/out.txt" 2>&1 &
pid=$!
window=""
for _ in $(seq 1 600); do
  window=$(xdotool search --all --pid "$pid" --name '^Braidwell$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program exited during start-up"
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled Braidwell within 60 s"
xdotool windowfocus "$window" 2>/dev/null
xdotool mousemove --window "$window" 800 500
for _ in $(seq 1 120); do
  grep -q "first frame" "$work/out.txt" 2>/dev/null && break
  sleep 0.5
done
settle empty
# The canvas away from the bars: what the search and the node change, and undo restores.
canvas_box="250 80 1100 900"

xdotool mousemove --window "$window" 800 500 click --repeat 2 --delay 120 1
settle opened
same_box empty opened $canvas_box && fail "the double click opened nothing"
check opened <<'EOF2'
has 660 498 90 14 mg
has 629 560 3 40 mg
has 640 497 16 16 accent
EOF2

xdotool type --delay 80 SIMP
settle typed
check typed <<'EOF2'
all 644 527 5 16 bg
has 650 527 60 16 fg
EOF2

xdotool key Return
settle added
for _ in $(seq 1 20); do
  session_log | grep -q "Added WaveformOsc" && break
  sleep 0.25
done
session_log | grep -q "Added WaveformOsc" || fail "the session log does not say 'Added WaveformOsc'"
same_box empty added $canvas_box && fail "no node shows after Enter"
# The popup is gone: its placeholder row is canvas again unless the node lies there.
same_box opened added 630 486 340 40 && fail "the popup stayed open"

xdotool key --clearmodifiers ctrl+z
settle undone
same_box empty undone $canvas_box || fail "Ctrl+Z did not take the node away"

"$send_wm_delete" "$window"
status=""
for _ in $(seq 1 100); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    status=$?
    break
  fi
  sleep 0.1
done
[ -n "$status" ] || fail "the program did not exit within 10 s of the close request"
pid=""
[ "$status" -eq 0 ] || fail "exit status $status"
echo "1 passed, 0 failed"
