#!/usr/bin/env bash
# Projects that cannot be opened, chosen in the file dialog (menu, Open; the stand-in
# zenity answers the file), say so in the window: the status line at the bottom right
# shows "Could not open song.patch: ..." with where the text is broken, the session log
# keeps the line, and the project that was open stays (the window still closes without
# asking, as nothing changed). A file cut in the middle, and one with more nodes than
# the program holds (6,005 against 4,999), are opened in turn.
# Usage: open_failure_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"
export HOME="$work/home"
mkdir -p "$HOME"

cut="$work/cut.patch"
printf '{"version":1,\n"graph_data":{"nodes":[' >"$cut"
big="$work/big.patch"
python3 - "$big" <<'PY'
import json, sys
nodes = [{"id": i, "node_type": "WaveformOsc", "data": {"WaveformOsc": {}}} for i in range(1, 6006)]
doc = {"version": 1, "graph_data": {"nodes": nodes, "connections": [], "node_count": 6005, "connection_count": 0},
       "layout_data": []}
open(sys.argv[1], "w").write(json.dumps(doc))
PY

# The dialog answers one file, whose content each open puts in place first.
chosen="$work/song.patch"
export BRAIDWELL_ZENITY_FILE="$chosen"
open_window
for _ in $(seq 1 600); do
  grep -q "first frame" "$out" && break
  sleep 0.1
done
grep -q "first frame" "$out" || fail "no first frame"
park
settle before

# Menu (the button at the top left), Open (its second row); the dialog answers the
# chosen file, with FILE's content; waits for the session log's line LINE and for the
# status line to show at the bottom.
open_through_menu() {
  local file=$1 line=$2 name=$3
  cp "$file" "$chosen"
  xdotool mousemove --window "$window" 20 17 click 1
  settle "menu-$name"
  xdotool mousemove --window "$window" 50 71 click 1
  park
  wait_for_log 1 "$line" || fail "the session log does not say '$line' (dialog: $(tr '\n' ' ' <"$BRAIDWELL_ZENITY_LOG"))"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # Once the dialog's veil has gone (the middle of the canvas as before), the status
  # line's text stands at the bottom right, where nothing was before.
  local shown=""
  for _ in $(seq 1 10); do
    shot "$name"
    if same_box before "$name" $((WIDTH / 2 - 150)) $((HEIGHT / 2 - 20)) 300 40 &&
       ! same_box before "$name" $((WIDTH - 620)) $((HEIGHT - 33)) 615 31; then
      shown=1
      break
    fi
    sleep 0.2
  done
  [ -n "$shown" ] || fail "no status line at the bottom right after opening $file"
}
open_through_menu "$cut" "Could not open song.patch: the file ends in the middle (line 2, column 24)" cut
open_through_menu "$big" \
  "Could not open song.patch: it holds 6005 nodes, more than the 4999 this program holds (setting max_nodes)" big
grep -q "Loaded " <(session_log) && fail "a refused file was taken"

# Nothing changed: the close request is taken at once.
close_and_wait "$window" "$pid"
status=$?
[ "$status" -ne 124 ] || fail "the close request asked first: the project changed"
pid=""
[ "$status" -eq 0 ] || fail "exit status $status"
echo "2 refused files said in the window; 2 passed, 0 failed"
