#!/usr/bin/env python3
"""Inputs for the synthesizer workloads in Csound and scsynth: the sample file and each
peer's patch.

The workloads (bench/synth_workloads.h): 48 kHz, 256-frame blocks, stereo out; two
instruments of eight voices each hold the notes 48 + 3k and 50 + 3k (k = 0..7, velocity
100) from 0 s to the end.

Y1: sample voices on a 2 s mono file (0.03 sin(2 pi 220 t) + 0.02 sin(2 pi 347 t)),
    root 60, looping forward over 0.25..0.75 of the file (loscil), ADSR 0.01 / 0.3 / 1 /
    0.5, gain 0.7 x velocity.
Y2: per voice four unison copies of two detuned band-limited saws (vco2) into a
    resonant lowpass (bqrez, 1,200 Hz, Q 4) swept by its own ADSR, an amplitude ADSR.
Y3: three sine operators in phase modulation (op3 into op2 into op1, ratios 1, 2, 3),
    each with its own ADSR, op1 heard.
Y4: the CS-80's comparable voice: two lines, each a band-limited saw and pulse (vco2)
    through a high-pass and a low-pass biquad (bqrez) with a filter envelope and an
    amplitude ADSR, the second line 9 cents up, a 5.5 Hz vibrato. Braidwell's Y5 (the
    same patch with every modulation input cabled) is timed against it too.
MS1, EP1, MD1: per voice a noise burst (2.75 ms, faded in over 8 samples and out as
    (1 - n / N)^2) striking a bank of eight `mode` resonators, each tuned to its partial's
    frequency with Q = pi f tau for its 1/e decay time tau, at the partial's gain:
    MS1 the Modal Synth's "Glockenspiel" (decay 10 s); EP1 the Electric Piano's "Rhodes
    Mk I" (decay 10 s, tone 0.8, key-tracked decay and tone) with a stereo tremolo and
    tanh drive; MD1 the Modal Designer's "Harmonic" (inharm 0.3) with tremolo and drive.

    python3 synth_peers.py HARNESS OUTDIR [--seconds 60]

HARNESS is the shared peers folder (its number format and its SynthDef and OSC writers are
used, not copied). Writes OUTDIR/synth.wav, OUTDIR/csound/Y1.csd to Y4.csd, MS1.csd,
EP1.csd, MD1.csd, and the same workloads for scsynth as OUTDIR/sc/Y1.osc ... MD1.osc (each
one SynthDef holding the 16 voices: Y1 BufRd over a Phasor loop, Y2 eight Saws into RLPF,
Y3 SinOscFB into two SinOsc in phase modulation, Y4 Saw + Pulse into RHPF and RLPF, MS1,
EP1 and MD1 a WhiteNoise burst into eight Ringz, with a SinOsc tremolo and tanh drive for
EP1 and MD1).
"""
import math
import os
import struct
import sys

RATE = 48000
BLOCK = 256
NOTES = [48 + 3 * k for k in range(8)] + [50 + 3 * k for k in range(8)]
VELOCITY = 100 / 127


def write_wav(path):
    frames = [0.03 * math.sin(2 * math.pi * 220 * k / RATE) + 0.02 * math.sin(2 * math.pi * 347 * k / RATE)
              for k in range(RATE * 2)]
    data = struct.pack("<%df" % len(frames), *frames)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 3, 1, RATE, RATE * 4, 4, 32))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def orchestra(body, tables=()):
    return ["<CsoundSynthesizer>", "<CsOptions>", "-d -m0", "</CsOptions>", "<CsInstruments>",
            "sr = %d" % RATE, "ksmps = %d" % BLOCK, "nchnls = 2", "0dbfs = 1", *tables,
            "instr 1", *body, "endin", "</CsInstruments>", "<CsScore>"]


def score(g, seconds, lines):
    for n in NOTES:
        lines.append("i1 0 %s %d" % (g.fmt(seconds), n))
    return "\n".join(lines + ["e", "</CsScore>", "</CsoundSynthesizer>", ""])


