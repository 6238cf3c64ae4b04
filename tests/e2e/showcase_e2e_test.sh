#!/usr/bin/env bash
# The showcase nodes in the real program. A Component Showcase placed through the node
# search shows its controls in three rows. A Display Example placed beside it (22 x 32
# grid units, 440 x 640 pixels at zoom 2) moves: two screenshots 0.5 s apart differ
# inside each of its six displays. With the wireframe's "Speed" knob and the Lorenz
# display's "Speed" knob dragged down to 0 (the autosave snapshot says so) the cube
# stands still while the Lorenz trail still moves, one step a frame. A Display
# Showcase opened through the session record takes a drag across its bar editor and a
# drag of its envelope's peak point, each changing the picture; Save in the quit
# confirmation writes the project, and the next start, through the session record
# again, shows the envelope as dragged and the bars as they first were (they are not
# saved). Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: showcase_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"

export HOME="$work/home"
mkdir -p "$HOME"

# The body of the only node in screenshot $1 on the canvas, or on its first $2 pixels
# from the left: sets ox and oy to its top-left pixel (the box node_boxes.py finds
# reaches 11 pixels beyond the body on every side, and the title band takes the first
# 20 pixels of the body's height above it).
body_of() {
  python3 "$(dirname "$0")/node_boxes.py" "$work/$1.ppm" "$theme" 241 64 "${2:-1359}" 1066 >"$work/$1.boxes"
  [ "$(wc -l <"$work/$1.boxes")" = 1 ] || fail "one node should show in '$1', found: $(paste -sd, "$work/$1.boxes")"
  local bx by
  read -r bx by _ _ <"$work/$1.boxes"
  ox=$((bx + 11))
  oy=$((by + 31))
  echo "$1: body at $ox $oy"
}
# The box "X Y W H" of a component at grid (X, Y), W x H grid units, inside the body,
# 2 pixels in from its edges.
inside() { echo $((ox + 20 * $1 + 2)) $((oy + 20 * $2 + 2)) $((20 * $3 - 4)) $((20 * $4 - 4)); }
# The pixel at grid (X, Y) of the body.
at() { echo $((ox + 20 * $1)) $((oy + 20 * $2)); }

# Starts the program on the project the session record names and waits until its log
# (all starts' logs together) holds $1 restores with a Display Showcase.
open_showcase() {
  open_window
  wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
  for _ in $(seq 1 120); do
    [ "$(session_log | grep -c "Restored last session")" -ge "$1" ] &&
      [ "$(session_log | grep -c "of type DisplayShowcase")" -ge "$1" ] && return 0
    sleep 0.5
  done
  fail "the Display Showcase project was not opened (start $1)"
}

# --- Display Example ------------------------------------------------------------------
open_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
park
wait_for_background 1300 1000 empty

# A Component Showcase, placed first while the canvas still settles.
place 901 104 "Component Showcase" ComponentShowcase
python3 "$(dirname "$0")/node_boxes.py" "$work/placed-ComponentShowcase.ppm" "$theme" 241 64 1359 1066 >"$work/controls.boxes"
# (its chosen segment, a filled box, looks like a title band to node_boxes.py: the node is
# the first and widest box)
read -r cx cy cw _ <"$work/controls.boxes"
[ "${cw:-0}" -gt 240 ] || fail "no Component Showcase found: $(paste -sd, "$work/controls.boxes")"
# Its eleven controls (12 x 9 grid units): knobs, toggles and a slider in the top row,
# menus and drag fields below, the button and the six segments at the bottom.
check placed-ComponentShowcase <<EOF2
has $((cx + 11)) $((cy + 31)) 240 60 fg
has $((cx + 11)) $((cy + 91)) 240 60 fg
has $((cx + 51)) $((cy + 151)) 200 60 fg
EOF2
echo "Component Showcase at $cx $cy"

xdotool mousemove --window "$window" 301 104 click --repeat 2 --delay 120 1
settle search
focus_window
xdotool type --delay 80 "Display Example"
settle typed
xdotool key Return
wait_for_log 1 "Added DisplayExample$" || fail "the session log does not say 'Added DisplayExample'"
park
sleep 1
shot moving_a
sleep 0.5
shot moving_b
body_of moving_a 600

declare -A displays=(
  [wireframe]="1 1 9 7" [noise_field]="14 1 7 7" [lorenz]="1 12 20 5"
  [hypercube]="1 18 9 9" [lissajous]="14 18 7 9" [sine]="1 31 20 2")
for name in "${!displays[@]}"; do
  # shellcheck disable=SC2046
  same_box moving_a moving_b $(inside ${displays[$name]}) && fail "the $name display did not move in 0.5 s"
done
echo "all six displays moved"

# A knob dragged down 120 pixels and held: the value closes 70% of the way to the bottom
# every frame, and some 90 frames take it from 1 to exactly 0: held 6 s, at 15 frames a
# second (a slow software renderer beside other tests) too.
knob_to_zero() {
  # shellcheck disable=SC2046
  captured_drag $(at "$1" "$2") 0 20 6 8 6
}

