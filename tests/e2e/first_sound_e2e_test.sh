#!/usr/bin/env bash
# The README's "First sound", done as a new user does it in the real program: on the
# empty canvas a double click, "SIMP" and Enter add a SIMP Osc; a double click to its
# right, "Mixer Channel" and Enter add a Mixer Channel; a drag from the oscillator's
# output dot to the channel's input dot cables them, and the program's JACK output then
# carries 440 Hz; the menu's Save row asks the file dialog for a name, and the project
# written there holds both nodes and the cable between them. Then, as the README warns, a
# second SIMP Osc's output dragged onto the channel's input is refused with "Connection
# failed: incompatible types", and the session log says the input already has a cable;
# the window then closes. Keep these steps and the README's in step. Screenshots are copied as PNG into
# $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: first_sound_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"

# The file dialog answers with the name a user would type (the program adds ".patch").
mkdir -p "$work/projects"
fake_file_dialog "$work/projects/first sound"
saved="$work/projects/first sound.patch"

export HOME="$work/home"
mkdir -p "$HOME"
start_program "$out" env PATH="$work/dialog:$PATH"
window=$(wait_for_window "$pid") || fail "no window titled Braidwell"
focus_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
park
wait_for_background 1300 1000 empty

# At zoom 2 a grid point (x, y) is the pixel (241 + 20 x, 64 + 20 y), and a node added
# there has its body's top left corner there.
# 1. A SIMP Osc at grid (10, 20): its output at the pixel (531, 479).
place 441 464 SIMP WaveformOsc
# 2. A Mixer Channel at grid (20, 20): its input at the pixel (631, 484).
place 641 464 "Mixer Channel" BusSend
read -r silent_share silent_peak <<<"$(tone_at_440 1 before.wav)"
echo "before the cable: 440 Hz share $silent_share, peak $silent_peak"
python3 -c "import sys; sys.exit(0 if $silent_peak < 0.001 else 1)" ||
  fail "sound before the cable (peak $silent_peak)"

# 3. The cable, dragged from port to port.
drag_cable 531 479 631 484
expect_440 tone "at the JACK output after the cable"

# 4. Menu (the button at the top left), Save (its third row): the file dialog.
menu_save "$saved"
python3 - "$saved" <<'PY' || fail "the saved project lacks the two nodes or their cable"
import json, sys
graph = json.load(open(sys.argv[1]))["graph_data"]
ids = {n["node_type"]: n["id"] for n in graph["nodes"]}
cabled = any(c["source_node"] == ids.get("WaveformOsc") and c["target_node"] == ids.get("BusSend")
             for c in graph["connections"])
sys.exit(0 if "WaveformOsc" in ids and "BusSend" in ids and cabled else 1)
PY

# An input takes one cable: a second SIMP Osc at grid (10, 30), its output (531, 679)
# dragged onto the Mixer Channel's input.
place 441 664 SIMP WaveformOsc
drag 531 679 631 484
wait_for_log 1 "Connection failed: incompatible types" ||
  fail "a second cable into the Mixer Channel's input was not refused with the usual words"
wait_for_log 1 "already has a cable, and an input takes one" ||
  fail "the session log does not say why the second cable was refused"
park
settle refused
expect_440 tone_after_refusal "at the JACK output after the refused cable"

# The project is on disk: a confirmation, should the close ask, is answered Discard.
close_window_discarding
echo "1 passed, 0 failed"
