#!/usr/bin/env bash
# The Sampler Synth, the Simp Synth, the FM Synth, the CS-80, the Modal Synth, the
# Electric Piano and the Modal Designer played from a JACK MIDI port in the real program,
# one after the other:
# each a saved project (named by the session record, so the first frame opens it) of
# MIDI In -> the synth -> Mixer Channel.
# The Sampler Synth loops a one-second 440 Hz sine at root 69; the Simp Synth plays its
# default patch (two sines at the note's pitch); the FM Synth plays "Add" with op1 alone;
# the CS-80 plays "06 Ring Growl", picked from its preset menu, and its panel shows the
# preset's switches. A jack_midiseq client plays key 69 and, 20 ms later, key 76, each
# held 0.9 s, once a second. The program's JACK output then carries 440 Hz and 659.3 Hz,
# each within 8 cents of its pitch, and nothing at 550 Hz. The keys are measured in
# stretches of 2048 frames, each key's pitch from its phase's advance between stretches:
# a JACK period lost on a loaded machine (the program's or the recorder's) turns one
# stretch, where over a longer window it would cancel a key (256 frames are 2.55 periods
# of 440 Hz, so the window's two sides of the loss meet nearly out of phase) and read as
# a wrong pitch. The CS-80's ring modulator and ensemble spread each key over side bands, and
# the Modal Synth, the Electric Piano and the Modal Designer (default patches) ring with
# partials of their own beside each key's fundamental, so for those four the keys need
# only stand well above the semitones around them.
# Usage: synths_e2e_test.sh PROGRAM SEND_WM_DELETE SOURCE_DIR
set -u
source "$(dirname "$0")/lib.sh"
e2e_script "$1" "$2" "$3"

export HOME="$work/home"

# The measure of the two keys (see above), with a table of recordings it must judge right.
cat >"$work/keys.py" <<'PY'
import cmath, math, random, sys

STRETCH = 2048
KEYS = (440.0, 659.255)
CONTROL = 550.0


