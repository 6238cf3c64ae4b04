#!/usr/bin/env bash
# The Markov tab in the real program, on a fresh data folder (the default patch and the
# empty "Chain 1"). A Markov Chain placed through the node search; in its chain menu
# "None" is chosen (the face says so) and then "Chain 1" (the face as placed). The
# inspector opened and raised, its Markov tab chosen: two double clicks make two states
# and two Shift-drags an edge each way, drawn as two lines bent to either side of the
# straight one. The transport plays from the start: the walker's dot glides from state to
# state (a step of 8 beats, the states 8 units apart) and is seen going towards each in turn.
# Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: markov_tab_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/checks.sh"
e2e_script "$@"

export HOME="$work/home"
mkdir -p "$HOME"
cat >"$work/checks.py" <<'PY'
from pixel_checks import read_ppm


def image(path):
    width, _, pixels = read_ppm(path)
    return lambda x, y: tuple(pixels[3 * (y * width + x):3 * (y * width + x) + 3])


def colour(text):
    return tuple(map(int, text.split()))


def unlike(a, b):
    return any(abs(p - q) > 24 for p, q in zip(a, b))


def nearest_box(found, x, y):
    """Of the node boxes "x y w h, ..." the one whose centre is nearest (x, y)."""
    boxes = [tuple(map(int, b.split())) for b in found.split(",") if b.strip()]
    assert boxes, "no node box"
    x, y = int(x), int(y)
    best = min(boxes, key=lambda b: (b[0] + b[2] / 2 - x) ** 2 + (b[1] + b[3] / 2 - y) ** 2)
    return "%d %d %d %d" % best


def menu_points(box):
    """Where to click on a Markov Chain drawn as the node box "x y w h": the middle of its
    chain menu (the body, 70 x 20 world units under a title band of 10, the outline 5.5
    units around both), then its list's rows "None" and the first chain, each 17 units
    high from 18.5 units below the body's top."""
    x, y, w, h = map(int, box.split())
    zoom = w / 81
    body = y + 15.5 * zoom
    return "%d %d %d %d" % (x + w / 2, body + 10 * zoom, body + 27 * zoom, body + 44 * zoom)


def state_at(path, x, y, bg):
    """A state's circle (radius 18) around (x, y): ink on its ring left, right, above and
    below, and bare background well outside it."""
    at, bg, x, y = image(path), colour(bg), int(x), int(y)
    for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
        ring = [at(x + dx * r + dy * s, y + dy * r + dx * s) for r in range(15, 22) for s in (-1, 0, 1)]
        assert any(unlike(p, bg) for p in ring), "no ring at %d, %d towards %d, %d" % (x, y, dx, dy)
    assert not unlike(at(x + 40, y + 40), bg), "not bare outside the circle at %d, %d" % (x, y)
    return "state"


def bent_pair(path, x, y, bg):
    """Two edges between states on the row y, one each way: at the middle x, ink 12
    pixels above and 12 below the straight line, and nothing on it."""
    at, bg, x, y = image(path), colour(bg), int(x), int(y)
    for side in (-1, 1):
        band = [at(x + dx, y + side * dy) for dx in range(-3, 4) for dy in range(10, 15)]
        assert any(unlike(p, bg) for p in band), "no edge %s the line" % ("above" if side < 0 else "below")
    line = [at(x + dx, y + dy) for dx in range(-10, 11) for dy in range(-2, 3)]
    assert not any(unlike(p, bg) for p in line), "something on the straight line"
    return "bent both ways"


def walker_x(path, x0, x1, y, accent):
    """The x of the walker's dot (an accent disc of radius 3) on the row y between the
    states at x0 and x1, outside their circles; - when it is not there."""
    at, accent = image(path), colour(accent)
    x0, x1, y = int(x0), int(x1), int(y)
    xs = [x for x in range(x0 + 24, x1 - 23) for dy in range(-5, 6) if not unlike(at(x, y + dy), accent)]
    return "%d" % (sum(xs) / len(xs)) if len(xs) >= 6 else "-"
PY
checks_start "$work/checks.py"

open_window
for _ in $(seq 1 120); do
  grep -q "first frame" "$out" 2>/dev/null && break
  sleep 0.5
done
park
settle empty

