#!/usr/bin/env python3
"""One line from a hyperfine export: each command's real-time factor by CPU time
(user + system) and Braidwell's over the fastest other.

    python3 peer_factors.py RESULTS.json AUDIO_SECONDS WORKLOAD NAME...

NAMEs give the order of the line; "braidwell" is the one compared.
"""
import json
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
