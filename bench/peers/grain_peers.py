#!/usr/bin/env python3
"""Inputs for GR1 and SF1 in the peer engines: the sample file and each peer's patch.

GR1 (bench/sampler_workloads.h): 48 kHz, 256-frame blocks, stereo out. One mono file of
4 s, 0.3 sin(2 pi 220 t) + 0.2 sin(2 pi 347 t). Grains as Granular plays them with its
10 modulation inputs at 0.4: 132 a second (100 x 2^0.4), each 660 ms (500 x 2^0.4) with a
Hann envelope, at most 64 at once, start anywhere in the middle half of the file, rate
1.32 shifted by up to an octave either way, 40 % of the grains backwards (scsynth; Csound's
grains all play forwards), pan across 90 % of the field, and the sum shaped by
tanh(0.5 x) as Granular shapes its output; scsynth works the grain rate every frame
(100 x 2^0.4) as Granular does its Dens cable. Granular also gives each grain its own level
(1 - 0.4 u); neither peer's grain unit has a per-grain level, so they leave it out.
SF1: the magnitude spectrum of the file at 90 % of its length (position 0.5 + 0.4),
2,048-point frames, hop 512, Hann window, frozen and resynthesised.

    python3 grain_peers.py HARNESS OUTDIR [--seconds 60]

HARNESS is the shared peers folder: its SynthDef and OSC writers are used, not copied.
Writes OUTDIR/grains.wav, OUTDIR/csound/GR1.csd (partikkel), OUTDIR/csound/SF1.csd
(pvsanal, pvsfreeze, pvsynth), OUTDIR/sc/GR1.osc (GrainBuf) and OUTDIR/sc/SF1.osc
(FFT, PV_MagFreeze, IFFT).
"""
import math
import os
import struct
import sys

RATE = 48000
BLOCK = 256
FILE_SECONDS = 4
GRAIN_RATE = 100 * 2 ** 0.4  # DENSITY x 2^DENS_MOD
GRAIN_SECONDS = 0.5 * 2 ** 0.4
PITCH = 2 ** 0.4
MAX_GRAINS = 64
REVERSE_CHANCE = 0.4
DENSITY = 100
DENS_MOD = 0.4
# scsynth's operator numbers: binary 1 -, 2 *, 8 <, 25 pow; unary 36 tanh.
SUB, MUL, LT, POW, TANH = 1, 2, 8, 25, 36
FRAME = 2048
HOP = 512
SCRUB = 0.9


def write_wav(path):
    frames = [0.3 * math.sin(2 * math.pi * 220 * k / RATE) + 0.2 * math.sin(2 * math.pi * 347 * k / RATE)
              for k in range(RATE * FILE_SECONDS)]
    data = struct.pack("<%df" % len(frames), *frames)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 3, 1, RATE, RATE * 4, 4, 32))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def csound_header():
    return ["<CsoundSynthesizer>", "<CsOptions>", "-d -m0", "</CsOptions>", "<CsInstruments>",
            "sr = %d" % RATE, "ksmps = %d" % BLOCK, "nchnls = 2", "0dbfs = 1"]


def csound_grains(g, wav, seconds):
    lines = csound_header() + [
        'giwave ftgen 1, 0, 0, 1, "%s", 0, 0, 0' % wav,
        "gihann ftgen 2, 0, 8193, 20, 2, 1",   # the grain envelope
        "gisine ftgen 3, 0, 8193, 10, 1",
        # eight pans across 90 % of the field, grain by grain
        "gipan ftgen 4, 0, 16, -2, 0, 7, 0.05, 0.95, 0.3, 0.7, 0.15, 0.85, 0.4, 0.6",
        "instr 1",
        # the grain clock, the grain's start (normalised, middle half of the file), its
        # rate (an octave either way) and its pan all drawn per grain
        "kpos randomh 0.25, 0.75, %s" % g.fmt(GRAIN_RATE),
        "kwavfreq randomh %s, %s, %s" % (g.fmt(PITCH / 2), g.fmt(PITCH * 2), g.fmt(GRAIN_RATE)),
        "apos = a(kpos)",
        "a1, a2 partikkel %s, 0, -1, a(0), 0, -1, 2, 2, 0, 0.5, %s, 1, -1, kwavfreq * sr / ftlen(1), 0, -1, -1, "
        "a(0), -1, -1, 3, 1, 1, 0, 4, 0, 1, 1, 1, 1, -1, apos, apos, apos, apos, 1, 1, 1, 1, %d"
        % (g.fmt(GRAIN_RATE), g.fmt(GRAIN_SECONDS * 1000), MAX_GRAINS),
        "outs tanh(a1 * 0.5), tanh(a2 * 0.5)",
        "endin",
        "</CsInstruments>", "<CsScore>", "i1 0 %s" % g.fmt(seconds), "e", "</CsScore>", "</CsoundSynthesizer>", ""]
    return "\n".join(lines)


