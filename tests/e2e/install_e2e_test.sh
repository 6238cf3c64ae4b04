#!/usr/bin/env bash
# The program as a user installs it: `cmake --install` into a temporary prefix puts the
# program, its scan child, the desktop entry and the icon there, and the entry passes
# desktop-file-validate. Started by its installed path from another working folder with a
# fresh HOME, the program opens its window on the theme background, plays a SIMP Osc
# cabled to a Mixer Channel through JACK, and the menu's Save puts the project into
# ~/.local/share/braidwell/saves/, the folder it keeps its files in; the window then closes.
# Usage: install_e2e_test.sh BUILD_DIR SEND_WM_DELETE SOURCE_DIR
set -u
build_dir=$1
source "$(dirname "$0")/lib.sh"
e2e_script "$build_dir/braidwell" "$2" "$3"

prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.txt" 2>&1 ||
  { cat "$work/install.txt"; fail "cmake --install failed"; }
for f in bin/braidwell bin/braidwell-plugin-scan share/applications/braidwell.desktop \
         share/icons/hicolor/scalable/apps/braidwell.svg; do
  [ -s "$prefix/$f" ] || fail "the install lacks $f"
done
[ -x "$prefix/bin/braidwell" ] && [ -x "$prefix/bin/braidwell-plugin-scan" ] || fail "the installed programs are not executable"
validation=$(desktop-file-validate "$prefix/share/applications/braidwell.desktop" 2>&1) ||
  fail "desktop-file-validate refused the entry: $validation"
[ -z "$validation" ] || fail "desktop-file-validate has remarks: $validation"
grep -qx 'Categories=AudioVideo;Audio;Midi;' "$prefix/share/applications/braidwell.desktop" ||
  fail "the entry's categories are not AudioVideo;Audio;Midi;"
echo "installed: program, scan child, desktop entry (validated) and icon under the prefix"

# The installed program, from a working folder that holds nothing of the build.
program="$prefix/bin/braidwell"
export HOME="$work/home"
mkdir -p "$HOME" "$work/elsewhere"
data="$HOME/.local/share/braidwell"
export BRAIDWELL_ZENITY_FILE="$data/saves/installed"  # the name a user types in Save As
cd "$work/elsewhere"
start_program "$out"
window=$(wait_for_window "$pid") || fail "no window titled Braidwell"
focus_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
park
wait_for_background 1300 1000 empty
grep -qF "info: data folder: $data" "$out" || fail "the program does not say it keeps its files in $data"
[ -d "$data/themes" ] || fail "the starter content was not unpacked into $data"
[ -z "$(ls -A "$work/elsewhere")" ] || fail "the program wrote into its working folder: $(ls -A "$work/elsewhere")"

place 441 464 SIMP WaveformOsc
place 641 464 "Mixer Channel" BusSend
drag_cable 531 479 631 484
expect_440 tone "from the installed program"

xdotool mousemove --window "$window" 20 17 click 1
settle menu
xdotool mousemove --window "$window" 50 95 click 1
park
saved="$data/saves/installed.patch"
for _ in $(seq 1 40); do
  [ -s "$saved" ] && break
  sleep 0.25
done
[ -s "$saved" ] || fail "Save wrote no $saved"
grep -qF -- "$data/saves" "$BRAIDWELL_ZENITY_LOG" || fail "the file chooser did not start in $data/saves"
python3 - "$saved" <<'PY' || fail "the saved project lacks the two nodes or their cable"
import json, sys
graph = json.load(open(sys.argv[1]))["graph_data"]
ids = {n["node_type"]: n["id"] for n in graph["nodes"]}
sys.exit(0 if "WaveformOsc" in ids and "BusSend" in ids and graph["connections"] else 1)
PY
echo "saved: $saved"
close_window_discarding
echo "1 passed, 0 failed"
