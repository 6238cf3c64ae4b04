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
# Three columns of 360 fit the panel's 1359 units, four would not: rows 8 a column,
# the Cutoff's the second of the second (x 611, y 1011). The value "20000.00" ends at
# x 856 and leaves the 4 units after the slider's end (x 802) clear; no fourth column
# box shows at x 1341, and the scrollbar's thumb is at the top of x 1592..1598.
settle_checked params <<EOF2
ink 806 1016 50 14 bg
has 611 966 1 120 mg
has 1592 956 2 20 mg
EOF2
python3 "$checker" "$work/params.ppm" "$theme" <<<"has 803 1016 3 14 fg" >/dev/null &&
  fail "the Cutoff's value runs into its slider"
python3 "$checker" "$work/params.ppm" "$theme" <<<"has 1341 966 1 120 mg" >/dev/null &&
  fail "a fourth column is cut at the panel's edge"
# The wheel over the tab scrolls its rows up; the thumb goes to the bottom of its bar.
for _ in 1 2 3 4; do
  xdotool mousemove --window "$window" 1000 1100 click 5
  sleep 0.2
done
park
settle_checked params_scrolled <<<"has 1592 1140 2 20 mg"
same_box params params_scrolled 241 954 1340 210 && fail "the wheel did not scroll the rows"

# The Step Seq tab and its "+": "Seq 1", 8 rows of 18 units from y 1019 (the grid's top),
# each row's label box x 245..293: the note name in x 245..269, M in 269..281, S in
# 281..293.
# The transport plays, so only the label column settles (the step header moves).
xdotool mousemove --window "$window" 871 940 click 1
park
settle seq_tab 241 954 300 50
xdotool mousemove --window "$window" 357 972 click 1
park
settle seq_new 241 1019 56 145
python3 - "$(dirname "$0")" "$work/seq_new.ppm" "$theme" <<'PY' || fail "a row's note name is not apart from its M and S"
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
close_window_discarding
echo "1 passed, 0 failed"
