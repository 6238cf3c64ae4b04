#!/usr/bin/env python3
"""Screenshots of a window until the checks on standard input all hold (pixel_checks.py's
checks), for a picture that never settles (a blinking caret) or holds a state only for a
while (a status line shown for 3 s). One python for the whole wait.

Usage: wait_for_checks.py WINDOW IMAGE.ppm THEME.json SECONDS < checks
Leaves the last screenshot in IMAGE.ppm; exits 0 once the checks hold, else prints the
first failing check of the last screenshot and exits 1.
"""
import subprocess
import sys
import time

from pixel_checks import first_failure, read_ppm, read_theme


def main():
    window, path, theme, seconds = sys.argv[1], sys.argv[2], read_theme(sys.argv[3]), float(sys.argv[4])
    lines = sys.stdin.readlines()
    deadline = time.time() + seconds
    while True:
        subprocess.run(["import", "-window", window, "-depth", "8", "ppm:" + path], stderr=subprocess.DEVNULL)
        width, _, pixels = read_ppm(path)
        failure = first_failure(width, pixels, theme, lines)
        if failure is None:
            return
        if time.time() > deadline:
            print(failure)
            sys.exit(1)
        time.sleep(0.2)


if __name__ == "__main__":
    main()