# A snapshot follows a second after the last input: both speeds read back as 0.
speeds() {
  python3 - "$(data)/autosaves" <<'PY'
import glob, json, os, sys
names = sorted(glob.glob(os.path.join(sys.argv[1], "*_unsaved.patch")), key=lambda p: int(os.path.basename(p).split("_")[0]))
for path in reversed(names):
    for node in json.load(open(path))["graph_data"]["nodes"]:
        if node["node_type"] == "DisplayExample":
            record = node["data"]["DisplayExample"]
            print(record["wire_speed"], record["lorenz_speed"])
            sys.exit(0)
sys.exit(1)
PY
}
# A machine loaded further draws fewer frames in the hold: the knobs are then held again
# from where they stand, as a user would, until the value reads exactly 0 (a value that
# stops short of it, a subnormal say, never does).
for round in 1 2 3 4; do
  knob_to_zero 12 6  # the wireframe's "Speed" at grid (11, 5), 2 x 2
  knob_to_zero 2 10  # the Lorenz display's "Speed" at grid (1, 9)
  park
  for _ in $(seq 1 30); do
    [ "$(speeds 2>/dev/null)" = "0 0" ] && break
    sleep 0.5
  done
  echo "wire_speed and lorenz_speed in the newest snapshot after hold $round: $(speeds 2>/dev/null)"
  [ "$(speeds 2>/dev/null)" = "0 0" ] && break
done
[ "$(speeds 2>/dev/null)" = "0 0" ] || fail "the knobs did not reach 0"

shot still_a
sleep 0.5
shot still_b
body_of still_a 600
# shellcheck disable=SC2046
same_box still_a still_b $(inside 1 1 9 7) || fail "the cube turned at speed 0"
# shellcheck disable=SC2046
same_box still_a still_b $(inside 1 12 20 5) && fail "the Lorenz trail stood still at speed 0"
# shellcheck disable=SC2046
same_box still_a still_b $(inside 1 18 9 9) && fail "the hypercube, at its own speed, stopped"
echo "the cube stands still, the Lorenz trail moves"

close_window_discarding

# --- Display Showcase -----------------------------------------------------------------
python3 - "$work" "$(dirname "$0")" <<'PY' || fail "the project could not be written"
import sys
sys.path.insert(0, sys.argv[2])
from patch_file import node, write_session_project
write_session_project(sys.argv[1], "showcase", [node(1, "DisplayShowcase")], [], {1: (5, 5)})
PY
out="$work/out2.txt"
open_showcase 1
park
settle opened
body_of opened
# Components: the bar editor at grid (0, 6), 12 x 4; the envelope at (0, 15), 12 x 9.
bars="$(inside 0 6 12 4)"
envelope="$(inside 0 15 12 9)"
check opened <<EOF2
has $bars accent
has $envelope accent
EOF2

# A drag across the bar editor, a quarter of its height from the top, paints bars.
drag $((ox + 10)) $((oy + 140)) $((ox + 230)) $((oy + 140))
park
settle painted
# shellcheck disable=SC2086
same_box opened painted $bars && fail "the drag across the bar editor changed nothing"
# shellcheck disable=SC2086
same_box opened painted $envelope || fail "the bar editor's drag changed the envelope"

# The peak point of the default attack (0.15 s on a logarithmic axis from 1 ms to 4 s,
# 0.3 of the width) sits 45 pixels right of the envelope's left edge, at its top inner
# edge; 20 pixels to the right lengthen the attack to about 1.5 s.
captured_drag $((ox + 45)) $((oy + 303)) 5 0 4
park
settle dragged
# shellcheck disable=SC2086
same_box painted dragged $envelope && fail "the envelope did not follow the drag of its peak"

# What the next start must show again, cut out before the window goes.
crop() { convert "$work/$1.ppm" -crop "$4x$5+$2+$3" +repage "ppm:$work/$1.$6.ppm"; }
# shellcheck disable=SC2086
crop dragged $envelope envelope
# shellcheck disable=SC2086
crop opened $bars bars

# Save in the quit confirmation (360 x 110, centred; Save at box x + 90, y + 67, 70 x 28)
# writes the project where it was opened from and quits. The box covers the node, so the
# click waits until it shows.
"$send_wm_delete" "$window" >/dev/null
eval "$(xdotool getwindowgeometry --shell "$window")"
box_x=$(((WIDTH - 360) / 2))
box_y=$(((HEIGHT - 110) / 2))
for _ in $(seq 1 60); do
  shot asking
  same_box dragged asking "$box_x" "$box_y" 360 110 || break
  sleep 0.5
done
same_box dragged asking "$box_x" "$box_y" 360 110 && fail "no quit confirmation after the close request"
xdotool mousemove --window "$window" $((box_x + 125)) $((box_y + 81)) click 1
wait_for_exit "$pid" 300
status=$?
[ "$status" -eq 0 ] || fail "exit status $status after Save in the quit confirmation"
pid=""
# The exit after the save leaves the session record on the saved file (a snapshot named
# there would reopen the project as unsaved, and its close would ask again).
expect_session "$work/showcase.patch" "$work/showcase.patch" "after Save in the quit confirmation"
attack=$(python3 - "$work/showcase.patch" <<'PY'
import json, sys
nodes = json.load(open(sys.argv[1]))["graph_data"]["nodes"]
print(*[n["data"]["DisplayShowcase"]["env_attack"] for n in nodes if n["node_type"] == "DisplayShowcase"])
PY
)
echo "saved env_attack: $attack"
python3 -c "import sys; sys.exit(0 if 1.0 < float(sys.argv[1]) < 2.5 else 1)" "$attack" ||
  fail "the saved attack is $attack, not the dragged one"

# The next start opens the saved project through the session record.
out="$work/out3.txt"
open_showcase 2
park
settle reopened
body_of reopened
# shellcheck disable=SC2046
crop reopened $(inside 0 15 12 9) envelope
# shellcheck disable=SC2046
crop reopened $(inside 0 6 12 4) bars
cmp -s "$work/dragged.envelope.ppm" "$work/reopened.envelope.ppm" || fail "the reopened envelope is not as dragged"
cmp -s "$work/opened.bars.ppm" "$work/reopened.bars.ppm" || fail "the reopened bars are not the defaults"
echo "reopened: the envelope as dragged, the bars at their defaults"
close_window
echo "3 passed, 0 failed"