# The Markov Chain placed through the node search above the default patch.
place_logged 800 300 "Markov" "Added MarkovChain"
settle placed
check_py boxes "$work/placed.ppm" "$theme" 241 40 1358 860
check_py nearest_box "$answer" 800 300
read -r nx ny nw nh <<<"$answer"
check_py menu_points "$answer"
read -r menu_x menu_y row_none row_chain <<<"$answer"
# Opens the node's chain menu and chooses the row at y $1; the picture is then named $2.
choose() {
  click_at "$menu_x" "$menu_y"
  settle "menu-$2"
  click_at "$menu_x" "$1"
  park
  settle "$2"
}
choose "$row_none" face_none
same_box placed face_none "$nx" "$ny" "$nw" "$nh" && fail "choosing None left the face as it was"
choose "$row_chain" face_chain
same_box placed face_chain "$nx" "$ny" "$nw" "$nh" || fail "choosing Chain 1 does not show it again"

# The inspector opened at its grip and its strip (y 925) dragged up to y 400: the tabs'
# content runs from (241, 428) to y 1164. Its Markov tab is the sixth, 141 pixels apart
# from x 241. The tab's canvas then starts at (246, 465); its bottom edge (y 1159) is
# world y 0 at 50 pixels a unit.
click_at 920 1150
drag 1000 925 1000 400
park
settle inspector
click_at 1016 413
park
# The walker moves while the transport plays: the tab is awaited, not a settled picture.
expect_changed_box markov_empty inspector 241 428 1358 700 "the Markov tab did not open"

# Two states by double clicks, snapped to world (7, 8) and (15, 8): pixels (596, 759) and
# (996, 759).
ax=596 bx=996 sy=759
add_state() {
  xdotool mousemove --window "$window" "$1" "$2"
  sleep 0.2
  xdotool click --repeat 2 --delay 120 1
  park
  for _ in $(seq 1 10); do
    sleep 0.5
    shot "$3"
    py state_at "$work/$3.ppm" "$4" "$sy" "$(theme_colour bg)" >/dev/null && return 0
  done
  fail "no state at $4, $sy after a double click: $answer"
}
add_state 600 760 markov_state1 "$ax"
add_state 1000 760 markov_states "$bx"
check_py state_at "$work/markov_states.ppm" "$ax" "$sy" "$(theme_colour bg)"

# An edge each way, by Shift-drags from state to state.
shift_drag() {
  xdotool keydown shift
  drag "$@"
  xdotool keyup shift
}
shift_drag "$ax" "$sy" "$bx" "$sy"
shift_drag "$bx" "$sy" "$ax" "$sy"
park
for _ in $(seq 1 10); do
  sleep 0.5
  shot markov_edges
  py bent_pair "$work/markov_edges.ppm" $(((ax + bx) / 2)) "$sy" "$(theme_colour bg)" >/dev/null && break
done
check_py bent_pair "$work/markov_edges.ppm" $(((ax + bx) / 2)) "$sy" "$(theme_colour bg)"

# The walker's dot, screenshot by screenshot: it glides towards each state in turn,
# seen on either side of the middle of the edges by 40 pixels or more, in at most 30
# screenshots. The dot closes a fixed part of the way to its target each frame, so on a
# machine drawing few frames it trails the target and turns back short of the states (at
# 4 frames a second by some 100 pixels): how near it comes depends on the frame rate,
# that it swings from one side to the other does not.
seen=""
near_a="" near_b=""
middle=$(((ax + bx) / 2))
for k in $(seq 1 30); do
  shot "walk$k"
  check_py walker_x "$work/walk$k.ppm" "$ax" "$bx" "$sy" "$(theme_colour accent)"
  seen="$seen $answer"
  if [ "$answer" != - ]; then
    [ "$answer" -le $((middle - 40)) ] && near_a=$k
    [ "$answer" -ge $((middle + 40)) ] && near_b=$k
  fi
  [ -n "$near_a" ] && [ -n "$near_b" ] && break
  sleep 0.5
done
echo "the walker's dot at x:$seen"
[ -n "$near_a" ] && [ -n "$near_b" ] || fail "the walker was not seen going towards each state in turn"

close_window_discarding
checks_stop
echo "1 passed, 0 failed"