def key_measure(samples, rate, hz):
    """The key at `hz`: the median over the stretches of the part of each stretch's energy
    at `hz` (0..1), and the tone's offset from `hz` in cents, from the median of its phase
    steps between stretches where it sounds (NaN where it sounds in too few)."""
    w = 2 * math.pi * hz / rate
    table = [cmath.exp(-1j * w * m) for m in range(STRETCH)]
    shares, coefficients = [], []
    for start in range(0, len(samples) - STRETCH + 1, STRETCH):
        part = samples[start:start + STRETCH]
        total = sum(x * x for x in part) / STRETCH
        x = cmath.exp(-1j * w * start) * sum(s * t for s, t in zip(part, table))
        share = 2 * abs(x) ** 2 / (STRETCH ** 2 * total) if total > 0 else 0.0
        shares.append(share)
        coefficients.append(x if share > 0.05 else None)
    steps = sorted(cmath.phase(b * a.conjugate()) for a, b in zip(coefficients, coefficients[1:]) if a and b)
    shares.sort()
    share = shares[len(shares) // 2] if shares else 0.0
    if len(steps) < 3:
        return share, float("nan")
    offset = steps[len(steps) // 2] * rate / (2 * math.pi * STRETCH)
    return share, 1200 * math.log2((hz + offset) / hz) if hz + offset > 0 else float("nan")


def judge(samples, rate):
    """The figures, and what is wrong with the keys (empty when nothing is)."""
    figures, faults = [], []
    for hz in KEYS:
        share, cents = key_measure(samples, rate, hz)
        figures.append("%g Hz share %.3f at %+.1f cents" % (hz, share, cents))
        if not share > 0.15:
            faults.append("%g Hz is not heard (share %.3f)" % (hz, share))
        elif not abs(cents) < 8:
            faults.append("%g Hz is %+.1f cents off" % (hz, cents))
    control, _ = key_measure(samples, rate, CONTROL)
    peak = max((abs(x) for x in samples), default=0.0)
    figures.append("%g Hz share %.3f, peak %.4f" % (CONTROL, control, peak))
    if not control < 0.05:
        faults.append("the control pitch %g Hz is heard (%.3f)" % (CONTROL, control))
    if not peak > 0.01:
        faults = ["the program is silent (peak %.4f)" % peak]
    return "; ".join(figures), faults


def two_keys(lost_every=0, mode="", tune=1.0, first=True, rate=44100, seconds=2.9):
    """Two keys as a recording holds them, one JACK period in `lost_every` lost (at random,
    seeded): "gap" silence and "repeat" the period before played again where the program
    was late (its clock stands), "splice" the period missing from the file."""
    rnd = random.Random(1)
    out, t = [], 0
    while len(out) < seconds * rate:
        lost = lost_every and rnd.random() < 1.0 / lost_every
        if not lost:
            out += [(0.25 * math.sin(2 * math.pi * KEYS[0] * tune * (t + k) / rate) if first else 0.0) +
                    0.25 * math.sin(2 * math.pi * KEYS[1] * (t + k) / rate) for k in range(256)]
            t += 256
        elif mode == "gap":
            out += [0.0] * 256
        elif mode == "repeat":
            out += out[-256:]
        else:
            t += 256
    return out, rate


if sys.argv[1] == "--fixtures":
    fixtures = [
        ("clean", two_keys(), True),
        ("a period in 40 lost from the file", two_keys(40, "splice"), True),
        ("a period in 40 silent", two_keys(40, "gap"), True),
        ("a period in 40 repeated", two_keys(40, "repeat"), True),
        ("440 Hz 1 % sharp", two_keys(tune=1.01), False),
        ("440 Hz a semitone flat", two_keys(tune=2 ** (-1 / 12)), False),
        ("440 Hz missing", two_keys(first=False), False),
    ]
    for name, (samples, rate), right in fixtures:
        figures, faults = judge(samples, rate)
        if (not faults) != right:
            print("it judges '%s' %s: %s" % (name, "wrong" if faults else "right", "; ".join(faults) or figures))
            sys.exit(1)
    sys.exit(0)

sys.path.insert(0, sys.argv[2])
from sound import left_channel
rate, left = left_channel(sys.argv[1])
figures, faults = judge(left[rate // 10:], rate)  # past any start-up
print("; ".join(faults + [figures]))
sys.exit(1 if faults else 0)
PY
verdict=$(python3 "$work/keys.py" --fixtures) || fail "the measure of the keys is wrong: $verdict"
# Records 3 s of the program and fails unless both keys sound at their pitches and the
# control pitch does not (uses tag for the message).
check_keys() {
  local verdict
  record_output 3 "$tag.wav"
  verdict=$(python3 "$work/keys.py" "$work/$tag.wav" "$(dirname "$0")") || fail "the $tag keys: $verdict"
  echo "$tag: $verdict"
}
# The CS-80's panel in screenshot $1, found as the widest node box: prints "x y w h".
cs80_box() {
  python3 "$(dirname "$0")/node_boxes.py" "$work/$1.ppm" "$theme" 0 0 1600 1200 | sort -k3 -n | tail -n 1
}
# Checks line I's Pulse and line II's Saw switches (at thousandths of the CS-80's box,
# set in bx by bw bh) in screenshot $1: "near" both lit (the theme's fg), "far" both off.
check_switches() {
  local x=$((bx + bw * 55 / 1000))
  printf '%s %d %d fg\n' "$2" "$x" $((by + bh * 341 / 1000)) "$2" "$x" $((by + bh * 531 / 1000)) |
    python3 "$checker" "$work/$1.ppm" "$theme"
}
# Picks "06 Ring Growl" from the CS-80's preset menu: its button at the title band's
# right end; the menu's preset rows start 57 pixels below the press, 22 pixels each, in
# name order. Line I's Pulse and line II's Saw switch on, as the preset has them (the
# panel animates while notes sound: no whole-picture compare).
pick_ring_growl() {
  sleep 1
  shot cs80_before
  read -r bx by bw bh <<<"$(cs80_box cs80_before)"
  [ "${bw:-0}" -gt 400 ] || fail "no CS-80 panel in the window"
  check_switches cs80_before far || fail "line I's Pulse or line II's Saw is on before the preset"
  xdotool mousemove --window "$window" $((bx + bw - 3)) $((by + 6))
  sleep 0.3
  xdotool click 1
  sleep 0.8
  xdotool mousemove --window "$window" $((bx + bw + 37)) $((by + 6 + 57 + 5 * 22 + 11))
  sleep 0.3
  xdotool click 1
  wait_for_log 1 "Loaded preset '06 Ring Growl'" || fail "the session log does not say \"Loaded preset '06 Ring Growl'\""
  park
  sleep 1
  shot cs80_growl
  check_switches cs80_growl near || fail "line I's Pulse and line II's Saw are not both on after '06 Ring Growl'"
}
# Fails unless both keys' shares pass 0.01 and five times every semitone neighbour's:
# check_keys_over_neighbours "A B N1 N2 N3 N4 N5 PEAK" (as tone_shares prints them;
# uses tag for the message).
check_keys_over_neighbours() {
  local shares
  read -r -a shares <<<"$1"
  echo "keys ${shares[0]} ${shares[1]}, neighbours ${shares[*]:2:5}, peak ${shares[7]}"
  python3 - "${shares[@]}" <<'PY' || fail "the $tag keys are not heard at their pitches (shares $1)"
import sys
a, b, *neighbours, peak = map(float, sys.argv[1:])
assert peak > 0.01, "silent"
assert min(a, b) > 0.01 and min(a, b) > 5 * max(neighbours)
PY
}

passed=0
for tag in PolySampler PolySynth FMSynth CS80 ModalSynth ElectricPiano ModalDesigner; do
  client="bw-synth-$tag-$$"
  rm -rf "$HOME"
  python3 - "$work" "$client" "$tag" "$(dirname "$0")" <<'PY' || fail "the $tag project could not be written"
import math, os, sys
work, client, tag = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, sys.argv[4])
from patch_file import cable, midi_in, node, write_float_wav, write_session_project
record = {}
if tag == "PolySampler":
    wav = os.path.join(work, "sine440.wav")
    write_float_wav(wav, 44100, [0.5 * math.sin(2 * math.pi * 440 * k / 44100) for k in range(44100)])
    record = {"sample_path": wav + "\0" * (256 - len(wav)), "sample_path_len": len(wav), "loop_mode": "Forward"}
elif tag == "FMSynth":
    record = {"algorithm": 4, "op2_level": 0, "op3_level": 0}
nodes = [midi_in(1, client + ":out"), node(2, tag, record), node(3, "BusSend"), node(4, "BusTap"),
         node(5, "AudioOutput")]
# The CS-80's panel whole, clear of the others.
places = {1: (0, 5), 2: (15, 5), 3: (44, 5), 4: (44, 15), 5: (58, 15)} if tag == "CS80" else None
write_session_project(work, "synth", nodes, [cable(1, 2, 6), cable(2, 3, 2), cable(4, 5, 2)], places)
PY
  start_midi_sequence "$client" 44100 0 69 39690 882 76 39690
  open_restored_project "$tag"
  # 415.3, 466.2 and 622.3, 698.5 Hz: the semitones around the keys; 550 Hz between them.
  neighbours=(415.305 466.164 622.254 698.456 550)
  if [ "$tag" = CS80 ]; then
    pick_ring_growl
    check_keys_over_neighbours "$(tone_shares 3 "$tag.wav" 440 659.255 "${neighbours[@]}")"
    close_window_discarding  # the loaded preset is a change of the project
  elif [ "$tag" = ModalSynth ] || [ "$tag" = ElectricPiano ] || [ "$tag" = ModalDesigner ]; then
    sleep 2  # both keys have sounded a few times
    check_keys_over_neighbours "$(tone_shares 3 "$tag.wav" 440 659.255 "${neighbours[@]}")"
    close_window
  else
    sleep 3  # the sample loads and both keys have sounded a few times
    check_keys
    close_window
  fi
  kill "${started_pids[-1]}" 2>/dev/null
  passed=$((passed + 1))
done
echo "$passed passed, 0 failed"
