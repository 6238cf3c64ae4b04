#!/usr/bin/env bash
# Plugin editor windows in the real program, fresh HOME, with the CLAP and VST3 catalogue
# caches naming the test plugins' files. For the CLAP "Test Gain" and then the VST3 "Test
# Gain", each placed from the node search: a press on its "GUI" button opens a window
# titled with the plugin's name whose centre is the editor's colour (40, 160, 80); with
# the editor moved aside the main window's picture is what it was before the editor
# opened; `xdotool windowsize` to 500 x 300 leaves the editor's colour at (480, 280) of
# the window; WM_DELETE_WINDOW closes it with no error or editor warning in the session
# log. Deleting a node whose editor is open closes the editor; closing the program with
# an editor open ends it with status 0. Screenshots are copied as PNG into
# $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: plugin_editors_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR TEST_PLUGIN_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"
plugins=$4
export HOME="$work/home"
data="$HOME/.local/share/braidwell"
mkdir -p "$data/program" "$work/clap" "$work/vst3"
cp "$plugins/test_clap.so" "$work/clap/Test.clap"
cp "$plugins/test_vst3.so" "$work/vst3/Test.vst3"
export CLAP_PATH="$work/clap" VST3_PATH="$work/vst3"
python3 - "$data/program" "$work/clap/Test.clap" "$work/vst3/Test.vst3" <<'PY'
import json, sys
folder, clap, vst3 = sys.argv[1:]
def cache(name, entries):
    json.dump({"version": 1, "plugins": entries}, open(f"{folder}/plugin_cache_{name}.json", "w"), indent=2)
cache("clap", [{"id": "test.clap.gain", "name": "Test Gain", "path": clap, "sub_categories": ""},
               {"id": "test.clap.sine", "name": "Test Sine", "path": clap, "sub_categories": ""}])
cache("vst3", [{"id": "".join("%02x" % (0xa0 + i) for i in range(16)), "name": "Test Gain", "path": vst3,
                "sub_categories": "Fx"}])
PY
editor_colour="40 160 80"

open_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
wait_for_log 1 "info: CLAP: 2 plugin(s) from cache" || fail "the CLAP cache was not read"
wait_for_log 1 "info: VST3: 1 plugin(s) from cache" || fail "the VST3 cache was not read"
park
wait_for_background 1300 1000 empty

# At zoom 2 a grid point (x, y) is the pixel (241 + 20 x, 64 + 20 y), and a node added
# there has its body's top left corner there. A plugin node is 6 x 3 grid units; its
# "GUI" button spans (0.5, 0.5) to (5.5, 2.5), so its centre is 60 x 30 pixels into the
# body.

# True once no window of the program is titled $1 (up to 10 s).
editor_gone() {
  for _ in $(seq 1 100); do
    [ -z "$(xdotool search --all --pid "$pid" --name "^$1\$" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  return 1
}
# The window $1's size as "W H".
window_size() {
  local WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$WIDTH $HEIGHT"
}
# Fails when the session log holds an error or a warning of the editor windows.
no_editor_trouble() {
  session_log | grep -E "error|warning: plugin_window" && fail "$1"
  return 0
}

# One plugin's editor: NAME (its search text and window title), LOGGED (the session log's
# text for the node), X Y (the node's grid point in pixels), then the keys that choose it
# in the search's list (both plugins are named "Test Gain"; the CLAP one is listed first).
editor_round() {
  local name=$1 logged=$2 x=$3 y=$4 editor size
  place_logged "$x" "$y" "$name" "$logged" "${@:5}"
  settle "placed-$logged"
  # The node selected (a click on its body below the button, as the button's press may
  # select it too), the status line of its placing faded out (3.5 s).
  xdotool mousemove --window "$window" $((x + 59)) $((y + 55)) click 1
  park
  sleep 4
  settle "before-$logged"
  xdotool mousemove --window "$window" $((x + 60)) $((y + 30)) click 1
  editor=$(wait_for_editor "$name") || fail "no window titled '$name' after its GUI button"
  park
  size=$(window_size "$editor")
  echo "$name: editor window $editor, $size"
  editor_shot_with_colour "opened-$logged" "$editor" 150 100

  # Moved aside (the screen is 1920 x 1440, the main window 1600 x 1200 at its corner).
  xdotool windowmove "$editor" 1610 10
  sleep 0.5
  settle "aside-$logged"
  same_picture "before-$logged" "aside-$logged" ||
    fail "the main window's picture changed with the '$name' editor open and moved aside"

  # Resized as a user would, fully on the screen.
  xdotool windowmove "$editor" 1400 1130
  xdotool windowsize "$editor" 500 300
  sleep 1
  size=$(window_size "$editor")
  [ "$size" = "500 300" ] || fail "the '$name' editor is $size after a resize to 500 x 300"
  editor_shot_with_colour "resized-$logged" "$editor" 480 280

  "$send_wm_delete" "$editor" >/dev/null
  editor_gone "$name" || fail "the '$name' editor is still there after WM_DELETE_WINDOW"
  kill -0 "$pid" 2>/dev/null || fail "the program is gone after the editor closed"
  no_editor_trouble "the session log has an error after the '$name' editor closed"
}

editor_round "Test Gain" "of type CLAPNode" 641 464
editor_round "Test Gain" "of type VST3Node" 641 664 Down

# The CLAP node's editor again, then the node deleted: a click on its body below the
# button selects it, Delete removes it and its editor.
xdotool mousemove --window "$window" 701 494 click 1
wait_for_editor "Test Gain" >/dev/null || fail "the CLAP editor did not open again"
xdotool mousemove --window "$window" 700 519 click 1
focus_window
xdotool key Delete
editor_gone "Test Gain" || fail "the CLAP editor is still there after its node was deleted"
park

# The program closed with the VST3 editor open.
xdotool mousemove --window "$window" 701 694 click 1
wait_for_editor "Test Gain" >/dev/null || fail "the VST3 editor did not open again"
park
close_window_discarding
no_editor_trouble "the session log has an error after the program closed"
session_log | tail -n 1 | grep -q "=== Session ended ===" || fail "the session log does not end with its last line"
echo "1 passed, 0 failed"
