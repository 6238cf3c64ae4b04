#!/usr/bin/env python3
"""Lines per workload from a side-by-side run of the peer engines' harness, run in
interleaved rounds (each round times every engine once, one after the other):

    W2 braidwell 52.1x csound 48.9x scsynth 47.0x pd 26.3x ratio 1.07
    W2 best runs braidwell 55.0x csound 50.2x scsynth 48.1x pd 27.0x ratio 1.10
    W2 round by round ratio 1.06 (0.98 to 1.12, 5 rounds)

Each figure is the real-time factor by CPU time (seconds of audio per second of CPU, the
whole process): the first line the median of each engine's runs, the second its best run,
the third Braidwell's ratio to the fastest peer of the same round (its median and range).
pd is the best of the harness's Pd variants in each round; a ratio is Braidwell's factor
over the fastest peer's (above 1: Braidwell is faster). Then the load the harness saw
while timing.

    python3 peer_lines.py WORKDIR SECONDS
"""
import glob
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "peers"))
import peer_factors  # noqa: E402


def main():
    work = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    files = {}
    for path in glob.glob(os.path.join(work, "json", "*_r*.json")):
        match = re.match(r"(.+)_r(\d+)\.json$", os.path.basename(path))
        if match:
            files.setdefault(match.group(1), []).append((int(match.group(2)), path))
    engine = lambda command: (lambda peer: "pd" if peer.startswith("pd") else peer)(command.split(" ", 1)[1])
    for workload in sorted(files):
        paths = [path for _, path in sorted(files[workload])]
        rounds = peer_factors.read_rounds(paths, engine)
        for line in peer_factors.factor_lines(rounds, seconds, workload, ["braidwell", "csound", "scsynth", "pd"]):
            print(line)
    env = os.path.join(work, "env.txt")
    if os.path.exists(env):
        for line in open(env):
            if line.startswith("during timing"):
                print(line.rstrip("\n"))


if __name__ == "__main__":
    main()
