#!/usr/bin/env python3
"""Runs the Python checks of one end-to-end script in a single process (a Python start
costs seconds on a loaded machine).

Usage: checks_server.py MODULE.py
Reads one request a line, shell words "NAME ARG...", calls NAME(*ARGS) from the module
(or, when the module has no NAME, one of the shared checks below) and answers on one
line: what it returned (or "ok" for None), "FAIL <text>" when it raised AssertionError,
"ERROR <text>" for any other exception. The module can import the helpers next to this
file (sound, pixel_checks, node_boxes, patch_file).
"""
import contextlib
import io
import os
import runpy
import shlex
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import node_boxes  # noqa: E402
from sound import left_channel, share  # noqa: E402


def tone_shares(path, *frequencies):
    """For each frequency (Hz), its share of the WAV recording's left channel past its
    first tenth of a second: the median of ten windows, so that a block the loaded
    machine dropped spoils one window, not the measure. Then the peak."""
    rate, left = left_channel(path)
    left = left[rate // 10:]
    size = len(left) // 10
    out = []
    for hz in frequencies:
        shares = sorted(share(left[k * size:(k + 1) * size], float(hz), rate) for k in range(10))
        out.append("%.3f" % ((shares[4] + shares[5]) / 2))
    return " ".join(out + ["%.4f" % max(abs(x) for x in left)])


def boxes(image, theme, x, y, w, h):
    """The node boxes node_boxes.py finds, "x y w h" each, joined by commas."""
    printed = io.StringIO()
    saved = sys.argv
    sys.argv = ["node_boxes.py", image, theme, x, y, w, h]
    try:
        with contextlib.redirect_stdout(printed):
            node_boxes.main()
    finally:
        sys.argv = saved
    return ",".join(printed.getvalue().strip().split("\n"))


def main():
    script_checks = runpy.run_path(sys.argv[1], run_name="checks")
    for line in sys.stdin:
        words = shlex.split(line)
        if not words:
            continue
        try:
            check = script_checks.get(words[0]) or globals()[words[0]]
            result = check(*words[1:])
            answer = "ok" if result is None else str(result)
        except AssertionError as e:
            answer = "FAIL " + str(e)
        except Exception:
            answer = "ERROR " + traceback.format_exc().strip().replace("\n", " | ")
        sys.stdout.write(answer.replace("\n", " ") + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
