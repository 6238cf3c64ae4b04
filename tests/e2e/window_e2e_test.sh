#!/usr/bin/env bash
# The program's window as the settings make it, and what it shows of its icons. On a
# display whose root announces a window manager's supported states (ewmh_stand_in.py;
# nothing manages the windows), "window_floating": true and "window_maximized": true in
# program/settings.json open a window that asks to stay above the others and to be
# maximised (_NET_WM_STATE_ABOVE, _NET_WM_STATE_MAXIMIZED_VERT and _HORZ) and that cannot
# be resized (its minimum size is its maximum, 1600 x 1200); with both false it asks for
# none of this. Either way the window carries the shipped icon, 256 x 256, whose pixel
# (20, 128) is the icon's dark ground. The sidebar's four tabs show four different icons
# (an icon the font lacks would show the same replacement box on each), and a category
# opened shows the open folder. Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS
# when it names a folder.
# Usage: window_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"
export HOME="$work/home"
data="$HOME/.local/share/braidwell"

python3 "$(dirname "$0")/ewmh_stand_in.py" >"$work/ewmh.txt" 2>&1 &
started_pids+=("$!")
for _ in $(seq 1 100); do
  grep -q ready "$work/ewmh.txt" && break
  sleep 0.1
done
grep -q ready "$work/ewmh.txt" || fail "the window manager's stand-in did not start: $(cat "$work/ewmh.txt")"

# Starts the program with the two settings as given and waits for its first frame.
start_with() {
  rm -rf "$HOME" && mkdir -p "$data/program"
  printf '{"window_floating": %s, "window_maximized": %s}\n' "$1" "$2" >"$data/program/settings.json"
  open_window
  for _ in $(seq 1 1200); do
    grep -q "first frame" "$out" && return 0
    sleep 0.1
  done
  fail "no first frame"
}
close_program() {
  close_and_wait "$window" "$pid"
  local status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "exit status $status"
}
# The window's icon: width, height and the pixel at (20, 128) as 0xAARRGGBB.
check_icon() {
  local values
  values=$(xprop -len 1000000 -id "$window" -notype 32c _NET_WM_ICON | sed 's/^_NET_WM_ICON *= *//' | tr -d ' \n\t')
  IFS=, read -r -a icon <<<"$values"
  [ "${#icon[@]}" -ge 2 ] || fail "the window has no icon ($1)"
  [ "${icon[0]}" = 256 ] && [ "${icon[1]}" = 256 ] || fail "the icon is ${icon[0]} x ${icon[1]}, not 256 x 256 ($1)"
  [ "${#icon[@]}" -eq $((2 + 256 * 256)) ] || fail "the icon holds ${#icon[@]} values ($1)"
  local ground
  ground=$(printf '0x%08X' "${icon[$((2 + 128 * 256 + 20))]}")
  [ "$ground" = 0xFF22201D ] || fail "the icon's pixel (20, 128) is $ground, not the icon's ground ($1)"
}

# Floating and maximised.
start_with true true
state=$(xprop -id "$window" _NET_WM_STATE)
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
echo "floating and maximised: $state"
for wanted in _NET_WM_STATE_ABOVE _NET_WM_STATE_MAXIMIZED_VERT _NET_WM_STATE_MAXIMIZED_HORZ; do
  grep -q "$wanted" <<<"$state" || fail "the window does not ask for $wanted: $state"
done
grep -q "program specified minimum size: 1600 by 1200" <<<"$hints" &&
  grep -q "program specified maximum size: 1600 by 1200" <<<"$hints" ||
  fail "a floating window can be resized: $hints"
check_icon "floating"
close_program

# Neither: a plain window that can be resized.
start_with false false
state=$(xprop -id "$window" _NET_WM_STATE)
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
echo "plain: $state"
for unwanted in _NET_WM_STATE_ABOVE _NET_WM_STATE_MAXIMIZED; do
  grep -q "$unwanted" <<<"$state" && fail "a plain window asks for $unwanted: $state"
done
grep -q "maximum size" <<<"$hints" && fail "a plain window has a fixed size: $hints"
check_icon "plain"

# The sidebar's tabs: x 0..240 in four of 60 from y 65, each icon 20 high about 20 in.
park
sleep 3.6  # the default patch's messages leave the status line
settle sidebar
python3 - "$work/sidebar.ppm" "$(dirname "$0")" <<'PY' || fail "the sidebar's tab icons are not four different icons"
import sys
sys.path.insert(0, sys.argv[2])
from pixel_checks import read_ppm
width, height, pixels = read_ppm(sys.argv[1])
def at(x, y):
    i = 3 * (y * width + x)
    return pixels[i:i + 3]
ground = at(2, 90)  # the tab strip's background, left of the first icon
shapes = []
for tab in range(4):
    mask = tuple(tuple(max(abs(a - b) for a, b in zip(at(60 * tab + x, y), ground)) > 48
                       for x in range(14, 46)) for y in range(68, 100))
    ink = sum(row.count(True) for row in mask)
    print(f"tab {tab}: {ink} pixels of ink")
    if ink < 20:
        sys.exit(f"tab {tab} shows no icon")
    shapes.append(mask)
if len(set(shapes)) != 4:
    sys.exit("two tabs show the same shape")
PY
# The first category's header (rows of 22 from y 135) opens: its folder shows open, and
# its node rows follow.
xdotool mousemove --window "$window" 80 146 click 1
park
settle sidebar-open
python3 - "$work/sidebar.ppm" "$work/sidebar-open.ppm" "$(dirname "$0")" <<'PY' || fail "an open category shows the closed folder"
import sys
sys.path.insert(0, sys.argv[3])
from pixel_checks import read_ppm
def mask(path):
    width, height, pixels = read_ppm(path)
    at = lambda x, y: pixels[3 * (y * width + x):3 * (y * width + x) + 3]
    ground = at(2, 140)
    return tuple(tuple(max(abs(a - b) for a, b in zip(at(x, y), ground)) > 48 for x in range(2, 24))
                 for y in range(137, 157))
if mask(sys.argv[1]) == mask(sys.argv[2]):
    sys.exit("the same icon before and after")
PY
close_program
echo "window settings, icon and tab icons as expected"
