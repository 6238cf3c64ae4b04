#!/usr/bin/env python3
"""Inputs for V1, 16 voices of plain nodes, in Csound, scsynth and Pure Data.

The workload (bench/voice_workloads.h): 44,100 Hz, 256-frame blocks, 60 s, stereo out.
Per voice v = 0..15, every engine computes at every frame:
  - a gate: a square LFO at 1.5 + 0.1 v Hz, compared with 0.5;
  - a band-limited saw at 110 x 2^(v/16) Hz, amplitude 0.5;
  - a linear ADSR on the gate (attack 10 ms, decay 150 ms, sustain 0.8, release 200 ms),
    scaled by 0.3, multiplying the saw;
  - a resonant 2-pole lowpass (Q 4) on that product, its cutoff following the envelope:
    20 + 19980 x clamp(r + env, 0, 1)^4 Hz with r = ((100 - 20) / 19980)^(1/4), so 100 Hz
    at rest and 1.85 kHz at the envelope's peak;
and the 16 lowpass outputs summed at 1/4 into both channels.

Csound: lfo (square) and cmp at audio rate, gtadsr (audio-rate ramps; its gate is read
once a block, Csound's gated envelope has no audio-rate gate), vco2, zdf_2pole with an
audio-rate cutoff. scsynth: LFPulse, the comparison and EnvGen with audio-rate gates,
Saw, BLowPass with an audio-rate frequency. Pd: phasor~ and expr~ for the square,
threshold~ turning its edges into ADSR segments for vline~ (Pd's envelope idiom: vline~
ramps at every frame and starts a segment at the frame the message names), tabosc4~ on
band-limited tables, vcf~ with a signal-rate centre frequency.

    python3 voice_peers.py HARNESS OUTDIR [--seconds 60]

HARNESS is the shared peers folder (its number format, its SynthDef and OSC writers, its
Pd patch writer and band-limited table naming are used, not copied; so is the scsynth
score writer of synth_peers.py beside this file). Writes
OUTDIR/csound/V1.csd, OUTDIR/sc/V1.osc, OUTDIR/pd/V1.pd and OUTDIR/pd/V1_b256.pd (the
same patch in 256-frame blocks).
"""
import os
import sys

import synth_peers   # its scsynth score writer

RATE = 44100
BLOCK = 256
VOICES = 16
ATTACK, DECAY, SUSTAIN, RELEASE = 0.01, 0.15, 0.8, 0.2
VELOCITY = 0.3
Q = 4.0
CUT_LOW, CUT_RANGE = 20.0, 19980.0
REST = ((100.0 - CUT_LOW) / CUT_RANGE) ** 0.25   # the Cutoff knob's position at rest
MIX = 0.25


def gate_rate(v):
    return 1.5 + 0.1 * v


def saw_hz(v):
    return 110.0 * 2 ** (v / 16.0)


def csound(g, seconds):
    lines = ["<CsoundSynthesizer>", "<CsOptions>", "-d -m0", "</CsOptions>", "<CsInstruments>",
             "sr = %d" % RATE, "ksmps = %d" % BLOCK, "nchnls = 2", "0dbfs = 1", "instr 1", "asum = 0"]
    for v in range(VOICES):
        lines += ["alfo lfo 1, %s, 2" % g.fmt(gate_rate(v)),          # square, -1..1, high first
                  "agate cmp alfo, \">\", 0.5",
                  # gtadsr reads its gate once a block (it has no audio-rate gate)
                  "aenv gtadsr %s, %s, %s, %s, %s, k(agate)" % tuple(g.fmt(x) for x in
                                                                (VELOCITY, ATTACK, DECAY, SUSTAIN, RELEASE)),
                  "asaw vco2 0.5, %s" % g.fmt(saw_hz(v)),
                  "ax limit aenv + %s, 0, 1" % g.fmt(REST),
                  "ax = ax * ax",
                  "acut = %s + %s * ax * ax" % (g.fmt(CUT_LOW), g.fmt(CUT_RANGE)),
                  "af zdf_2pole asaw * aenv, acut, %s, 0" % g.fmt(Q),
                  "asum = asum + af"]
    lines += ["asum = asum * %s" % g.fmt(MIX), "outs asum, asum", "endin", "</CsInstruments>", "<CsScore>",
              "i1 0 %s" % g.fmt(seconds), "e", "</CsScore>", "</CsoundSynthesizer>", ""]
    return "\n".join(lines)


