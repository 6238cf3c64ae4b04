#!/usr/bin/env bash
# The starter subpatch "Sleep Pad 432.subpatch" in the real program: a first start with a
# fresh HOME unpacks all 53 starter files, both subpatches among them; the sidebar's
# Subpatches tab lists "Sleep Pad 432.subpatch" first (A-Z, before "Tavrin.subpatch"), a
# click on it loads it (the console says so: 144 nodes in one subpatch) and a click on the
# canvas places its container. A Mixer Channel added through the node search and a cable
# dragged from the container's output to it bring the pad to the JACK output: heard, within
# full scale, its strongest partials at the A of A4 = 432 Hz and its octaves (54, 108, 216
# and 432 Hz, each within 12 cents; 440's are 32 cents away). The menu's Save writes a
# project holding the container, its nodes and the cable; the program started again opens
# it, and the pad sounds as before. Screenshots are copied as PNG into
# $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: sleep_pad_subpatch_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"

# The file dialog answers with the name a user would type (the program adds ".patch").
mkdir -p "$work/projects"
fake_file_dialog "$work/projects/sleep pad"
saved="$work/projects/sleep pad.patch"

export HOME="$work/home"
data=$(data)
mkdir -p "$HOME"

# Records 4 s of the program into $work/$1.wav and fails, naming WHEN ($2), unless it is
# heard within full scale and the strongest partial near each A (54 to 432 Hz) is that A.
expect_pad() {
  local verdict
  record_output 4 "$1.wav"
  verdict=$(python3 - "$(dirname "$0")" "$work/$1.wav" <<'PY'
import math, sys
sys.path.insert(0, sys.argv[1])
from sound import left_channel
rate, left = left_channel(sys.argv[2])
left = left[rate // 10:]  # past any start-up
peak = max(abs(x) for x in left)
# Eight samples averaged a step (a low-pass far above 500 Hz): the partials are found
# at 5.5 kHz in a fraction of the time.
step = 8
low = [sum(left[k:k + step]) / step for k in range(0, len(left) - step + 1, step)]
n = len(low)
low = [x * (0.5 - 0.5 * math.cos(2 * math.pi * k / n)) for k, x in enumerate(low)]  # Hann
slow_rate = rate / step
def amplitude(hz):
    c = 2 * math.cos(2 * math.pi * hz / slow_rate)
    s1 = s2 = 0.0
    for x in low:
        s1, s2 = x + c * s1 - s2, s1
    return s1 * s1 + s2 * s2 - c * s1 * s2
faults, figures = [], ["peak %.3f" % peak]
if not 0.01 < peak <= 1.0:
    faults.append("the peak is %.4f" % peak)
for a in (54.0, 108.0, 216.0, 432.0):
    # Strongest within 5 % of the A, in steps of 1 cent.
    candidates = [a * 2 ** (c / 1200) for c in range(-85, 86)]
    found = max(candidates, key=amplitude)
    cents = 1200 * math.log2(found / a)
    figures.append("%g Hz at %+.0f cents" % (a, cents))
    if abs(cents) > 12:
        faults.append("the partial near %g Hz is %+.0f cents off" % (a, cents))
print("; ".join(faults + figures))
sys.exit(1 if faults else 0)
PY
) || fail "the pad $2: $verdict"
  echo "the pad $2: $verdict"
}

start_program "$out" env PATH="$work/dialog:$PATH"
window=$(wait_for_window "$pid") || fail "no window titled Braidwell"
focus_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
park
wait_for_background 1300 1000 empty
[ -s "$data/subpatches/Sleep Pad 432.subpatch" ] || fail "the first start did not unpack subpatches/Sleep Pad 432.subpatch"
starters=$(cd "$data" && find themes presets subpatches orca -type f | wc -l)
echo "starter files in the data folder: $starters"
[ "$starters" -eq 53 ] || fail "the first start unpacked $starters starter files, not 53"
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
xdotool mousemove --window "$window" 100 $((rows + 11)) click 1
sleep 0.5
xdotool mousemove --window "$window" 700 450
loaded="Loaded subpatch from .*Sleep Pad 432.subpatch: 144 nodes, 1 subpatches"
for _ in $(seq 1 40); do
  grep -q "$loaded" "$out" && break
  sleep 0.25
done
grep -q "$loaded" "$out" || fail "the console does not say Sleep Pad 432.subpatch was loaded with its 144 nodes"
settle carried
xdotool click 1
park
expect_changed_box placed library 300 150 1000 800 "no container shows on the canvas"
settle placed

# The container, the only node shown: its output, 2 grid units (40 pixels) below the top
# of its body, which starts under a title band of 20 pixels, on its right edge.
read -r bx by bw bh <<<"$(python3 "$(dirname "$0")/node_boxes.py" "$work/placed.ppm" "$theme" 241 64 1359 1050)"
echo "container drawn at $bx $by ($bw x $bh pixels)"
[ "${bw:-0}" -ge 140 ] || fail "no container box found on the canvas"
out_x=$((bx + bw - 2))
out_y=$((by + 60))

# A Mixer Channel at grid (40, 20), the pixel (1041, 464) at zoom 2; its input "In" at
# (1031, 484). Then the cable from the container's output to it.
place 1041 464 "Mixer Channel" BusSend
drag_cable "$out_x" "$out_y" 1031 484
expect_pad first "at the JACK output after the cable"
shot sounding

# Menu (the button at the top left), Save (its third row): the file dialog.
menu_save "$saved"
python3 - "$saved" <<'PY' || fail "the saved project lacks the container, its nodes or its cable"
import json, sys
project = json.load(open(sys.argv[1]))
graph = project["graph_data"]
types = {n["id"]: n["node_type"] for n in graph["nodes"]}
containers = [i for i, t in types.items() if t == "SubpatchContainer"]
channels = [i for i, t in types.items() if t == "BusSend"]
inside = [l for l in project["layout_data"] if l.get("subpatch_id", 0) != 0]
names = [e["name"] for e in project["subpatch_entries"]]
# The cable runs in the engine from the subpatch's output node, which the container shows.
outputs = [l["node_id"] for l in inside if types.get(l["node_id"]) == "SubpatchOutput"]
cabled = any(c["source_node"] in outputs and c["target_node"] in channels for c in graph["connections"])
print("saved: %d containers, %d nodes inside, subpatches %s, cabled %s" % (len(containers), len(inside), names, cabled))
sys.exit(0 if len(containers) == 1 and len(inside) == 144 and names == ["Sleep Pad 432"] and cabled else 1)
PY
close_window_discarding

# Started again, the program opens the saved project (the session record names it): the
# container shows as it did and the pad sounds at the JACK output once more.
# (Its node messages overflow the log's ring, so the restore itself is awaited.)
open_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
wait_for_log 1 "Restored last session" 60 || fail "the saved project was not opened again"
park
sleep 6  # the pad swells in again from silence
settle reopened
read -r rx ry rw rh <<<"$(python3 "$(dirname "$0")/node_boxes.py" "$work/reopened.ppm" "$theme" 241 64 1359 1050 | sort -k3 -n | tail -n 1)"
echo "reopened container drawn at $rx $ry ($rw x $rh pixels)"
# (The view reopens at another place; its fraction of a pixel may take one off each side.)
[ "$(( ${rw:-0} - bw ))" -ge -2 ] && [ "$(( ${rw:-0} - bw ))" -le 2 ] && [ "$(( ${rh:-0} - bh ))" -ge -2 ] &&
  [ "$(( ${rh:-0} - bh ))" -le 2 ] || fail "the reopened container is ${rw:-no} x ${rh:-no} pixels, not $bw x $bh"
expect_pad reopened "after the project was opened again"
close_window
echo "1 passed, 0 failed"
