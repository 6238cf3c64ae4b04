#!/usr/bin/env python3
"""Lines from hyperfine exports of interleaved rounds (each round runs every engine once,
one after the other): each engine's real-time factor by CPU time (user + system) and
Braidwell's over the fastest other's.

    python3 peer_factors.py 'RESULTS.r*.json' AUDIO_SECONDS WORKLOAD NAME...

The pattern names one export per round. NAMEs give the order of the lines; "braidwell"
is the one compared. The first line gives the median of each engine's runs, the second
the best run of each, the third the ratio round by round (Braidwell against the fastest
peer of the same round, which ran beside it): its median and range. On a machine whose
speed moves while it times, the median and the round-by-round ratio are the figures to
read; a wide range says the machine moved. With LOAD_WINDOW set to "START END BUSY_START
BUSY_END" (seconds, and the machine's busy clock ticks), a last line gives the load the
timing saw, as the shared harness prints it: the machine's busy cores, this benchmark's
(the timed renders) and the rest.
"""
import glob
import json
import os
import statistics
import sys


def read_rounds(paths, name_of=lambda command: command):
    """One dict per export: engine name -> CPU seconds of its run (the mean of the round's
    runs). name_of maps a command name to an engine (None leaves the command out); where
    several commands give one engine, the round keeps the fastest."""
    rounds = []
    for path in paths:
        cpu = {}
        for r in json.load(open(path))["results"]:
            name = name_of(r["command"])
            if name is None:
                continue
            seconds = r["user"] + r["system"]
            cpu[name] = min(seconds, cpu.get(name, seconds))
        rounds.append(cpu)
    return rounds


def factor_lines(rounds, seconds, label, names):
    """The lines described above, for `names` in that order (those timed at all)."""
    runs = {}
    for cpu in rounds:
        for name, value in cpu.items():
            runs.setdefault(name, []).append(value)
    shown = [n for n in names if n in runs] + sorted(n for n in runs if n not in names)
    lines = []
    for title, pick in (("", statistics.median), ("best runs", min)):
        factors = {n: seconds / pick(runs[n]) for n in shown}
        parts = [label] + ([title] if title else []) + ["%s %.1fx" % (n, factors[n]) for n in shown]
        peers = [v for n, v in factors.items() if n != "braidwell"]
        if "braidwell" in factors and peers:
            parts.append("ratio %.2f" % (factors["braidwell"] / max(peers)))
        lines.append(" ".join(parts))
    ratios = []
    for cpu in rounds:
        peers = [v for n, v in cpu.items() if n != "braidwell"]
        if "braidwell" in cpu and peers:
            ratios.append(min(peers) / cpu["braidwell"])
    if ratios:
        lines.append("%s round by round ratio %.2f (%.2f to %.2f, %d rounds)"
                     % (label, statistics.median(ratios), min(ratios), max(ratios), len(ratios)))
    return lines


def main():
    paths = sorted(glob.glob(sys.argv[1]))
    seconds = float(sys.argv[2])
    workload, names = sys.argv[3], sys.argv[4:]
    rounds = read_rounds(paths)
    for line in factor_lines(rounds, seconds, workload, names):
        print(line)
    window = os.environ.get("LOAD_WINDOW", "").split()
    if len(window) == 4:
        t0, t1, b0, b1 = map(float, window)
        wall = max(t1 - t0, 1e-9)
        busy = (b1 - b0) / os.sysconf("SC_CLK_TCK") / wall
        ours = 0.0
        for path in paths:
            ours += sum((r["user"] + r["system"]) * len(r["times"]) for r in json.load(open(path))["results"])
        ours /= wall
        print("  during timing (%.0f s): machine busy %.2f cores on average; this benchmark %.2f; "
              "other load %.2f cores (of %d)" % (wall, busy, ours, busy - ours, os.cpu_count()))


if __name__ == "__main__":
    main()
