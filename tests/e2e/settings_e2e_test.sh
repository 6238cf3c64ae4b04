#!/usr/bin/env bash
# The settings dialog in the real program. In a 1600 x 1200 window the menu's Settings
# row (50, 143) opens the 640 x 600 dialog at (480, 300) over a dimmed window. On its
# Audio page the Buffer Size box (x 856..1096, y 494..520) opens a list below it;
# "512" is its fifth row (y 624..650). Save stores "buffer_size":512 in
# program/settings.json, re-opens the JACK stream (its ports come back) and says
# "Audio reconfigured" in the session log; the configuration dump lists the JACK
# device ("system"). Escape closes the dialog. Screenshots are copied as PNG into
# $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: settings_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"
export HOME="$work/home"
mkdir -p "$HOME"
data="$HOME/.local/share/braidwell"
python3 - "$work" "$(dirname "$0")" <<'PY' || fail "the project could not be written"
import sys
sys.path.insert(0, sys.argv[2])
from patch_file import cable, node, write_session_project
nodes = [node(1, "WaveformOsc"), node(2, "BusSend"), node(3, "BusTap"), node(4, "AudioOutput")]
write_session_project(sys.argv[1], "tone", nodes, [cable(1, 2, 2), cable(3, 4, 2)])
PY
open_restored_project WaveformOsc
xdotool mousemove --window "$window" 1300 900
wait_for_background 1300 900 start
expect_440 before "before the change"

# Menu, then its fifth row: the dialog, over a dimmed window.
xdotool mousemove --window "$window" 20 17 click 1
sleep 0.3
xdotool mousemove --window "$window" 50 143 click 1
xdotool mousemove --window "$window" 1300 900
settle_checked dialog <<'EOF2'
not 1300 900 bg
is 700 600 bg
has 478 298 4 600 mg
has 1118 298 4 600 mg
EOF2
same_box start dialog 0 0 470 290 && fail "the window behind the dialog is not dimmed"

# Buffer Size: open the list, pick 512, Save.
xdotool mousemove --window "$window" 976 507 click 1
sleep 0.4
xdotool mousemove --window "$window" 976 637 click 1
sleep 0.4
xdotool mousemove --window "$window" 962 872 click 1
echo "Save pressed at $(date +%s.%N)"
for _ in $(seq 1 100); do
  session_log | grep -q "Audio reconfigured" && break
  sleep 0.2
done
echo "reconfigured by $(date +%s.%N)"
session_log | grep -q "Audio reconfigured: .* @ 44100 Hz, engine block 512" ||
  fail "no 'Audio reconfigured ... engine block 512' in the session log"
grep -q '"buffer_size":512' "$data/program/settings.json" || fail "settings.json does not hold buffer_size 512"
wait_for_ports 2 || fail "the JACK ports did not come back after Save"
sleep 1  # the re-opened stream runs
expect_440 reopened "after the audio re-open"
grep -q "========== AUDIO CONFIG DUMP (Apply pressed) ==========" "$out" || fail "no configuration dump"
sed -n '/^-- Output devices (API [a-z_]*) --$/,/^-- Input/p' "$out" | grep -q "^  id=1 .*  system$" ||
  fail "the dump lists no JACK device"
xdotool mousemove --window "$window" 1300 900
settle saved

focus_window
xdotool key --clearmodifiers Escape
settle_checked closed <<'EOF2'
is 1300 900 bg
EOF2
close_window
echo "2 passed, 0 failed"