def csound_freeze(g, wav, seconds):
    start = SCRUB * FILE_SECONDS - FRAME / RATE
    lines = csound_header() + [
        "instr 1",
        # the file from just before the scrub point; the spectrum is held once it is reached
        'ain diskin2 "%s", 1, %s, 1' % (wav, g.fmt(start)),
        "fsig pvsanal ain, %d, %d, %d, 1" % (FRAME, HOP, FRAME),
        "kfreeze = (timeinsts() > %s ? 1 : 0)" % g.fmt(FRAME / RATE),
        "ffrozen pvsfreeze fsig, kfreeze, kfreeze",
        "aout pvsynth ffrozen",
        "outs aout, aout",
        "endin",
        "</CsInstruments>", "<CsScore>", "i1 0 %s" % g.fmt(seconds), "e", "</CsScore>", "</CsoundSynthesizer>", ""]
    return "\n".join(lines)


def sc_grains(g, wav, seconds):
    sd = g.SynthDef("grains")
    # The grain rate worked every frame as Granular works its Dens cable: 100 x 2^0.4.
    octaves = sd.u("BinaryOpUGen", g.AR, [2.0, sd.u("DC", g.AR, [DENS_MOD])], special=POW)
    trig = sd.u("Impulse", g.AR, [sd.u("BinaryOpUGen", g.AR, [octaves, DENSITY], special=MUL), 0.0])
    rate = sd.u("TRand", g.AR, [PITCH / 2, PITCH * 2, trig])
    pos = sd.u("TRand", g.AR, [0.25, 0.75, trig])
    pan = sd.u("TRand", g.AR, [-0.9, 0.9, trig])
    # A grain plays backwards when its draw is below the chance: its rate times 1 - 2 (u < chance).
    backwards = sd.u("BinaryOpUGen", g.AR, [sd.u("TRand", g.AR, [0.0, 1.0, trig]), REVERSE_CHANCE], special=LT)
    sign = sd.u("BinaryOpUGen", g.AR, [1.0, sd.u("BinaryOpUGen", g.AR, [backwards, 2.0], special=MUL)], special=SUB)
    signed = sd.u("BinaryOpUGen", g.AR, [rate, sign], special=MUL)
    # GrainBuf.ar(2, trigger, dur, buffer 0, rate, pos, interp 2 (linear, as Granular
    # reads), pan, envelope -1 (Hann), max grains)
    out = sd.u("GrainBuf", g.AR, [trig, GRAIN_SECONDS, 0.0, signed, pos, 2.0, pan, -1.0, float(MAX_GRAINS)], n_out=2)
    shaped = [sd.u("UnaryOpUGen", g.AR, [sd.u("BinaryOpUGen", g.AR, [side, 0.5], special=MUL)], special=TANH)
              for side in out]
    sd.u("Out", g.AR, [0.0, shaped[0], shaped[1]], n_out=0)
    return score(g, sd, wav, seconds, [])


def sc_freeze(g, wav, seconds):
    sd = g.SynthDef("freeze")
    start = float(int(SCRUB * FILE_SECONDS * RATE) - FRAME)
    # PlayBuf.ar(1, buffer 0, rate 1, trigger 1, start, loop 1)
    src = sd.u("PlayBuf", g.AR, [0.0, 1.0, 1.0, start, 1.0, 0.0], n_out=1)
    # FFT(buffer 1, in, hop 0.25, Hann, active 1, frame 0 = the buffer's size)
    chain = sd.u("FFT", g.KR, [1.0, src, HOP / FRAME, 1.0, 1.0, 0.0])
    # frozen once the first frame has been analysed
    freeze = sd.u("Line", g.KR, [0.0, 2.0, FRAME / RATE * 2, 0.0])
    frozen = sd.u("PV_MagFreeze", g.KR, [chain, freeze])
    out = sd.u("IFFT", g.AR, [frozen, 1.0, 0.0])
    sd.u("Out", g.AR, [0.0, out, out], n_out=0)
    return score(g, sd, wav, seconds, [g.osc_msg("/b_alloc", 1, FRAME, 1)])


def score(g, sd, wav, seconds, buffers):
    first = [g.osc_msg("/d_recv", sd.to_bytes()), g.osc_msg("/b_allocRead", 0, wav)] + buffers
    bundles = [g.osc_bundle(0.0, first),
               g.osc_bundle(0.0, [g.osc_msg("/s_new", sd.name, 1000, 0, 0)]),
               g.osc_bundle(float(seconds), [g.osc_msg("/c_set", 0, 0)])]   # end marker
    return b"".join(struct.pack(">i", len(b)) + b for b in bundles)


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__)
        sys.exit(2)
    harness, outdir = args[0], os.path.abspath(args[1])
    seconds = float(args[args.index("--seconds") + 1]) if "--seconds" in args else 60.0
    sys.path.insert(0, harness)
    import gen_peers as g
    for sub in ("csound", "sc"):
        os.makedirs(os.path.join(outdir, sub), exist_ok=True)
    wav = os.path.join(outdir, "grains.wav")
    write_wav(wav)
    with open(os.path.join(outdir, "csound", "GR1.csd"), "w") as f:
        f.write(csound_grains(g, wav, seconds))
    with open(os.path.join(outdir, "csound", "SF1.csd"), "w") as f:
        f.write(csound_freeze(g, wav, seconds))
    with open(os.path.join(outdir, "sc", "GR1.osc"), "wb") as f:
        f.write(sc_grains(g, wav, seconds))
    with open(os.path.join(outdir, "sc", "SF1.osc"), "wb") as f:
        f.write(sc_freeze(g, wav, seconds))


if __name__ == "__main__":
    main()