def y1(g, wav, seconds):
    body = ["irate = 2 ^ ((p4 - 60) / 12)",
            "aenv madsr 0.01, 0.3, 1, 0.5",
            "a1 loscil 0.7 * %s, irate, 1, 1, 1, %d, %d" % (g.fmt(VELOCITY), RATE // 2, 3 * RATE // 2),
            "a1 = a1 * aenv", "outs a1, a1"]
    return score(g, seconds, orchestra(body, ['gisample ftgen 1, 0, 0, -1, "%s", 0, 0, 0' % wav]))


def y2(g, seconds):
    body = ["icps = cpsmidinn(p4)", "aenv madsr 0.01, 0.3, 0.8, 0.3", "kfenv madsr 0.01, 1.5, 0.3, 0.5",
            "asum = 0"]
    for j, cents in enumerate([-15, -5, 5, 15]):
        r = 2 ** (cents / 1200)
        body += ["a%da vco2 0.5, icps * %s" % (j, g.fmt(r)),
                 "a%db vco2 0.5, icps * %s" % (j, g.fmt(r * 2 ** (10 / 1200))),
                 "asum = asum + a%da + a%db" % (j, j)]
    body += ["kcut = min(1200 * (1 + 1.4 * kfenv), 20000)", "af bqrez asum * 0.125, kcut, 4",
             "af = af * aenv * 0.5 * %s" % g.fmt(VELOCITY), "outs af, af"]
    return score(g, seconds, orchestra(body))


def y3(g, seconds):
    body = ["icps = cpsmidinn(p4)",
            "ae1 madsr 0.005, 0.4, 0.9, 0.3", "ae2 madsr 0.005, 0.5, 0.5, 0.3", "ae3 madsr 0.005, 0.5, 0.8, 0.3",
            "ap1 phasor icps", "ap2 phasor icps * 2", "ap3 phasor icps * 3",
            "a3 tablei ap3, 2, 1, 0, 1", "a3 = a3 * ae3 * 0.6",
            "a2 tablei ap2 + 1.5 * a3, 2, 1, 0, 1", "a2 = a2 * ae2 * 0.5",
            "a1 tablei ap1 + 1.5 * a2, 2, 1, 0, 1", "a1 = a1 * ae1 * 0.8 * 0.5 * %s" % g.fmt(VELOCITY),
            "outs a1, a1"]
    return score(g, seconds, orchestra(body, ["gisine ftgen 2, 0, 16384, 10, 1"]))


def y4(g, seconds):
    body = ["kvib = 2 ^ (0.18 * lfo:k(1, 5.5) / 24)", "icps = cpsmidinn(p4)", "asum = 0"]
    for k, (ratio, lpf, fa, fd) in enumerate([(1, 1800, 0.35, 1.6), (2 ** (9 / 1200), 1600, 0.4, 1.8)]):
        body += ["kcps%d = icps * kvib * %s" % (k, g.fmt(ratio)),
                 "aenv%d madsr 0.08, 1, 0.85, 0.6" % k,
                 "kf%d madsr %s, %s, 0, 0.3" % (k, g.fmt(fa), g.fmt(fd)),
                 "kmul%d = 2 ^ (-0.5 + 0.95 * kf%d)" % (k, k),
                 "a%d = vco2(0.5, kcps%d) + vco2(0.5, kcps%d, 2, 0.5)" % (k, k, k),
                 "ah%d bqrez a%d, max(20 * kmul%d, 20), 1.2, 1" % (k, k, k),
                 "al%d bqrez ah%d, min(%d * kmul%d, 20000), 1.2, 0" % (k, k, lpf, k),
                 "asum = asum + al%d * aenv%d * 0.8" % (k, k)]
    body += ["asum = asum * 0.5 * 0.5 * %s" % g.fmt(0.4 + 0.6 * VELOCITY), "outs asum, asum"]
    return score(g, seconds, orchestra(body))


GLOCKENSPIEL = ([1, 2.76, 5.4, 8.93, 13.3, 18.7, 25, 32], [1, 0.65, 0.4, 0.3, 0.2, 0.12, 0.07, 0.04],
                [1, 0.9, 0.8, 0.65, 0.5, 0.38, 0.28, 0.2])
RHODES = ([1, 2, 3, 4, 5, 6, 7, 8], [1, 0.55, 0.28, 0.22, 0.1, 0.05, 0.025, 0.012],
          [1, 0.75, 0.45, 0.3, 0.18, 0.1, 0.06, 0.04])
HARMONIC = ([1, 2, 3, 4, 5, 6, 7, 8], [1, 0.5, 0.33, 0.25, 0.2, 0.16, 0.14, 0.12],
            [1, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3])


def resonator_bank(g, partials, stretch, decay, tone, level):
    """One voice: the strike into eight mode filters; decay and tone as i-time
    expressions of the key (kt), the partial gains as the instruments give them."""
    ratios, gains, scales = partials
    n = int(2.75e-3 * RATE)
    body = ["icps = cpsmidinn(p4)", "ikt limit (p4 - 36) / 60, 0, 1",
            "idecay = %s" % decay, "itn limit %s, 0, 1" % tone,
            "anoise noise 1, 0",
            "aenv linseg 0, %s, 1, %s, 0" % (g.fmt(8 / RATE), g.fmt((n - 8) / RATE)),
            "aexc = anoise * aenv * aenv * 0.225", "asum = 0"]
    for k in range(8):
        ratio = "%s ^ %s" % (g.fmt(ratios[k]), g.fmt(stretch)) if k > 0 else "1"
        gain = (g.fmt(gains[k]) + " * sqrt(2 * itn) * (1 + 0.15 * %d * itn)" % k) if k > 0 else "1"
        body += ["if%d = icps * %s" % (k, ratio),
                 "iq%d = 3.14159265 * if%d * idecay * %s" % (k, k, g.fmt(scales[k])),
                 "am%d mode aexc * %s, if%d, iq%d" % (k, gain, k, k),
                 "asum = asum + am%d" % k]
    body.append("asum = asum * %s * (0.15 + p4 * 0.85 / 127) * %s" % (g.fmt(VELOCITY), g.fmt(level)))
    return body


def stereo_out(g, tremolo_hz, depth, drive):
    d1, d2 = 1 + 7 * drive, 1 + 2 * drive
    return ["ktl oscili %s, %s" % (g.fmt(0.5 * depth), g.fmt(tremolo_hz)),
            "ktr oscili %s, %s, -1, 0.25" % (g.fmt(0.5 * depth), g.fmt(tremolo_hz)),
            "al = %s * tanh(%s * asum) / %s" % (g.fmt(d2), g.fmt(d1), g.fmt(d1)),
            "outs al * (1 - %s - ktl), al * (1 - %s - ktr)" % (g.fmt(0.5 * depth), g.fmt(0.5 * depth))]


def ms1(g, seconds):
    body = resonator_bank(g, GLOCKENSPIEL, 1, "10", "0.5", 0.05) + ["outs asum, asum"]
    return score(g, seconds, orchestra(body))


def ep1(g, seconds):
    body = resonator_bank(g, RHODES, 1, "10 * (1.4 - 0.8 * ikt)", "0.8 + 0.3 * ikt", 0.06)
    return score(g, seconds, orchestra(body + stereo_out(g, 4.8, 0.5, 0.3)))


def md1(g, seconds):
    body = resonator_bank(g, HARMONIC, 1 + 0.15 * 0.3, "10 * (1.4 - 0.8 * ikt)", "0.5 + 0.3 * ikt", 0.06)
    return score(g, seconds, orchestra(body + stereo_out(g, 5, 0.5, 0.3)))


# --- scsynth: one SynthDef per workload holding all 16 voices, written with the harness's
# SynthDef and OSC writers (binary operators: 0 +, 2 *, 12 min, 13 max, 25 pow; unary 36 tanh).
ADD, MUL, MIN, MAX, POW = 0, 2, 12, 13, 25
TANH = 36


def sc_env(g, sd, rate, levels, times, release_node, shape=1):
    """EnvGen with the gate held open: Env(levels, times) with its release node, linear."""
    breakpoints = [levels[0], float(len(times)), float(release_node), -99.0]
    for k, t in enumerate(times):
        breakpoints += [levels[k + 1], t, float(shape), 0.0]
    # EnvGen(gate 1, levelScale 1, levelBias 0, timeScale 1, doneAction 0, envelope...)
    return sd.u("EnvGen", rate, [1.0, 1.0, 0.0, 1.0, 0.0] + breakpoints)


def sc_adsr(g, sd, rate, a, d, s, r):
    return sc_env(g, sd, rate, [0.0, 1.0, s, 0.0], [a, d, r], 2)


def sc_op(sd, rate, a, b, op):
    return sd.u("BinaryOpUGen", rate, [a, b], special=op)


def sc_voices(g, sd, voice):
    """All 16 notes summed into both channels."""
    acc = g.mix_streaming(sd, lambda i: voice(NOTES[i]), len(NOTES))
    sd.u("Out", g.AR, [0.0, acc, acc], n_out=0)


def midi_hz(n):
    return 440.0 * 2 ** ((n - 69) / 12)


def sc_y1(g):
    sd = g.SynthDef("Y1")

    def voice(n):
        rate = 2 ** ((n - 60) / 12)
        # Phasor(trigger 0, rate, start, end, reset) over 0.25..0.75 of the file, read linearly
        phase = sd.u("Phasor", g.AR, [0.0, rate, float(RATE // 2), float(3 * RATE // 2), 0.0])
        x = sd.u("BufRd", g.AR, [0.0, phase, 1.0, 2.0])
        env = sc_adsr(g, sd, g.AR, 0.01, 0.3, 1.0, 0.5)
        return sc_op(sd, g.AR, sc_op(sd, g.AR, x, env, MUL), 0.7 * VELOCITY, MUL)
    sc_voices(g, sd, voice)
    return sd


def sc_y2(g):
    sd = g.SynthDef("Y2")

    def voice(n):
        f = midi_hz(n)
        saws = []
        for cents in (-15, -5, 5, 15):
            r = 2 ** (cents / 1200)
            saws += [sd.u("Saw", g.AR, [f * r]), sd.u("Saw", g.AR, [f * r * 2 ** (10 / 1200)])]
        mix = sc_op(sd, g.AR, g.mix(sd, saws), 0.5 * 0.125, MUL)
        fenv = sc_adsr(g, sd, g.KR, 0.01, 1.5, 0.3, 0.5)
        cut = sc_op(sd, g.KR, sd.u("MulAdd", g.KR, [fenv, 1200 * 1.4, 1200.0]), 20000.0, MIN)
        # RLPF(in, freq, 1 / Q)
        out = sd.u("RLPF", g.AR, [mix, cut, 0.25])
        env = sc_adsr(g, sd, g.AR, 0.01, 0.3, 0.8, 0.3)
        return sc_op(sd, g.AR, sc_op(sd, g.AR, out, env, MUL), 0.5 * VELOCITY, MUL)
    sc_voices(g, sd, voice)
    return sd


def sc_y3(g):
    sd = g.SynthDef("Y3")
    two_pi = 2 * math.pi

    def voice(n):
        f = midi_hz(n)
        e1 = sc_adsr(g, sd, g.AR, 0.005, 0.4, 0.9, 0.3)
        e2 = sc_adsr(g, sd, g.AR, 0.005, 0.5, 0.5, 0.3)
        e3 = sc_adsr(g, sd, g.AR, 0.005, 0.5, 0.8, 0.3)
        # op3 with its own feedback (0.3, as the workload's), into op2, into op1; phases in radians
        op3 = sc_op(sd, g.AR, sd.u("SinOscFB", g.AR, [f * 3, two_pi * 1.5 * 0.3]), e3, MUL)
        op2 = sc_op(sd, g.AR, sd.u("SinOsc", g.AR, [f * 2, sc_op(sd, g.AR, op3, two_pi * 1.5 * 0.6, MUL)]), e2, MUL)
        op1 = sd.u("SinOsc", g.AR, [f, sc_op(sd, g.AR, op2, two_pi * 1.5 * 0.5, MUL)])
        return sc_op(sd, g.AR, sc_op(sd, g.AR, op1, e1, MUL), 0.8 * 0.5 * VELOCITY, MUL)
    sc_voices(g, sd, voice)
    return sd


def sc_y4(g):
    sd = g.SynthDef("Y4")
    # 2 ^ (0.18 x vibrato / 24), one vibrato for every voice
    vib = sc_op(sd, g.KR, 2.0, sc_op(sd, g.KR, sd.u("SinOsc", g.KR, [5.5, 0.0]), 0.18 / 24, MUL), POW)

    def voice(n):
        f = midi_hz(n)
        lines = []
        for ratio, lpf, fa, fd in ((1, 1800, 0.35, 1.6), (2 ** (9 / 1200), 1600, 0.4, 1.8)):
            cps = sc_op(sd, g.KR, vib, f * ratio, MUL)
            amp = sc_adsr(g, sd, g.AR, 0.08, 1.0, 0.85, 0.6)
            fenv = sc_adsr(g, sd, g.KR, fa, fd, 0.0, 0.3)
            mul = sc_op(sd, g.KR, 2.0, sd.u("MulAdd", g.KR, [fenv, 0.95, -0.5]), POW)
            src = sc_op(sd, g.AR, sd.u("Saw", g.AR, [cps]), sd.u("Pulse", g.AR, [cps, 0.5]), ADD)
            # RHPF and RLPF(in, freq, 1 / Q), Q 1.2
            hp = sd.u("RHPF", g.AR, [sc_op(sd, g.AR, src, 0.5, MUL), sc_op(sd, g.KR, sc_op(sd, g.KR, mul, 20.0, MUL), 20.0, MAX), 1 / 1.2])
            lp = sd.u("RLPF", g.AR, [hp, sc_op(sd, g.KR, sc_op(sd, g.KR, mul, float(lpf), MUL), 20000.0, MIN), 1 / 1.2])
            lines.append(sc_op(sd, g.AR, lp, amp, MUL))
        return sc_op(sd, g.AR, sc_op(sd, g.AR, lines[0], lines[1], ADD), 0.8 * 0.25 * (0.4 + 0.6 * VELOCITY), MUL)
    sc_voices(g, sd, voice)
    return sd


def sc_resonators(g, sd, n, partials, stretch, decay, tone, level):
    """One voice: the strike into eight Ringz resonators (decay time to -60 dB = 6.91 x the
    1/e time), decay and tone from the key as the Csound patch has them."""
    ratios, gains, scales = partials
    kt = min(max((n - 36) / 60, 0), 1)
    tau, tn = decay(kt), min(max(tone(kt), 0), 1)
    burst = int(2.75e-3 * RATE)
    env = sc_env(g, sd, g.AR, [0.0, 1.0, 0.0], [8 / RATE, (burst - 8) / RATE], -99)
    strike = sc_op(sd, g.AR, sd.u("WhiteNoise", g.AR, []), sc_op(sd, g.AR, env, env, MUL), MUL)
    strike = sc_op(sd, g.AR, strike, 0.225, MUL)
    f = midi_hz(n)
    modes = []
    for k in range(8):
        gain = 1.0 if k == 0 else gains[k] * math.sqrt(2 * tn) * (1 + 0.15 * k * tn)
        hz = f * (ratios[k] ** stretch if k > 0 else 1)
        ring = sd.u("Ringz", g.AR, [strike, hz, 6.907755 * tau * scales[k]])
        modes.append(sc_op(sd, g.AR, ring, gain, MUL))
    return sc_op(sd, g.AR, g.mix(sd, modes), VELOCITY * (0.15 + n * 0.85 / 127) * level, MUL)


def sc_modal(g, name, partials, stretch, decay, tone, level, stereo=None):
    sd = g.SynthDef(name)
    acc = g.mix_streaming(sd, lambda i: sc_resonators(g, sd, NOTES[i], partials, stretch, decay, tone, level),
                          len(NOTES))
    if stereo is None:
        sd.u("Out", g.AR, [0.0, acc, acc], n_out=0)
        return sd
    hz, depth, drive = stereo
    d1, d2 = 1 + 7 * drive, 1 + 2 * drive
    driven = sc_op(sd, g.AR, sd.u("UnaryOpUGen", g.AR, [sc_op(sd, g.AR, acc, d1, MUL)], special=TANH), d2 / d1, MUL)
    outs = []
    for phase in (0.0, math.pi / 2):
        trem = sd.u("SinOsc", g.KR, [hz, phase])
        outs.append(sc_op(sd, g.AR, driven, sd.u("MulAdd", g.KR, [trem, -0.5 * depth, 1 - 0.5 * depth]), MUL))
    sd.u("Out", g.AR, [0.0, outs[0], outs[1]], n_out=0)
    return sd


def sc_score(g, sd, seconds, wav=None):
    first = [g.osc_msg("/d_recv", sd.to_bytes())]
    if wav:
        first.append(g.osc_msg("/b_allocRead", 0, wav))
    bundles = [g.osc_bundle(0.0, first),
               g.osc_bundle(0.0, [g.osc_msg("/s_new", sd.name, 1000, 0, 0)]),
               g.osc_bundle(float(seconds), [g.osc_msg("/c_set", 0, 0)])]   # end marker
    return b"".join(struct.pack(">i", len(b)) + b for b in bundles)


def sc_patches(g, wav, seconds):
    keyed = lambda kt: 10.0 * (1.4 - 0.8 * kt)   # the key-tracked decay, as the Csound patches have it
    return {
        "Y1": sc_score(g, sc_y1(g), seconds, wav),
        "Y2": sc_score(g, sc_y2(g), seconds),
        "Y3": sc_score(g, sc_y3(g), seconds),
        "Y4": sc_score(g, sc_y4(g), seconds),
        "MS1": sc_score(g, sc_modal(g, "MS1", GLOCKENSPIEL, 1, lambda kt: 10.0, lambda kt: 0.5, 0.05), seconds),
        "EP1": sc_score(g, sc_modal(g, "EP1", RHODES, 1, keyed, lambda kt: 0.8 + 0.3 * kt, 0.06,
                                    (4.8, 0.5, 0.3)), seconds),
        "MD1": sc_score(g, sc_modal(g, "MD1", HARMONIC, 1 + 0.15 * 0.3, keyed, lambda kt: 0.5 + 0.3 * kt,
                                    0.06, (5.0, 0.5, 0.3)), seconds),
    }


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__)
        sys.exit(2)
    harness, outdir = args[0], os.path.abspath(args[1])
    seconds = float(args[args.index("--seconds") + 1]) if "--seconds" in args else 60.0
    sys.path.insert(0, harness)
    import gen_peers as g
    os.makedirs(os.path.join(outdir, "csound"), exist_ok=True)
    wav = os.path.join(outdir, "synth.wav")
    write_wav(wav)
    for name, text in (("Y1", y1(g, wav, seconds)), ("Y2", y2(g, seconds)), ("Y3", y3(g, seconds)),
                       ("Y4", y4(g, seconds)),
                       ("MS1", ms1(g, seconds)), ("EP1", ep1(g, seconds)), ("MD1", md1(g, seconds))):
        with open(os.path.join(outdir, "csound", name + ".csd"), "w") as f:
            f.write(text)
    os.makedirs(os.path.join(outdir, "sc"), exist_ok=True)
    for name, score_bytes in sc_patches(g, wav, seconds).items():
        with open(os.path.join(outdir, "sc", name + ".osc"), "wb") as f:
            f.write(score_bytes)


if __name__ == "__main__":
    main()
