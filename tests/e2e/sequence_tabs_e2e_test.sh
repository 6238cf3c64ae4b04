#!/usr/bin/env bash
# The Orca and Markov tabs in the real program. A saved project (named by the session
# record) holds a Markov Chain node naming "Chain 1", an empty chain of that name. The
# node dragged on the canvas first (an undo step of the canvas). The Orca tab added
# through the canvas panel's "+" popup: a click on its grid and "D8" typed show in the
# cells; its Save, answered by the stand-in zenity with a path without ".orca", writes
# "loop.orca" holding "D8"; two Ctrl+Z with the tab focused remove it, and the canvas
# keeps the node where it was dragged. The Markov tab, in the inspector dragged taller:
# two double clicks make two states and two Shift-drags an edge each way, drawn on the
# screenshot; with the transport playing, the walker's dot goes from state to state.
# Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: sequence_tabs_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/checks.sh"
e2e_script "$@"

export HOME="$work/home"
export BRAIDWELL_ZENITY_FILE="$work/loop"
cat >"$work/checks.py" <<'PY'
import json, os
from patch_file import node, write_session_project
from pixel_checks import read_ppm

def project(work):
    write_session_project(work, "chain", [node(1, "MarkovChain", {"chain_name": "Chain 1", "walker_count": 1})], [],
                          {1: (0, 0)})
    path = os.path.join(work, "chain.patch")
    saved = json.load(open(path))
    saved["markov_chains_data"] = [{"name": "Chain 1", "states": [], "edges": []}]
    json.dump(saved, open(path, "w"))

def first_box(found_boxes):
    x, y, w, h = map(int, found_boxes.split(",")[0].split())
    return "%d %d %d %d" % (x, y, w, h)

def orca_file(path):
    text = open(path).read()
    assert "D8" in text, "no D8 in " + path
    lines = text.splitlines()
    assert len(lines) == 64 and all(len(line) == 256 for line in lines), "not 64 lines of 256"
    return "64 lines of 256"

def image(path):
    width, _, pixels = read_ppm(path)
    return lambda x, y: tuple(pixels[3 * (y * width + x):3 * (y * width + x) + 3])

def ink_between(path, x0, y0, x1, y1, bg):
    """Some pixel unlike the background along the middle third of the line between two
    points, within 16 pixels across it."""
    at, bg = image(path), tuple(map(int, bg.split()))
    x0, y0, x1, y1 = int(x0), int(y0), int(x1), int(y1)
    for k in range(10):
        t = 1 / 3 + k / 30
        x, y = round(x0 + (x1 - x0) * t), round(y0 + (y1 - y0) * t)
        if not any(at(x, y + d) != bg for d in range(-16, 17)):
            return "FAIL nothing drawn at %d, %d" % (x, y)
    return "drawn"

def walker_side(path, x0, x1, y, accent):
    """Where the walker's dot (an accent disc) lies between two states at x0 and x1 on
    row y: 0 nearer the first, 1 nearer the second, - when it is not seen between them."""
    at, accent = image(path), tuple(map(int, accent.split()))
    x0, x1, y = int(x0), int(x1), int(y)
    xs = [x for x in range(x0 + 25, x1 - 24) for dy in range(-14, 15)
          if all(abs(a - b) <= 30 for a, b in zip(at(x, y + dy), accent))]
    if len(xs) < 6:
        return "-"
    return "0" if sum(xs) / len(xs) < (x0 + x1) / 2 else "1"
PY
checks_start "$work/checks.py"
check_py project "$work"

# A click with the pointer still for a frame before and after and the button held for
# one: the buttons are read once a frame, and a loaded machine draws a few a second.
click_at() {
  xdotool mousemove --window "$window" "$1" "$2"
  sleep 0.4
  xdotool mousedown 1
  sleep 0.25
  xdotool mouseup 1
  sleep 0.4
}

open_restored_project MarkovChain
park
settle restored
check_py boxes "$work/restored.ppm" "$theme" 241 40 1358 860
read -r nx ny nw _ <<<"${answer//,/ }"
# The node dragged by its title 200 pixels right: an undo step of the canvas.
drag $((nx + nw / 2)) $((ny + 8)) $((nx + nw / 2 + 200)) $((ny + 8))
park
settle moved
same_box restored moved 241 40 1358 860 && fail "the node did not move"

# The canvas panel's "+" opens the add-panel popup at (1439, 64), 22 per row: Orca first.
# Its patch, the demo, runs: the picture never settles. Its grid starts at (246, 90),
# cells 14 x 19 at glyph size 12; the cell (30, 20) is empty.
click_at 1587 50
click_at 1500 75
park
sleep 0.5
shot orca
# The pointer stays on the cell: a release seen late would drag a selection elsewhere.
click_at 673 479
sleep 0.5
shot orca_clicked
focus_window
xdotool type --delay 100 "D8"
sleep 0.5
shot orca_typed
same_box orca_clicked orca_typed 666 470 28 19 && fail "the typed D8 does not show"

