#!/usr/bin/env bash
# The Perlin Noise's field in the real program: placed through the node search, its
# 10.5 x 5 display (210 x 100 pixels at zoom 2, the top of its body) shows dots in the
# theme's fg; two screenshots 1 s apart differ inside the display, as the field scrolls,
# and nowhere else on the canvas (the bottom bar's readouts may change). Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it
# names a folder.
# Usage: perlin_display_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"

e2e_script "$@"

export HOME="$work/home"
mkdir -p "$HOME"
open_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
xdotool mousemove --window "$window" 600 400
for _ in $(seq 1 120); do
  grep -q "first frame" "$work/out.txt" 2>/dev/null && break
  sleep 0.5
done
settle empty

xdotool mousemove --window "$window" 600 400 click --repeat 2 --delay 120 1
settle opened
focus_window
xdotool type --delay 80 "Perlin Noise"
settle typed
xdotool key Return
wait_for_log 1 "Added PerlinNoise" || fail "the session log does not say 'Added PerlinNoise'"
park
sleep 1
shot first
sleep 1
shot second

# The node as drawn ("x y w h" of its title band and outline, 11 pixels beyond its box on
# every side); its display starts at the body's top-left, below the 20-pixel title band.
python3 "$(dirname "$0")/node_boxes.py" "$work/first.ppm" "$theme" 241 64 1359 1050 >"$work/first.boxes"
[ "$(wc -l <"$work/first.boxes")" = 1 ] || fail "one node should show, found: $(paste -sd, "$work/first.boxes")"
read -r bx by _ _ <"$work/first.boxes"
dx=$((bx + 11))
dy=$((by + 31))
echo "display at $dx $dy"
check first <<EOF2
has $((dx + 5)) $((dy + 5)) 190 90 fg
EOF2

python3 - "$(dirname "$0")" "$work/first.ppm" "$work/second.ppm" "$dx" "$dy" <<'EOF2' || fail "the display did not change alone"
import sys
sys.path.insert(0, sys.argv[1])
from pixel_checks import read_ppm
w, h, a = read_ppm(sys.argv[2])
_, _, b = read_ppm(sys.argv[3])
dx, dy = int(sys.argv[4]), int(sys.argv[5])
# The canvas panel: right of the sidebar, between the tab row and the bottom bar.
left, top, bottom = 241, 64, 1130
changed = [p for p in (i // 3 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])
           if p % w >= left and top <= p // w < bottom]
if not changed:
    sys.exit("nothing changed on the canvas in 1 s")
xs = [p % w for p in changed]
ys = [p // w for p in changed]
box = (min(xs), min(ys), max(xs), max(ys))
print("changed pixels within", box)
# The dots sit 3 world units (6 pixels) inside the display; allow a pixel of smoothing.
if box[0] < dx - 1 or box[1] < dy - 1 or box[2] > dx + 210 or box[3] > dy + 100:
    sys.exit(f"pixels outside the display changed: {box}, display from ({dx}, {dy})")
EOF2

close_window_discarding
echo "1 passed, 0 failed"
