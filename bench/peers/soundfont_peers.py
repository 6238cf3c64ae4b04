#!/usr/bin/env python3
"""Inputs for S1 in the peers: the notes as a MIDI file and a Csound patch.

S1 (bench/sampler_workloads.h): 48 kHz, 256-frame blocks, stereo out. The test bank
(written by bench_render), preset 0 in bank and program order (bank 0, program 1);
64 notes, keys 36 to 99 at velocity 100, started at 0 s and held to the end.

    python3 soundfont_peers.py BANK OUTDIR [--seconds 60]

Writes OUTDIR/S1.mid (for `fluidsynth -F`) and OUTDIR/S1.csd (sfload / sfplay).
"""
import os
import struct
import sys

RATE = 48000
BLOCK = 256
FIRST_KEY = 36
VOICES = 64
VELOCITY = 100
BANK, PROGRAM = 0, 1
TICKS_PER_SECOND = 960  # 480 ticks a quarter at the default 120 beats a minute


def var_len(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def midi(seconds):
    events = bytearray()
    events += var_len(0) + bytes([0xB0, 0, BANK, 0, 0xC0, PROGRAM])
    for k in range(VOICES):
        events += var_len(0) + bytes([0x90, FIRST_KEY + k, VELOCITY])
    for k in range(VOICES):
        events += var_len(int(seconds * TICKS_PER_SECOND) if k == 0 else 0) + bytes([0x80, FIRST_KEY + k, 0])
    events += var_len(0) + b"\xff\x2f\x00"
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480)
    return header + b"MTrk" + struct.pack(">I", len(events)) + bytes(events)


def csound(bank, seconds):
    lines = ["<CsoundSynthesizer>", "<CsOptions>", "-d -m0", "</CsOptions>", "<CsInstruments>",
             "sr = %d" % RATE, "ksmps = %d" % BLOCK, "nchnls = 2",
             'gifont sfload "%s"' % bank,
             "gipreset sfpreset %d, %d, gifont, 0" % (PROGRAM, BANK),
             "instr 1", "aleft, aright sfplay p5, p4, 1, 1, gipreset", "outs aleft, aright", "endin",
             "</CsInstruments>", "<CsScore>"]
    for k in range(VOICES):
        lines.append("i1 0 %d %d %d" % (seconds, FIRST_KEY + k, VELOCITY))
    lines += ["e", "</CsScore>", "</CsoundSynthesizer>", ""]
    return "\n".join(lines)


def main():
    args = sys.argv[1:]
    seconds = 60
    if "--seconds" in args:
        i = args.index("--seconds")
        seconds = int(args[i + 1])
        del args[i:i + 2]
    bank, outdir = os.path.abspath(args[0]), args[1]
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "S1.mid"), "wb") as fh:
        fh.write(midi(seconds))
    with open(os.path.join(outdir, "S1.csd"), "w") as fh:
        fh.write(csound(bank, seconds))


if __name__ == "__main__":
    main()
