#!/usr/bin/env bash
# The autosave in the real program, with a fresh HOME: a SIMP Osc placed through the
# node search is snapshotted a moment later, and the program then ends without a word
# (killed, as in a crash). The newest snapshot in "autosaves" is a
# "<digits>_unsaved.patch" naming a WaveformOsc node with its layout entry, and
# "program/session.json" points at that file with no project path. A second start
# restores that session: the session log says "Restored last session" and the canvas
# shows the node again. Quitting it with Discard keeps the snapshots but leaves a session
# record that names nothing, so the discarded edits are not restored.
# Usage: autosave_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"
data() { echo "$work/home/Library/Application Support/braidwell"; }

export HOME="$work/home"
mkdir -p "$HOME"
open_window
xdotool mousemove --window "$window" 800 500
for _ in $(seq 1 120); do
  grep -q "first frame" "$out" 2>/dev/null && break
  sleep 0.5
done
settle empty

xdotool mousemove --window "$window" 800 500 click --repeat 2 --delay 120 1
settle opened
xdotool type --delay 80 SIMP
settle typed
xdotool key Return
for _ in $(seq 1 20); do
  cat "$(data)"/logs/session_*.log 2>/dev/null | grep -q "Added WaveformOsc" && break
  sleep 0.25
done
cat "$(data)"/logs/session_*.log 2>/dev/null | grep -q "Added WaveformOsc" || fail "the node search added no SIMP Osc"

# The snapshot follows a second after the last input.
for _ in $(seq 1 120); do
  ls "$(data)/autosaves" 2>/dev/null | grep -q '_unsaved\.patch$' && break
  sleep 0.5
done
sleep 1  # its session record is written just after it
kill -9 "$pid"
wait_for_exit "$pid" 300
pid=""

# The newest snapshot is the last one taken.
snapshots=()
while IFS= read -r name; do snapshots+=("$name"); done < <(ls -A "$(data)/autosaves" | sort -n)
[ "${#snapshots[@]}" -ge 1 ] || fail "autosaves is empty"
name=${snapshots[-1]}
[[ "$name" =~ ^[0-9]+_unsaved\.patch$ ]] || fail "the snapshot is named '$name'"
snapshot="$(data)/autosaves/$name"

python3 - "$snapshot" <<'PY' || fail "the snapshot does not hold the placed node"
import json, sys
doc = json.load(open(sys.argv[1]))
oscs = [n for n in doc["graph_data"]["nodes"] if n["node_type"] == "WaveformOsc"]
assert len(oscs) == 1, f"{len(oscs)} WaveformOsc nodes"
assert "WaveformOsc" in oscs[0]["data"], oscs[0]["data"]
layout = [l for l in doc["layout_data"] if l["node_id"] == oscs[0]["id"]]
assert len(layout) == 1 and not layout[0]["hidden"], layout
assert doc["graph_data"]["node_count"] == len(doc["graph_data"]["nodes"])
print("snapshot:", oscs[0]["id"], layout[0]["position"])
PY

absolute=$(realpath "$snapshot")
expected="{\"file\":\"$absolute\",\"project_path\":null}"
session=$(cat "$(data)/program/session.json")
[ "$session" = "$expected" ] || fail "session record '$session', expected '$expected'"

# The second start reopens the snapshot on its first frame.
out="$work/out2.txt"
open_window
for _ in $(seq 1 120); do
  session_log | grep -q "Restored last session" && break
  sleep 0.5
done
session_log | grep -q "Restored last session" || fail "the second start restored nothing"
settle restored
shot restored || fail "no screenshot of the restored canvas"
python3 "$(dirname "$0")/node_boxes.py" "$work/restored.ppm" "$theme" 241 64 1359 1050 >"$work/restored.boxes"
[ "$(wc -l <"$work/restored.boxes")" -ge 1 ] || fail "the restored canvas shows no node"
[ -f "$(data)/program/restoring.lock" ] && sleep 3  # the restore guard goes 120 frames later
[ -f "$(data)/program/restoring.lock" ] && fail "the restore guard file stayed"
close_window_discarding  # a session restored from a snapshot counts as unsaved
[ "$(cat "$(data)/program/session.json")" = '{"file":null,"project_path":null}' ] ||
  fail "after Discard the session record is '$(cat "$(data)/program/session.json")'"
[ -f "$snapshot" ] || fail "the snapshot went with Discard"
echo "3 passed, 0 failed"
