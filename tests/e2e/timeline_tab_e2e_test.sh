#!/usr/bin/env bash
# The Timeline tab in the real program, with the tests' sine source (440 Hz, peak 0.5)
# cabled to the program's inputs 1 and 2. The canvas panel's "+" popup opens the
# Timeline; "+ audio" shows "Track 1" in its lane and puts an Audio Track and a Mixer
# Channel on the canvas. With the transport stopped, the track's In set to "1-2", Arm,
# REC, then Space, 2 s, Space: a placement about 4 beats long is drawn from beat 0 and
# REC is off again. The saved project holds the take: a "Take" placement from where the
# recorder first saw the transport playing (no later than the playhead in the first
# picture that shows the take) to where the transport paused, about beat 4, whose clip
# names a WAV file in "samples/loops" holding 440 Hz (within 1 Hz) at the source's level
# (within 0.5 dB). With the source cut off, a click on the
# ruler at beat 0 loops beats 0 to 4, and playing, the output holds 440 Hz; the
# placement dragged to beat 4 leaves the loop silent; Ctrl+Z with the tab focused brings
# the tone back.
# Screenshots are copied as PNG into $BRAIDWELL_E2E_SHOTS when it names a folder.
# Usage: timeline_tab_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR JACK_SINE
set -u
jack_sine=${4:?the sine source}
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/checks.sh"
e2e_script "$1" "$2" "$3"

export HOME="$work/home"
mkdir -p "$HOME"
data="$HOME/.local/share/braidwell"
saved="$work/take.patch"
export BRAIDWELL_ZENITY_FILE="$saved"
source_client="bw-sine-$$"
cat >"$work/checks.py" <<'PY'
import json, math, os, struct

