#!/usr/bin/env bash
# The panel tree in the real program: with a fresh HOME the window shows the default
# tree (frame lines in the theme's mg, the collapsed tabbed panel's three-dot grip);
# Ctrl+2 and Ctrl+1 switch layout slots and back to the same picture; the "+" of the
# canvas panel opens the add-panel popup, and its Canvas row adds a second canvas tab.
# Input goes through xdotool. Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS
# when it names a folder.
# Usage: panels_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
program=$1
send_wm_delete=$2
source_dir=$3
checker="$(dirname "$0")/pixel_checks.py"
theme="$source_dir/data/themes/ochre.json"

fail() {
  echo "FAILED: $*"
  [ -f "${work:-}/out.txt" ] && { echo "--- program output:"; cat "$work/out.txt"; }
  exit 1
}
[ -n "${DISPLAY:-}" ] || fail "no display (run through scripts/test.sh)"
[ -n "${BRAIDWELL_JACK:-}" ] || fail "no JACK server (run through scripts/test.sh)"

work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME"

"$program" >"$work/out.txt" 2>&1 &
pid=$!
window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --all --pid "$pid" --name '^Braidwell$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program exited during start-up"
  sleep 0.1
done
[ -n "$window" ] || fail "no window titled Braidwell within 10 s"
xdotool windowfocus "$window" 2>/dev/null
xdotool mousemove --window "$window" 800 600

# Screenshots are binary PPM: equal pictures are equal files.
shot() {
  kill -0 "$pid" 2>/dev/null || fail "the program is gone"
  import -window "$window" -depth 8 "ppm:$work/$1.ppm" 2>/dev/null || return 1
  if [ -n "${BRAIDWELL_E2E_SHOTS:-}" ]; then convert "$work/$1.ppm" "$BRAIDWELL_E2E_SHOTS/$1.png"; fi
}
same_picture() { cmp -s "$work/$1.ppm" "$work/$2.ppm"; }
check() { python3 "$checker" "$work/$1.ppm" "$theme" || fail "screenshot '$1'"; }
# Waits until two screenshots in a row agree after an input (software GL may lag).
settle() {
  sleep 0.3
  shot "$1"
  for _ in $(seq 1 10); do
    cp "$work/$1.ppm" "$work/$1.prev.ppm"
    sleep 0.3
    shot "$1"
    same_picture "$1" "$1.prev" && return 0
  done
  fail "the picture did not settle after '$1'"
}

# "r g b" of a pixel, read straight from the PPM (cheaper than a process per check).
pixel() {
  local file="$work/$1.ppm" header
  header=$(head -n 3 "$file" | wc -c)
  od -An -tu1 -j $((header + 3 * ($3 * 1600 + $2))) -N3 "$file" | xargs
}
bg=$(python3 -c "import json,sys; print(' '.join(map(str, json.load(open(sys.argv[1]))['bg'][:3])))" "$theme")

# Once the frame loop runs, the canvas in the middle is the theme background.
ready=""
for _ in $(seq 1 60); do
  sleep 0.5
  shot first && [ "$(pixel first 800 600)" = "$bg" ] && { ready=1; break; }
done
[ -n "$ready" ] || fail "the canvas never showed the theme background"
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
settle slot2
check slot2 <<'EOF'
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
settle twotabs
check twotabs <<'EOF'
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

"$send_wm_delete" "$window"
status=""
for _ in $(seq 1 50); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    status=$?
    break
  fi
  sleep 0.1
done
[ -n "$status" ] || fail "the program did not exit within 5 s of the close request"
pid=""
[ "$status" -eq 0 ] || fail "exit status $status"
echo "1 passed, 0 failed"