# scsynth BinaryOpUGen operators
ADD, MUL, GT, MIN, MAX = 0, 2, 9, 12, 13


def sc_synthdef(g):
    sd = g.SynthDef("V1")
    op = lambda a, b, code: sd.u("BinaryOpUGen", g.AR, [a, b], special=code)

    def voice(v):
        # LFPulse(freq, iphase, width) is 1 over the first half of each cycle, 0 after:
        # as the square LFO (2 x pulse - 1) compared with 0.5.
        square = sd.u("MulAdd", g.AR, [sd.u("LFPulse", g.AR, [gate_rate(v), 0.0, 0.5]), 2.0, -1.0])
        gate = op(square, 0.5, GT)
        # EnvGen(gate, levelScale, levelBias, timeScale, doneAction, Env.adsr's breakpoints:
        # levels 0, 1, S, 0 over A, D, R, release node 2, linear segments)
        env = sd.u("EnvGen", g.AR, [gate, VELOCITY, 0.0, 1.0, 0.0,
                                    0.0, 3.0, 2.0, -99.0,
                                    1.0, ATTACK, 1.0, 0.0,
                                    SUSTAIN, DECAY, 1.0, 0.0,
                                    0.0, RELEASE, 1.0, 0.0])
        saw = op(sd.u("Saw", g.AR, [saw_hz(v)]), 0.5, MUL)
        x = op(op(op(env, REST, ADD), 0.0, MAX), 1.0, MIN)
        x = op(x, x, MUL)
        cut = sd.u("MulAdd", g.AR, [op(x, x, MUL), CUT_RANGE, CUT_LOW])
        return sd.u("BLowPass", g.AR, [op(saw, env, MUL), cut, 1.0 / Q])   # audio-rate freq: every frame
    acc = g.mix_streaming(sd, voice, VOICES)
    out = op(acc, MIX, MUL)
    sd.u("Out", g.AR, [0.0, out, out], n_out=0)
    return sd