def float_wav(path):
    """Rate, channels and frames (lists of floats) of a 32-bit float WAV file."""
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path + " is no WAV file"
    at, fmt, frames = 12, None, None
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            frames = body
        at += 8 + size + (size & 1)
    assert fmt and frames is not None, path + " has no fmt or data chunk"
    kind, channels, rate, _, _, bits = fmt
    assert bits == 32 and kind in (3, 0xFFFE), "%s: not 32-bit float (format %d, %d bits)" % (path, kind, bits)
    values = struct.unpack("<%df" % (len(frames) // 4), frames)
    return rate, channels, values

def playhead(image, theme):
    """The beat the playhead shows in a screenshot: the accent line (blended over the
    background where it falls between pixels) on the row y 500, below the lanes, at 24
    pixels a beat from x 376."""
    from pixel_checks import read_ppm
    width, _, pixels = read_ppm(image)
    colours = json.load(open(theme))
    bg, accent = colours["bg"][:3], colours["accent"][:3]
    towards = [a - b for a, b in zip(accent, bg)]
    norm = sum(d * d for d in towards)
    weight = total = 0.0
    for x in range(376, width - 20):
        at = 3 * (500 * width + x)
        off = [c - b for c, b in zip(pixels[at:at + 3], bg)]
        t = sum(o * d for o, d in zip(off, towards)) / norm
        if t > 0.2 and all(abs(o - t * d) < 12 for o, d in zip(off, towards)):
            weight += t
            total += t * (x + 0.5)
    assert weight > 0, "no playhead on the row y 500"
    return "%.4f" % ((total / weight - 376) / 24)

def take(saved, loops, level, paused_at, seen_at, played):
    """The saved take: its placement, its clip's path and the tone in its file. It starts
    no later than the playhead's beat in the first screenshot that showed it (`seen_at`),
    ends where the transport paused (the playhead's beat, `paused_at`), and lasts about
    as long as the transport played (`played` seconds between the two Spaces)."""
    project = json.load(open(saved))
    clips = [c for c in project.get("audio_clips", []) if c["name"] == "Take"]
    assert len(clips) == 1, "not one Take clip: %r" % project.get("audio_clips")
    path = clips[0]["path"]
    assert os.path.dirname(path) == loops.rstrip("/"), "the take's path %r is not in %s" % (path, loops)
    tracks = project.get("arrangement_tracks", [])
    assert len(tracks) == 1 and tracks[0]["name"] == "Track 1", "tracks: %r" % tracks
    placements = tracks[0]["placements"]
    assert len(placements) == 1, "placements: %r" % placements
    p = placements[0]
    assert p["clip_index"] == clips[0]["slot"], "the placement plays clip %d" % p["clip_index"]
    # The take starts where the transport is when the recorder first sees it playing: the
    # frame after the one whose Space started it, which on a loaded machine (beside other
    # tests) can come most of a second later. A screenshot that shows the take was drawn
    # by that frame or a later one, so its playhead (within its pixels) bounds the start.
    # The take ends where the transport paused (within a block and the playhead's
    # pixels), about as many beats after the start as the Spaces were apart (120 BPM):
    # each Space is taken at the program's next frame, so that bound is a beat, 0.5 s.
    start, length = p["start_beat"], p["length_beats"]
    assert 0 <= start <= float(seen_at) + 0.1, \
        "the take starts at beat %r, after the playhead of the first picture showing it (%s)" % (start, seen_at)
    end = start + length
    assert abs(end - float(paused_at)) <= 0.1, "the take ends at beat %.3f, the pause at %s" % (end, paused_at)
    assert abs(end - 2 * float(played)) <= 1, \
        "the take ends at beat %.3f; the transport played %s s" % (end, played)
    rate, channels, values = float_wav(path)
    left = values[::channels]
    # The middle: past the first and last tenth of a second.
    part = left[rate // 10:len(left) - rate // 10]
    rises = [i + part[i] / (part[i] - part[i + 1]) for i in range(len(part) - 1) if part[i] < 0 <= part[i + 1]]
    assert len(rises) > 100, "no tone in the take (%d rising crossings)" % len(rises)
    # The median of the single periods: a JACK period the loaded machine dropped (the
    # program's input then jumps) spoils the one cycle around it, not the measure.
    periods = sorted(b - a for a, b in zip(rises, rises[1:]))
    hz = rate / periods[len(periods) // 2]
    peak = max(abs(x) for x in part)
    db = 20 * math.log10(peak / float(level))
    assert abs(hz - 440) <= 1, "the take holds %.2f Hz" % hz
    assert abs(db) <= 0.5, "the take's peak %.4f is %.2f dB from the source's %s" % (peak, db, level)
    return "from beat %.3f (seen by %s), %.3f beats (paused at %s after %s s), %.2f Hz, %.2f dB, %s" % (
        start, seen_at, length, paused_at, played, hz, db, os.path.basename(path))

def heard(path):
    """The pitch (the median of the single periods, 0 without any), the number of rising
    zero crossings and the peak of a recording's left channel past its first tenth of a
    second. The take was recorded on a loaded machine and can hold a jump wherever a JACK
    period was dropped; each jump spoils one period, not the measure."""
    from sound import left_channel
    rate, left = left_channel(path)
    part = left[rate // 10:]
    rises = [i + part[i] / (part[i] - part[i + 1]) for i in range(len(part) - 1) if part[i] < 0 <= part[i + 1]]
    periods = sorted(b - a for a, b in zip(rises, rises[1:]))
    hz = rate / periods[len(periods) // 2] if periods else 0.0
    return "%.2f %d %.4f" % (hz, len(rises), max((abs(x) for x in part), default=0.0))

def tone_heard(answer, what):
    """440 Hz at about the take's level through the master volume (0.5 x 80 %)."""
    hz, rises, peak = answer.split()
    assert abs(float(hz) - 440) <= 2 and int(rises) >= 200 and float(peak) > 0.2, \
        "%s: no 440 Hz (%s Hz over %s rising crossings, peak %s)" % (what, hz, rises, peak)
    return "%s Hz, %s rising crossings, peak %s" % (hz, rises, peak)

def silence_heard(answer, what):
    peak = float(answer.split()[2])
    assert peak < 0.004, "%s: not silent (peak %.4f)" % (what, peak)
    return "ok"
PY
checks_start "$work/checks.py"

# Screenshots named NAME until the pixel (X, Y) is, or is not, "R G B" (up to 10 s): the
# frame that takes a click can come after two screenshots that agree on a loaded machine,
# and a frame takes one press or release of a button, so two clicks take four frames.
# Usage: await_pixel NAME X Y is|not "R G B"
await_pixel() {
  for _ in $(seq 1 34); do
    shot "$1"
    if [ "$(pixel "$1" "$2" "$3")" = "$5" ]; then [ "$4" = is ] && return 0
    else [ "$4" = not ] && return 0; fi
    sleep 0.3
  done
  return 1
}

"$jack_sine" "$source_client" 440 0.5 >"$work/sine.txt" 2>&1 &
started_pids+=("$!")
sine_pid=$!
for _ in $(seq 1 100); do
  grep -q ready "$work/sine.txt" 2>/dev/null && break
  sleep 0.2
done
grep -q ready "$work/sine.txt" || fail "the sine source did not start: $(cat "$work/sine.txt")"

open_window
wait_for_ports 2 || fail "the program's JACK output ports are missing after 120 s"
park
wait_for_background 1300 1000 empty
program_ports inport 2 || fail "the program has not two JACK inputs ($(jack_lsp))"
inputs=("${ports[@]}")
cable_source() {
  jack_"$1" "$source_client:out_1" "${inputs[0]}" && jack_"$1" "$source_client:out_2" "${inputs[1]}" ||
    fail "jack_$1 of the sine source failed"
}
cable_source connect

# A new program plays at once; the top bar's STOP (1458, 18) stops it, so the playhead
# stands still in the pictures that must settle.
click_at 1458 18

# The canvas panel's "+" (1587, 50) opens the add-panel popup at (1439, 64), 22 pixels a
# row: Orca, Canvas, Timeline. The tab then fills the panel below its tab bar: the
# rectangle (241, 64, 1358, 836), so (Timeline layout) the toolbar from y 69, the ruler
# from y 113, the lanes from y 133, the header column from x 246 and the beats from x 376
# at 24 pixels each; a lane is 56 high.
click_at 1587 50
click_at 1500 119
park
settle timeline
# "+ audio": 114 x 30 at (254, 177) while no track is there.
click_at 311 192
park
wait_for_log 1 "Added track" || fail "the session log does not say 'Added track'"
wait_for_log 1 "of type AudioTrack" || fail "no Audio Track was added"
wait_for_log 1 "of type BusSend" || fail "no Mixer Channel was added"
expect_changed_box track_added timeline 254 133 120 20 "the lane shows no track name"
settle track_added

# STOP again: the take is to start at beat 0.
click_at 1458 18
# In (80 x 18 at (288, 167)) opens the list under it, rows of 18 from y 185: "None", "1-2".
click_at 320 176
park
settle input_list
click_at 320 212
park
settle input_chosen
wait_for_log 1 "of type AudioInput" || fail "choosing 1-2 made no Audio In"
# Arm (40 x 18 at (328, 139)); REC (the toolbar's first button at (246, 71)).
click_at 348 148
click_at 262 82
park
await_pixel armed 249 73 is "232 66 66"
settle armed
rec_red=$(pixel armed 249 73)
[ "$rec_red" = "232 66 66" ] || fail "REC is not red once switched on ($rec_red)"

focus_window
space_down=$(date +%s%N)
xdotool key space
# The take's placement (its outline in the lane's foreground colour) once a frame shows
# it, and the playhead in that picture; the second Space 2 s after the first.
expect_checks take_seen <<'EOF2'
has 376 138 1200 46 fg
EOF2
check_py playhead "$work/take_seen.ppm" "$theme"
seen_at=$answer
rest=$((2000 - ($(date +%s%N) - space_down) / 1000000))
[ "$rest" -gt 0 ] && sleep "$(printf '%d.%03d' $((rest / 1000)) $((rest % 1000)))"
xdotool key space
played=$((($(date +%s%N) - space_down) / 1000000))
played=$(printf '%d.%03d' $((played / 1000)) $((played % 1000)))
park
# REC goes off in the first frame that sees the transport paused.
await_pixel recorded 249 73 not "232 66 66"
settle recorded
[ "$(pixel recorded 249 73)" = "232 66 66" ] && fail "REC is still on after the pause"
check_py playhead "$work/recorded.ppm" "$theme"
paused_at=$answer
# The placement from beat 0: its outline starts at x 376 in the lane (y 136 to 186).
same_box track_added recorded 376 136 96 50 && fail "no placement is drawn from beat 0"

# The take's file is written by the asset worker; the clip learns its path a frame later.
for _ in $(seq 1 40); do
  ls "$data/samples/loops"/rec_*.wav >/dev/null 2>&1 && break
  sleep 0.25
done
ls "$data/samples/loops"/rec_*.wav >/dev/null 2>&1 || fail "no take was written into samples/loops"
sleep 1
# Menu (the button at the top left), Save (its third row), answered by the stand-in zenity.
click_at 20 17
click_at 50 95
for _ in $(seq 1 40); do
  [ -s "$saved" ] && break
  sleep 0.25
done
[ -s "$saved" ] || fail "Save wrote no '$saved'"
check_py take "$saved" "$data/samples/loops" 0.5 "$paused_at" "$seen_at" "$played"

# Records SECONDS of the outputs and checks them for the tone (440 Hz for at least 200
# periods of the window, at a peak above 0.2) or for silence. A change may reach the
# output late on a loaded machine (a key read a few frames late), so up to three windows
# are recorded before the check counts as failed. Usage: listen tone|silence SECONDS NAME WHAT
listen() {
  local attempt hz rises peak
  for attempt in 1 2 3; do
    record_output "$2" "$3$attempt.wav"
    check_py heard "$work/$3$attempt.wav"
    read -r hz rises peak <<<"$answer"
    if [ "$1" = tone ]; then
      awk -v h="$hz" -v r="$rises" -v p="$peak" 'BEGIN { exit !(h >= 438 && h <= 442 && r >= 200 && p > 0.2) }' && break
    else
      awk -v p="$peak" 'BEGIN { exit !(p < 0.004) }' && break
    fi
  done
  check_py "$1_heard" "$answer" "$4"
}

# The source cut off; a click on the ruler at beat 0 loops beats 0 to 4; Space plays.
cable_source disconnect
click_at 377 123
park
settle looped
focus_window
xdotool key space
sleep 1
listen tone 2 loop "the loop over the take"

# Screenshots named NAME until the lane does (yes) or does not (no) show the take's
# outline within the loop, beats 0 to 4 (up to 10 s): a drag takes a frame for each
# press, move and release, which on a loaded machine outlasts the listening windows.
# Usage: await_take_in_loop NAME yes|no
await_take_in_loop() {
  local held
  for _ in $(seq 1 34); do
    shot "$1"
    held=no
    python3 "$checker" "$work/$1.ppm" "$theme" <<<"has 378 138 92 46 fg" >/dev/null && held=yes
    [ "$held" = "$2" ] && return 0
    sleep 0.3
  done
  return 1
}

# The placement dragged by its title band from beat 2 to beat 6: the loop is silent.
drag 424 145 520 145
park
await_take_in_loop moved_take no || fail "the take was not dragged out of the loop"
listen silence 1 moved "the loop with the take moved to beat 4"

# Ctrl+Z with the pointer over the tab (it has the keyboard focus): the take is back.
xdotool mousemove --window "$window" 800 600
sleep 0.3
focus_window
press_ctrl_z
await_take_in_loop undone_take yes || fail "Ctrl+Z did not bring the take back into the loop"
listen tone 2 undone "after Ctrl+Z"

# The canvas tab: the Audio Track and the Mixer Channel the track came with, and the
# Audio In cabled into the track node.
click_at 305 50
park
settle canvas

kill -TERM "$sine_pid" 2>/dev/null
close_window_discarding
checks_stop
echo "1 passed, 0 failed"
