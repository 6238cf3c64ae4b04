#!/usr/bin/env python3
"""Inputs for D1 in the peer engines: the sample file and each peer's patch.

D1 (bench/sampler_workloads.h): 48 kHz, 256-frame blocks, stereo out. One mono file of
2 s, 0.03 sin(2 pi 220 t) + 0.02 sin(2 pi 347 t); 16 sample voices on it at pitches
2^(k/24), k = 0..15, all started at 0 s and again at every whole second, each new one
taking the place of the one before it on the same pitch, so 16 voices play throughout.
Both output channels carry their sum.

    python3 drum_peers.py HARNESS OUTDIR [--seconds 60]

HARNESS is the shared peers folder: its SynthDef, OSC and Pd patch writers are used,
not copied. Writes OUTDIR/drum.wav, OUTDIR/csound/D1.csd (loscil), OUTDIR/sc/D1.osc
(PlayBuf) and OUTDIR/pd/D1.pd (tabread4~).
"""
import math
import os
import struct
import sys

RATE = 48000
BLOCK = 256
FILE_SECONDS = 2
VOICES = 16


def pitches():
    return [2.0 ** (k / 24.0) for k in range(VOICES)]


def write_wav(path):
    frames = [0.03 * math.sin(2 * math.pi * 220 * k / RATE) + 0.02 * math.sin(2 * math.pi * 347 * k / RATE)
              for k in range(RATE * FILE_SECONDS)]
    data = struct.pack("<%df" % len(frames), *frames)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 3, 1, RATE, RATE * 4, 4, 32))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def csound(g, wav, seconds):
    lines = ["<CsoundSynthesizer>", "<CsOptions>", "-d -m0", "</CsOptions>", "<CsInstruments>",
             "sr = %d" % RATE, "ksmps = %d" % BLOCK, "nchnls = 2", "0dbfs = 1",
             'gidrum ftgen 1, 0, 0, 1, "%s", 0, 0, 0' % wav,
             "instr 1", "a1 loscil 1, p4, 1, 1", "outs a1, a1", "endin",
             "</CsInstruments>", "<CsScore>"]
    for t in range(int(seconds)):
        for r in pitches():
            lines.append("i1 %d 1 %s" % (t, g.fmt(r)))
    lines += ["e", "</CsScore>", "</CsoundSynthesizer>", ""]
    return "\n".join(lines)


def sc_score(g, wav, seconds):
    sd = g.SynthDef("drum")
    rate = sd.control([("rate", 1.0)])
    # PlayBuf.ar(1, bufnum 0, rate, trigger 1, start 0, loop 0, doneAction 2)
    s = sd.u("PlayBuf", g.AR, [0.0, rate, 1.0, 0.0, 0.0, 2.0], n_out=1)
    sd.u("Out", g.AR, [0.0, s, s], n_out=0)
    bundles = [g.osc_bundle(0.0, [g.osc_msg("/d_recv", sd.to_bytes()), g.osc_msg("/b_allocRead", 0, wav)])]
    for t in range(int(seconds)):
        msgs = []
        if t > 0:
            msgs.append(g.osc_msg("/n_free", *[1000 + (t - 1) * VOICES + k for k in range(VOICES)]))
        for k, r in enumerate(pitches()):
            msgs.append(g.osc_msg("/s_new", "drum", 1000 + t * VOICES + k, 0, 0, "rate", float(r)))
        bundles.append(g.osc_bundle(float(t), msgs))
    bundles.append(g.osc_bundle(float(seconds), [g.osc_msg("/c_set", 0, 0)]))   # end marker
    return b"".join(struct.pack(">i", len(b)) + b for b in bundles)


def pd_patch(g, wav, seconds):
    p = g.Patch()
    frames = int(round(seconds * RATE))
    go = p.obj("r go")
    trig = p.obj("t b b b s")
    p.conn(go, 0, trig, 0)
    # Recorded into two arrays and written with soundfiler before quitting, as the
    # harness's own patches do.
    p.obj("table outL %d" % frames)
    p.obj("table outR %d" % frames)
    twl = p.obj("tabwrite~ outL")
    twr = p.obj("tabwrite~ outR")
    path = p.obj("symbol")
    p.conn(trig, 3, path, 1)
    p.obj("table drum")
    load = p.msg("read -resize %s drum" % wav)
    loader = p.obj("soundfiler")
    p.conn(trig, 2, load, 0)
    p.conn(load, 0, loader, 0)
    start = p.msg("\\; pd dsp 1")
    p.conn(trig, 1, twl, 0)
    p.conn(trig, 1, twr, 0)
    p.conn(trig, 1, start, 0)
    metro = p.obj("metro 1000")
    p.conn(trig, 1, metro, 0)
    for r in pitches():
        # tabread4~ reads index 1 as the first frame: one second of the file at pitch r
        ramp = p.msg("1 \\, %s 1000" % g.fmt(1 + RATE * r))
        line = p.obj("vline~")
        read = p.obj("tabread4~ drum")
        p.conn(metro, 0, ramp, 0)
        p.conn(ramp, 0, line, 0)
        p.conn(line, 0, read, 0)
        p.conn(read, 0, twl, 0)
        p.conn(read, 0, twr, 0)
    stop = p.obj("delay %s" % g.fmt(seconds * 1000.0 + 10.0))
    p.conn(trig, 0, stop, 0)
    t2 = p.obj("t b b")
    p.conn(stop, 0, t2, 0)
    write = p.msg("write -wave -bytes 4 -rate %d \\$1 outL outR" % RATE)
    writer = p.obj("soundfiler")
    p.conn(t2, 1, path, 0)
    p.conn(path, 0, write, 0)
    p.conn(write, 0, writer, 0)
    quit_msg = p.msg("\\; pd quit")
    p.conn(t2, 0, quit_msg, 0)
    return "\n".join(["#N canvas 0 0 900 600 12;"] + p.body() + [""])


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
    wav = os.path.join(outdir, "drum.wav")
    write_wav(wav)
    with open(os.path.join(outdir, "csound", "D1.csd"), "w") as f:
        f.write(csound(g, wav, seconds))
    with open(os.path.join(outdir, "sc", "D1.osc"), "wb") as f:
        f.write(sc_score(g, wav, seconds))
    with open(os.path.join(outdir, "pd", "D1.pd"), "w") as f:
        f.write(pd_patch(g, wav, seconds))


if __name__ == "__main__":
    main()
