#!/usr/bin/env bash
# The Orca tab in the real program. A saved project (named by the session record) holds
# a Markov Chain node naming "Chain 1", an empty chain of that name; the node is dragged
# on the canvas first (an undo step of the canvas). The Orca tab added
# through the canvas panel's "+" popup: a click on its grid and "D8" typed show in the
# cells; its Save, answered by the stand-in zenity with a path without ".orca", writes
# "loop.orca" holding "D8"; two Ctrl+Z with the tab focused remove it, and the canvas
# keeps the node where it was dragged.
# Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: orca_tab_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/checks.sh"
e2e_script "$@"

export HOME="$work/home"
export BRAIDWELL_ZENITY_FILE="$work/loop"
cat >"$work/checks.py" <<'PY'
import json, os
from patch_file import node, write_session_project

def project(work):
    write_session_project(work, "chain", [node(1, "MarkovChain", {"chain_name": "Chain 1", "walker_count": 1})], [],
                          {1: (0, 0)})
    path = os.path.join(work, "chain.patch")
    saved = json.load(open(path))
    saved["markov_chains_data"] = [{"name": "Chain 1", "states": [], "edges": []}]
    json.dump(saved, open(path, "w"))

def orca_file(path):
    text = open(path).read()
    assert "D8" in text, "no D8 in " + path
    lines = text.splitlines()
    assert len(lines) == 64 and all(len(line) == 256 for line in lines), "not 64 lines of 256"
    return "64 lines of 256"

PY
checks_start "$work/checks.py"
check_py project "$work"


open_restored_project MarkovChain
park
settle restored
check_py boxes "$work/restored.ppm" "$theme" 241 40 1358 860
read -r nx ny nw _ <<<"${answer//,/ }"
# The node dragged by its title 200 pixels right: an undo step of the canvas.
drag $((nx + nw / 2)) $((ny + 8)) $((nx + nw / 2 + 200)) $((ny + 8))
park
expect_changed_box moved restored 241 40 1358 860 "the node did not move"
settle moved
same_box restored moved 241 40 1358 860 && fail "the node did not move"

# The canvas panel's "+" opens the add-panel popup at (1439, 64), 22 per row: Orca first.
# Its patch, the demo, runs: the picture never settles, so the tab is awaited by its
# toolbar (Patch, Size, Load, Save... at y 70..85, bare canvas before). Its grid starts at
# (246, 90), cells 14 x 19 at glyph size 12; the cell (30, 20) is empty.
click_at 1587 50
click_at 1500 75
park
expect_changed_box orca moved 246 70 450 16 "the Orca tab did not open"
# The pointer stays on the cell: a release seen late would drag a selection elsewhere.
click_at 673 479
sleep 0.5
shot orca_clicked
focus_window
xdotool type --delay 100 "D8"
# Once the 8 shows (the cell after the D's), both do.
expect_changed_box orca_typed orca_clicked 680 470 14 19 "the typed D8 does not show"
sleep 0.3
shot orca_typed
same_box orca_clicked orca_typed 666 470 14 19 && fail "the typed D does not show"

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
# Presses Ctrl+Z, then waits up
# to 3 s for the box X Y W H of a screenshot named $1 to equal (same) or differ from
# (differs) screenshot $3: undo NAME same|differs OTHER X Y W H
undo() {
  local name=$1 how=$2 other=$3
  shift 3
  press_ctrl_z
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
expect_same_box canvas_after moved 241 64 1358 800 "the canvas changed under the Orca tab's Ctrl+Z"
close_window_discarding
checks_stop
echo "1 passed, 0 failed"