# Save (its toolbar button at (519, 77)) asks the stand-in zenity, which answers
# $work/loop: the tab writes loop.orca.
click_at 519 77
for _ in $(seq 1 40); do [ -s "$work/loop.orca" ] && break; sleep 0.25; done
[ -s "$work/loop.orca" ] || fail "Save wrote no loop.orca"
check_py orca_file "$work/loop.orca"

# Two Ctrl+Z with the pointer over the grid: the 8, then the D, are gone (the cells as
# before the click put the cursor there).
xdotool mousemove --window "$window" 800 600
sleep 0.2
focus_window
# Holds Ctrl+Z for a few frames (a loaded machine draws a few a second), then waits up
# to 3 s for the box X Y W H of a screenshot named $1 to equal (same) or differ from
# (differs) screenshot $3: undo NAME same|differs OTHER X Y W H
undo() {
  local name=$1 how=$2 other=$3
  shift 3
  xdotool keydown ctrl
  sleep 0.1
  xdotool keydown z
  sleep 0.5
  xdotool keyup z
  sleep 0.1
  xdotool keyup ctrl
  for _ in $(seq 1 10); do
    sleep 0.3
    shot "$name"
    if same_box "$name" "$other" "$@"; then [ "$how" = same ] && return 0; else [ "$how" = differs ] && return 0; fi
  done
  return 1
}
undo orca_undone1 differs orca_typed 680 470 14 19 || fail "the first Ctrl+Z left the 8"
undo orca_undone2 same orca 666 470 28 19 || fail "the second Ctrl+Z left the D"

# The canvas keeps the dragged node.
click_at 305 50
park
sleep 0.5
shot canvas_after
same_box moved canvas_after 241 64 1358 800 || fail "the canvas changed under the Orca tab's Ctrl+Z"
# The inspector opened at its grip, the line above its strip (y 925) dragged up to y 400
# and its Markov tab (the sixth, 141 apart from x 241) chosen: the chain's canvas lies
# below the toolbar, from y 456 down.
click_at 920 1150
drag 1000 925 1000 400
park
sleep 0.5
shot inspector
for _ in 1 2 3; do
  click_at 1016 413
  park
  sleep 0.5
  shot markov_empty
  same_box inspector markov_empty 241 428 1358 700 || break
done
same_box inspector markov_empty 241 428 1358 700 && fail "the Markov tab did not open"
# Two states by double clicks, then an edge each way by Shift-drags between them. A
# double click is two presses seen by frames within half a second: on a machine drawing
# a few frames a second it may be seen as one press, and is then made again.
shift_drag() {
  xdotool keydown shift
  drag "$@"
  xdotool keyup shift
}
add_state() {
  for k in 1 2 3 4; do
    xdotool mousemove --window "$window" "$1" "$2"
    sleep 0.4
    xdotool mousedown 1; sleep 0.12; xdotool mouseup 1; sleep 0.12
    xdotool mousedown 1; sleep 0.12; xdotool mouseup 1
    sleep 0.5
    shot "$3"
    same_box markov_empty "$3" $(($1 - 40)) $(($2 - 40)) 80 80 || return 0
  done
  fail "no state at $1, $2 after four double clicks"
}
add_state 600 760 markov_state1
add_state 1000 760 markov_states
shift_drag 600 760 1000 760
shift_drag 1000 760 600 760
park
sleep 0.5
shot markov_edges
# The edges bend 12 units to either side of the line between the states.
check_py ink_between "$work/markov_edges.ppm" 600 760 1000 760 "$(theme_colour bg)"
same_box markov_states markov_edges 700 730 200 60 && fail "no edge drawn between the states"

# The toolbar's "Temporal" switched to "Fixed" (a step a beat, not one per unit of the
# edge's length). The transport plays from the start: the walker's dot glides from state
# to state, seen nearer each in turn (screenshots until both were seen, at most 10).
click_at 603 447
park
seen=""
for k in $(seq 1 10); do
  shot "walk$k"
  check_py walker_side "$work/walk$k.ppm" 600 1000 760 "$(theme_colour accent)"
  seen="$seen $answer"
  [[ $seen == *0* && $seen == *1* ]] && break
done
echo "the walker nearer the states:$seen"
[[ $seen == *0* && $seen == *1* ]] || fail "the walker was not seen going from state to state"

close_window_discarding
echo "1 passed, 0 failed"
