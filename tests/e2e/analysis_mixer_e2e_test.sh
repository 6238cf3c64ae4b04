#!/usr/bin/env bash
# The analysis views, the Performance tab and the Mixer tab in the real program. A saved
# project (named by the session record) of a SIMP Osc cabled into a Mixer Channel, with
# the master tap into the audio output, plays 440 Hz. With the inspector opened and the
# cable clicked, the Scope's trace crosses its middle line as often as 440 Hz gives for
# its window, the Spectrum's highest point lies at the x of 440 Hz and the heatmap's
# brightest row is 440 Hz's band. The Performance tab, its panel dragged taller, reads a
# frame rate above 0. The Mixer tab, added through that panel's "+", shows the channel's
# strip: its fader dragged to the bottom silences the JACK output, Ctrl+Z brings the tone
# back, and the quit confirmation's Discard, drawn over the Mixer tab, ends the program.
# Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: analysis_mixer_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/checks.sh"
e2e_script "$@"

export HOME="$work/home"
cat >"$work/checks.py" <<'PY'
import math, sys
from patch_file import cable, node, write_session_project
from pixel_checks import read_ppm

def project(work):
    nodes = [node(1, "WaveformOsc"), node(2, "BusSend"), node(3, "BusTap"), node(4, "AudioOutput")]
    write_session_project(work, "tone", nodes, [cable(1, 2, 2), cable(3, 4, 2)],
                          {1: (0, 0), 2: (20, 0), 3: (0, 15), 4: (20, 15)})

def image(path):
    width, _, pixels = read_ppm(path)
    return lambda x, y: tuple(pixels[3 * (y * width + x):3 * (y * width + x) + 3])

audio = (75, 165, 175)  # the theme's audio colour
def is_audio(p): return all(abs(a - b) <= 40 for a, b in zip(p, audio))