def pd_patch(g, seconds, block256):
    p = g.Patch()
    frames = int(round(seconds * RATE))
    # As the harness's patches run: "go <path>" starts the DSP, the output is recorded into
    # two arrays and written with soundfiler when the time is up, then Pd quits.
    go = p.obj("r go")
    trig = p.obj("t b b b s")
    p.conn(go, 0, trig, 0)
    p.obj("table outL %d" % frames)
    p.obj("table outR %d" % frames)
    twl = p.obj("tabwrite~ outL")
    twr = p.obj("tabwrite~ outR")
    path = p.obj("symbol")
    p.conn(trig, 3, path, 1)
    start = p.msg("\\; pd dsp 1")
    for target in (twl, twr, start):
        p.conn(trig, 1, target, 0)
    done = p.obj("delay %s" % g.fmt(seconds * 1000.0 + 10.0))
    p.conn(trig, 0, done, 0)
    finish = p.obj("t b b")
    p.conn(done, 0, finish, 0)
    write = p.msg("write -wave -bytes 4 \\$1 outL outR")
    files = p.obj("soundfiler")
    p.conn(finish, 1, path, 0)
    p.conn(path, 0, write, 0)
    p.conn(write, 0, files, 0)
    quit_msg = p.msg("\\; pd quit")
    p.conn(finish, 0, quit_msg, 0)

    tables = {}
    init = []
    out = p.obj("*~ %s" % g.fmt(MIX))
    on = "%s %s \\, %s %s %s" % (g.fmt(VELOCITY), g.fmt(ATTACK * 1000), g.fmt(VELOCITY * SUSTAIN),
                               g.fmt(DECAY * 1000), g.fmt(ATTACK * 1000))
    off = "0 %s" % g.fmt(RELEASE * 1000)
    for v in range(VOICES):
        name, partials = g.pd_saw_table_name(saw_hz(v), RATE)
        tables[name] = partials
        saw = p.obj("tabosc4~ %s" % name)
        pitch = p.obj("r v%d" % v)
        p.conn(pitch, 0, saw, 0)
        init.append("v%d %s" % (v, g.fmt(saw_hz(v))))
        half = p.obj("*~ 0.5")
        p.conn(saw, 0, half, 0)
        phase = p.obj("phasor~ %s" % g.fmt(gate_rate(v)))
        square = p.obj("expr~ $v1 < 0.5")
        p.conn(phase, 0, square, 0)
        edges = p.obj("threshold~ 0.5 0 0.5 0")
        p.conn(square, 0, edges, 0)
        rise, fall = p.msg(on), p.msg(off)
        p.conn(edges, 0, rise, 0)
        p.conn(edges, 1, fall, 0)
        env = p.obj("vline~")
        p.conn(rise, 0, env, 0)
        p.conn(fall, 0, env, 0)
        amp = p.obj("*~")
        p.conn(half, 0, amp, 0)
        p.conn(env, 0, amp, 1)
        x = p.obj("+~ %s" % g.fmt(REST))
        p.conn(env, 0, x, 0)
        clip = p.obj("clip~ 0 1")
        p.conn(x, 0, clip, 0)
        square2 = p.obj("*~")
        p.conn(clip, 0, square2, 0)
        p.conn(clip, 0, square2, 1)
        fourth = p.obj("*~")
        p.conn(square2, 0, fourth, 0)
        p.conn(square2, 0, fourth, 1)
        scale = p.obj("*~ %s" % g.fmt(CUT_RANGE))
        p.conn(fourth, 0, scale, 0)
        cut = p.obj("+~ %s" % g.fmt(CUT_LOW))
        p.conn(scale, 0, cut, 0)
        vcf = p.obj("vcf~ %s" % g.fmt(Q))
        p.conn(amp, 0, vcf, 0)
        p.conn(cut, 0, vcf, 1)
        p.conn(vcf, 1, out, 0)            # the right outlet of vcf~ is the low-pass
    p.conn(out, 0, twl, 0)
    p.conn(out, 0, twr, 0)
    for name, partials in sorted(tables.items()):
        # as the harness sizes its tables: 32 x partials rounded up to a power of 2
        size = max(512, 1 << (32 * partials - 1).bit_length())
        p.obj("table %s %d" % (name, size + 3))
        amps = " ".join(g.fmt(round(1.0 / h, 7)) for h in range(1, partials + 1))
        init.insert(0, "%s sinesum %d %s" % (name, size, amps))
    prime = p.msg("\\; " + " \\; ".join(init))
    p.conn(trig, 2, prime, 0)
    top = "#N canvas 0 0 900 600 12;"
    if not block256:
        return "\n".join([top] + p.body() + [""])
    p.obj("block~ %d" % BLOCK)
    return "\n".join([top, "#N canvas 0 0 900 600 main 0;"] + p.body() + ["#X restore 10 10 pd main;", ""])


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__)
        sys.exit(2)
    harness, outdir = args[0], os.path.abspath(args[1])
    seconds = float(args[args.index("--seconds") + 1]) if "--seconds" in args else 60.0
    sys.path.insert(0, harness)
    import gen_peers as g
    for sub in ("csound", "sc", "pd"):
        os.makedirs(os.path.join(outdir, sub), exist_ok=True)
    with open(os.path.join(outdir, "csound", "V1.csd"), "w") as f:
        f.write(csound(g, seconds))
    with open(os.path.join(outdir, "sc", "V1.osc"), "wb") as f:
        f.write(synth_peers.sc_score(g, sc_synthdef(g), seconds))
    for block256, name in ((False, "V1.pd"), (True, "V1_b256.pd")):
        with open(os.path.join(outdir, "pd", name), "w") as f:
            f.write(pd_patch(g, seconds, block256))


if __name__ == "__main__":
    main()
