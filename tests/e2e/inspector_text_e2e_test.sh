#!/usr/bin/env bash
# The inspector's texts at its default height in the real program. A saved project (named
# by the session record) holds a Simp Synth whose Cutoff is at 20 kHz. Selected, its 22
# rows fill the Parameters tab: the Cutoff's "20000.00" stands clear of its slider, and
# the rows that would make a fourth column, which the panel is too narrow for, go into
# the three that fit and are scrolled into view with the wheel. Then the Step Seq tab
# and its "+": each of the eight rows shows its note name beside its M and S, with none
# of the name's ink over them. Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS
# when it names a folder.
# Usage: inspector_text_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$@"

export HOME="$work/home"
python3 - "$work" "$(dirname "$0")" <<'PY' || fail "the project could not be written"
import sys
work = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from patch_file import node, write_session_project
write_session_project(work, "synth", [node(1, "PolySynth", {"filter_cutoff": 20000})], [], {1: (5, 5)})
PY

# What is wrong is gathered and said at the end, so that one run shows every fault.
faults=()
fault() { faults+=("$1"); echo "FAULT: $1"; }

open_restored_project PolySynth
park
settle restored
read -r nx ny nw _ <<<"$(python3 "$(dirname "$0")/node_boxes.py" "$work/restored.ppm" "$theme" 241 64 1359 860 | head -n 1)"
[ -n "${nw:-}" ] || fail "no node drawn"
# The inspector opened at its grip, the Parameters tab (its place in the default strip),
# the synth selected by its title. The tab's content starts at (241, 954).
xdotool mousemove --window "$window" 920 1150 click 1
park
settle opened
xdotool mousemove --window "$window" 1151 940 click 1
park
settle params_tab
xdotool mousemove --window "$window" $((nx + nw / 2)) $((ny + 8)) click 1
park
# Three columns of 360 fit the panel's 1359 units, four would not. The second column
# (x 611) holds the Cutoff: its value "20000.00", like every value of that column,
# leaves the 4 units after its slider's end (x 802) clear; no fourth column box shows
# at x 1341.
settle_checked params <<<"has 611 966 1 120 mg"
python3 "$checker" "$work/params.ppm" "$theme" <<<"has 803 990 3 170 fg" >/dev/null &&
  fault "a value of the second column runs into its slider"
python3 "$checker" "$work/params.ppm" "$theme" <<<"has 1341 966 1 120 mg" >/dev/null &&
  fault "a fourth column is cut at the panel's edge"
# The wheel over the tab scrolls its rows up (the two dozen units they reach below the
# panel): the scrollbar's thumb (x 1591..1596; its left column is clear of the bar's
# line) leaves the top of the bar for its bottom.
python3 "$checker" "$work/params.ppm" "$theme" <<<"has 1591 955 1 8 mg" >/dev/null ||
  fault "no scrollbar thumb at the top of the panel's edge"
for _ in 1 2 3 4; do
  xdotool mousemove --window "$window" 1000 1100 click 5
  sleep 0.2
done
park
expect_changed_box params_scrolled params 1589 954 8 12 "the wheel did not move the scrollbar's thumb"
python3 "$checker" "$work/params_scrolled.ppm" "$theme" <<<"has 1591 955 1 8 mg" >/dev/null &&
  fault "the wheel did not scroll the rows to their end"

# The Step Seq tab and its "+": "Seq 1", 8 rows of 18 units from y 1019 (the grid's top),
# each row's label box x 245..293: the note name in x 245..269, M in 269..281, S in
# 281..293.
# The transport plays, so only the label column settles (the step header moves).
xdotool mousemove --window "$window" 871 940 click 1
park
settle seq_tab 241 954 300 50
xdotool mousemove --window "$window" 357 972 click 1
park
expect_checks seq_new <<<"has 246 1022 22 12 fg"  # the first row's name, once the frames took the click
settle seq_new 241 1019 56 145
python3 - "$(dirname "$0")" "$work/seq_new.ppm" "$theme" <<'PY' || fault "a row's note name is not apart from its M and S"
import sys
sys.path.insert(0, sys.argv[1])
from pixel_checks import first_failure, read_ppm, read_theme
width, pixels = read_ppm(sys.argv[2])[0], read_ppm(sys.argv[2])[2]
theme = read_theme(sys.argv[3])
row = (1164 - 1019) / 8
for c in range(8):
    top = int(1019 + c * row + 3)
    height = int(row - 6)
    # The name is drawn in fg in its own part of the box, and none of it reaches M and S.
    failure = first_failure(width, pixels, theme, [f"has 246 {top} 22 {height} fg"])
    if failure:
        sys.exit(f"row {c}: no note name: {failure}")
    if first_failure(width, pixels, theme, [f"has 270 {top} 22 {height} fg"]) is None:
        sys.exit(f"row {c}: the note name reaches over M and S (y {top}..{top + height})")
print("8 rows: each note name apart from its M and S")
PY
[ "${#faults[@]}" -eq 0 ] || fail "$(printf '%s; ' "${faults[@]}")"
close_window_discarding
echo "1 passed, 0 failed"