def cable_point(path, found_boxes):
    """A pixel of the cable in the gap between the first two node boxes of a row."""
    boxes = sorted((tuple(map(int, b.split())) for b in found_boxes.split(",")), key=lambda b: (b[1] // 40, b[0]))
    (ax, ay, aw, ah), (bx, _, _, _) = boxes[0], boxes[1]
    at, x = image(path), (ax + aw + bx) // 2
    ys = [y for y in range(ay, ay + ah) if is_audio(at(x, y))]
    assert ys, "no cable between the first two nodes"
    return "%d %d" % (x, ys[len(ys) // 2])

# The inspector's plots at (246, 961), 1310 x 198.
px, py, pw, ph = 246, 961, 1310, 198

def scope(path):
    """The trace's mean height per column, above or below the middle line: as many
    crossings as 440 Hz gives over 2 x 1310 samples."""
    at = image(path)
    mid, state, crossings = py + ph / 2, 0, 0
    for x in range(px + 2, px + pw - 2):
        ys = [y for y in range(py + 30, py + ph - 2) if is_audio(at(x, y))]
        if not ys: continue
        y = sum(ys) / len(ys)
        side = -1 if y < mid - 3 else 1 if y > mid + 3 else 0
        if side and state and side != state: crossings += 1
        if side: state = side
    expected = 2 * 440 * (2 * pw) / 44100
    assert abs(crossings - expected) <= 0.1 * expected, f"{crossings} crossings, {expected:.1f} expected"
    return f"{crossings} crossings, {expected:.1f} expected"

def spectrum(path):
    """The column whose curve reaches highest, left of the toolbar, at 440 Hz."""
    at = image(path)
    best_x, best_y = None, py + ph
    for x in range(px + 2, px + pw - 90):
        for y in range(py + 2, py + ph - 2):
            if is_audio(at(x, y)):
                if y < best_y: best_x, best_y = x, y
                break
    want = px + pw * math.log2(440 / 20) / math.log2(1000)
    assert best_x is not None and abs(best_x - want) <= 0.02 * pw, f"highest at x {best_x}, 440 Hz at x {want:.0f}"
    return f"highest at x {best_x}, 440 Hz at x {want:.0f}"

def spectrogram(path):
    """The heatmap's brightest row (96 bands, the lowest at the bottom; it scrolls in
    from the right, below the buttons) is 440 Hz's band."""
    at = image(path)
    rows = {y: sum(sum(at(x, y)) for x in range(px + pw - 40, px + pw - 4)) for y in range(py + 36, py + ph - 3)}
    brightest = max(rows, key=rows.get)
    band = (py + ph - 0.5 - brightest) / ph * 96
    want = 96 * math.log2(440 / 20) / math.log2(1000)
    assert abs(band - want) <= 1.5, f"brightest row {brightest} is band {band:.1f}, 440 Hz is band {want:.1f}"
    return f"band {band:.1f}, 440 Hz in band {want:.1f}"

def fps_above_zero(path, cx, cy, cw):
    """The Performance tab of content (cx, cy, cw wide): its FPS figure and the "Draw cmds"
    figure (which ends in the 0 of 20000) are right-aligned at the same x, 261 rows
    apart. The figure reads 0 when it is a single glyph drawn as that 0."""
    at = image(path)
    right = int(cx) + int(cw) - 10
    def ink(x, y0): return any(max(at(x, y)) > 90 for y in range(y0, y0 + 14))
    def last_glyph(y0):
        x = right + 1
        while x > right - 12 and not ink(x, y0): x -= 1
        end = x
        while x > right - 20 and ink(x, y0): x -= 1
        return x + 1, end, [at(i, y) for i in range(x + 1, end + 1) for y in range(y0, y0 + 14)]
    fps_row, cmds_row = int(cy) + 26, int(cy) + 287
    start, end, glyph = last_glyph(fps_row)
    assert end > right - 12, "no FPS figure"
    more = any(ink(x, fps_row) for x in range(start - 6, start - 1))
    _, _, zero = last_glyph(cmds_row)
    # Ink masks, a few pixels apart at most where the two glyphs' edges fall differently.
    differ = len(glyph) != len(zero) or sum((max(a) > 90) != (max(b) > 90) for a, b in zip(glyph, zero)) > 3
    assert more or differ, "the FPS figure reads 0"
    return "FPS above 0"
PY
checks_start "$work/checks.py"
check_py project "$work"

# Sound for a second: answer is the share of 440 Hz and the peak. A change made just
# before may reach the output a few frames late on a loaded machine (a second of
# recording half silent), so up to three seconds are recorded before the tone is missed.
expect_tone() {
  local share peak attempt
  for attempt in 1 2 3; do
    shares_of 1 "$1.wav" 440
    read -r share peak <<<"$answer"
    awk -v s="$share" -v p="$peak" 'BEGIN { exit !(s > 0.5 && p > 0.01) }' && return 0
  done
  fail "no 440 Hz tone $2 (share $share, peak $peak)"
}

open_restored_project WaveformOsc
park
sleep 1  # the channel's meter moves: the picture never settles
shot restored
expect_tone tone "through the channel"
check_py boxes "$work/restored.ppm" "$theme" 241 40 1358 860
check_py cable_point "$work/restored.ppm" "$answer"
read -r cx cy <<<"$answer"

# The inspector opened at its grip shows its first tab, the Scope; the cable clicked is
# probed. Its tabs are 141 apart from x 241 on the strip at y 940; the content starts at
# (241, 954), 1358 x 210.
click_at 920 1150
click_at "$cx" "$cy"
park
# The Scope's "+" (x 1397..1419, y 966..988) four times: a window of 2 x 1310 samples.
# Each click takes two frames (its press, then its release), so on a machine drawing few
# frames the last ones are taken a few seconds after they were made: the window is
# awaited (up to 10 s).
for _ in 1 2 3 4; do click_at 1408 977; done
park
for _ in $(seq 1 20); do
  sleep 0.5
  shot scope
  py scope "$work/scope.ppm" >/dev/null && break
done
check_py scope "$work/scope.ppm"
click_at 452 940  # Spectrum
park
# The smoothed spectrum rises (up to 10 s).
for _ in $(seq 1 10); do
  sleep 1
  shot spectrum
  py spectrum "$work/spectrum.ppm" >/dev/null && break
done
check_py spectrum "$work/spectrum.ppm"
click_at 593 940  # Spectrogram
park
# The heatmap scrolls in: its newest columns hold the tone once a second or so has been
# drawn (later on a loaded machine, whose frames are few and whose JACK cycles may drop).
for _ in 1 2 3 4 5 6; do
  sleep 1.5
  shot spectrogram
  py spectrogram "$work/spectrogram.ppm" && break
done
check_py spectrogram "$work/spectrogram.ppm"

# The Performance tab, then the line above the inspector's strip (y 925) dragged up to y 400: the
# content starts at (241, 428), 1358 wide.
click_at 1420 940
drag 1000 925 1000 400
park
sleep 1
shot performance
check_py fps_above_zero "$work/performance.ppm" 241 428 1358

# The inspector's "+" opens the add-panel popup 29 below its top, 22 per row: Orca,
# Canvas, Timeline, Mixer. The Mixer tab becomes the panel's active tab.
click_at 1587 413
click_at 1500 500
park
sleep 0.5
shot mixer
same_box performance mixer 241 428 1358 700 && fail "the Mixer tab did not open"

# The channel strip is the first from the left of the content (x 241 + 8); its fader
# runs x 261..287 from 132 below the content's top to near the panel's bottom. Dragged
# below the panel, the fader reads 0.
drag 274 800 274 1195
park
shares_of 1 faded.wav 440
read -r _ peak <<<"$answer"
awk -v p="$peak" 'BEGIN { exit !(p < 0.001) }' || fail "the fader at the bottom left sound (peak $peak)"
focus_window
xdotool key --clearmodifiers ctrl+z
park
expect_tone undone "after Ctrl+Z"

# The quit confirmation lies over the Mixer tab: its Discard ends the program.
close_window_discarding
checks_stop
echo "1 passed, 0 failed"
