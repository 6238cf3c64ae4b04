#!/usr/bin/env bash
# The autosave in the real program, with a fresh HOME: a SIMP Osc and a Mixer Channel
# placed through the node search and cabled by a drag play 440 Hz; a snapshot follows a
# moment later, and the program then ends without a word (killed, as in a crash). The
# newest snapshot in "autosaves" is a "<digits>_unsaved.patch" naming the WaveformOsc and
# the BusSend with their layout entries and the cable between them, and
# "program/session.json" points at that file with no project path. A second start
# restores that session: the session log says "Restored last session", the canvas shows
# the nodes again and the JACK output carries 440 Hz again. Quitting it with Discard
# keeps the snapshots but leaves a session record that names nothing, so the discarded
# edits are not restored. Along the way: the hidden temporary a killed snapshot write
# left goes at start, a minute idle while the ORCA demo runs writes no snapshot, and
# another project's snapshot is never pruned.
# Usage: autosave_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"

export HOME="$work/home"
mkdir -p "$HOME"
# Another project's snapshot from an earlier session, and the hidden temporary of a
# snapshot write that was killed part-way (its process is gone).
mkdir -p "$(data)/autosaves"
other="$(data)/autosaves/1000000000000_other.patch"
stale="$(data)/autosaves/.braidwell-save-0123456789abcdef-999999999-1"
echo '{"version":1,"graph_data":{"nodes":[],"connections":[],"node_count":0,"connection_count":0}}' >"$other"
echo '{"version":1,"gra' >"$stale"
open_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
park
wait_for_background 1300 1000 empty
[ -e "$stale" ] && fail "the stale temporary of a killed snapshot write is still there"
expect_snapshots 1 "start"

# As in the first-sound steps: at zoom 2 a grid point (x, y) is the pixel
# (241 + 20 x, 64 + 20 y). A SIMP Osc at grid (10, 20), its output at (531, 479); a
# Mixer Channel at grid (20, 20), its input at (631, 484); a drag cables them.
place 441 464 SIMP WaveformOsc
place 641 464 "Mixer Channel" BusSend
drag_cable 531 479 631 484
expect_440 before "before the crash"

# A snapshot follows a second after the last input: wait for one that holds the cable
# (the hidden default patch has one of its own).
cabled_snapshot() {
  local name
  for name in $(ls -A "$(data)/autosaves" 2>/dev/null | grep '_unsaved\.patch$'); do
    grep -q '"connection_count":[2-9]' "$(data)/autosaves/$name" && grep -q '"BusSend"' "$(data)/autosaves/$name" &&
      return 0
  done
  return 1
}
for _ in $(seq 1 120); do
  cabled_snapshot && break
  sleep 0.5
done
cabled_snapshot || fail "no snapshot holds the cable"
sleep 1  # its session record is written just after it
# Idle for more than the minute's autosave pass while the ORCA demo runs: no new snapshot,
# and the other project's snapshot stays.
idle=$(snapshot_names | wc -l)
sleep 65
expect_snapshots "$idle" "a minute idle"
[ -f "$other" ] || fail "another project's snapshot was pruned"
kill -9 "$pid"
wait_for_exit "$pid" 300
pid=""

# The newest snapshot is the last one taken.
name=$(snapshot_names | tail -n 1)
[[ "$name" =~ ^[0-9]+_unsaved\.patch$ ]] || fail "the snapshot is named '$name'"
snapshot="$(data)/autosaves/$name"

python3 - "$snapshot" <<'PY' || fail "the snapshot does not hold the placed nodes and their cable"
import json, sys
doc = json.load(open(sys.argv[1]))
graph = doc["graph_data"]
ids = {}
for tag in ("WaveformOsc", "BusSend"):
    found = [n for n in graph["nodes"] if n["node_type"] == tag]
    assert len(found) == 1, f"{len(found)} {tag} nodes"
    assert tag in found[0]["data"], found[0]["data"]
    layout = [l for l in doc["layout_data"] if l["node_id"] == found[0]["id"]]
    assert len(layout) == 1 and not layout[0]["hidden"], layout
    ids[tag] = found[0]["id"]
assert any(c["source_node"] == ids["WaveformOsc"] and c["target_node"] == ids["BusSend"]
           for c in graph["connections"]), graph["connections"]
assert graph["node_count"] == len(graph["nodes"])
print("snapshot:", ids)
PY

absolute=$(realpath "$snapshot")
expected="{\"file\":\"$absolute\",\"project_path\":null}"
session=$(cat "$(data)/program/session.json")
[ "$session" = "$expected" ] || fail "session record '$session', expected '$expected'"

# The second start reopens the snapshot on its first frame.
out="$work/out2.txt"
open_restored_project BusSend
settle restored
shot restored || fail "no screenshot of the restored canvas"
python3 "$(dirname "$0")/node_boxes.py" "$work/restored.ppm" "$theme" 241 64 1359 1050 >"$work/restored.boxes"
[ "$(wc -l <"$work/restored.boxes")" -ge 2 ] || fail "the restored canvas does not show both nodes"
expect_440 restored_tone "after the restore"
# The restore guard goes 120 frames after the restore (2 s at 60 frames a second, longer
# on a loaded machine).
for _ in $(seq 1 80); do
  [ -f "$(data)/program/restoring.lock" ] || break
  sleep 0.25
done
[ -f "$(data)/program/restoring.lock" ] && fail "the restore guard file stayed 20 s after the restore"
close_window_discarding  # a session restored from a snapshot counts as unsaved
[ "$(cat "$(data)/program/session.json")" = '{"file":null,"project_path":null}' ] ||
  fail "after Discard the session record is '$(cat "$(data)/program/session.json")'"
[ -f "$snapshot" ] || fail "the snapshot went with Discard"
echo "4 passed, 0 failed"
