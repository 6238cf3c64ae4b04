#!/usr/bin/env python3
"""One line from a hyperfine export: each command's real-time factor by CPU time
(user + system) and Braidwell's over the fastest other.

    python3 peer_factors.py RESULTS.json AUDIO_SECONDS WORKLOAD NAME...

NAMEs give the order of the line; "braidwell" is the one compared. With LOAD_WINDOW set
to "START END BUSY_START BUSY_END" (seconds, and the machine's busy clock ticks), a second
line gives the load the timing saw, as the shared harness prints it: the machine's busy
cores, this benchmark's (the timed renders and one warm-up each) and the rest.
"""
import json
import os
import sys

results = json.load(open(sys.argv[1]))["results"]
seconds = float(sys.argv[2])
workload, names = sys.argv[3], sys.argv[4:]
factors = {r["command"]: seconds / (r["user"] + r["system"]) for r in results}
parts = [workload] + ["%s %.1fx" % (k, factors[k]) for k in names if k in factors]
peers = [v for k, v in factors.items() if k != "braidwell"]
if "braidwell" in factors and peers:
    parts.append("ratio %.2f" % (factors["braidwell"] / max(peers)))
print(" ".join(parts))
window = os.environ.get("LOAD_WINDOW", "").split()
if len(window) == 4:
    t0, t1, b0, b1 = map(float, window)
    wall = max(t1 - t0, 1e-9)
    busy = (b1 - b0) / os.sysconf("SC_CLK_TCK") / wall
    ours = sum((r["user"] + r["system"]) * (len(r["times"]) + 1) for r in results) / wall
    print("  during timing (%.0f s): machine busy %.2f cores on average; this benchmark %.2f; "
          "other load %.2f cores (of %d)" % (wall, busy, ours, busy - ours, os.cpu_count()))
