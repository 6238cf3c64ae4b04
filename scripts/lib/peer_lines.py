#!/usr/bin/env python3
"""One line per workload from a side-by-side run of the peer engines' harness:

    W2 braidwell 52.1x csound 48.9x scsynth 47.0x pd 26.3x ratio 1.07

Each figure is the real-time factor by CPU time (seconds of audio per second of CPU, the
whole process); pd is the best of the harness's Pd variants; the ratio is Braidwell's
factor over the fastest peer's (above 1: Braidwell is faster). Then the load the harness
saw while timing.

    python3 peer_lines.py WORKDIR
"""
import os
import sys


def main():
    work = sys.argv[1]
    rows = {}
    with open(os.path.join(work, "results.tsv")) as fh:
        header = fh.readline().rstrip("\n").split("\t")
        for line in fh:
            r = dict(zip(header, line.rstrip("\n").split("\t")))
            workload = r["workload"].split()[0]
            peer = "pd" if r["peer"].startswith("pd") else r["peer"]
            rtf = float(r["rtf_cpu"])
            rows.setdefault(workload, {})
            rows[workload][peer] = max(rtf, rows[workload].get(peer, 0.0))
    for workload in sorted(rows):
        factors = rows[workload]
        parts = [workload]
        for peer in ["braidwell", "csound", "scsynth", "pd"]:
            if peer in factors:
                parts.append("%s %.1fx" % (peer, factors[peer]))
        peers = [v for k, v in factors.items() if k != "braidwell"]
        if "braidwell" in factors and peers:
            parts.append("ratio %.2f" % (factors["braidwell"] / max(peers)))
        print(" ".join(parts))
    env = os.path.join(work, "env.txt")
    if os.path.exists(env):
        for line in open(env):
            if line.startswith("during timing"):
                print(line.rstrip("\n"))


if __name__ == "__main__":
    main()
