#!/usr/bin/env python3
"""Checks pixels of a screenshot (binary PPM, as `import ... ppm:FILE` writes it).

Usage: pixel_checks.py IMAGE.ppm THEME.json < checks
One check per line; colours are theme keys (bg, mg, fg, ...):
  is X Y COLOUR          the pixel is exactly the colour
  not X Y COLOUR         the pixel is not the colour
  near X Y COLOUR        every channel within 24 (anti-aliased edges)
  far X Y COLOUR         some channel more than 24 away
  blend X Y OVER UNDER   a blend of OVER drawn over UNDER, at least a third of the way
  ink X Y W H COLOUR     some pixel of the box is more than 60 brighter than the colour
  has X Y W H COLOUR     some pixel of the box is near the colour (every channel within 24)
  all X Y W H COLOUR     every pixel of the box is near the colour
Prints the first failing check and exits 1; exits 0 when all hold.
"""
import json
import sys


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    if fields[0] != b"P6" or int(fields[3]) != 255:
        sys.exit(f"{path}: not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:]


def first_failure(width, pixels, theme, lines):
    """The first check of `lines` that fails on the picture, as a message; None when all hold."""
    def at(x, y):
        i = 3 * (y * width + x)
        return tuple(pixels[i:i + 3])

    for line in lines:
        words = line.split()
        if not words:
            continue
        op, args = words[0], words[1:]
        x, y = int(args[0]), int(args[1])
        p = at(x, y)
        if op == "is":
            ok = p == theme[args[2]]
        elif op == "not":
            ok = p != theme[args[2]]
        elif op == "near":
            ok = all(abs(a - b) <= 24 for a, b in zip(p, theme[args[2]]))
        elif op == "far":
            ok = not all(abs(a - b) <= 24 for a, b in zip(p, theme[args[2]]))
        elif op == "blend":
            over, under = theme[args[2]], theme[args[3]]
            t = [(p[i] - under[i]) / (over[i] - under[i]) for i in range(3) if over[i] != under[i]]
            ok = bool(t) and min(t) >= 0.33 and max(t) <= 1.05 and max(t) - min(t) < 0.1
        elif op == "ink":
            w, h, base = int(args[2]), int(args[3]), theme[args[4]]
            ok = any(max(c - b for c, b in zip(at(i, j), base)) > 60
                     for j in range(y, y + h) for i in range(x, x + w))
        elif op in ("has", "all"):
            w, h, want = int(args[2]), int(args[3]), theme[args[4]]
            near = (all(abs(c - b) <= 24 for c, b in zip(at(i, j), want))
                    for j in range(y, y + h) for i in range(x, x + w))
            ok = any(near) if op == "has" else all(near)
        else:
            sys.exit(f"unknown check: {line.strip()}")
        if not ok:
            return f"check failed: {line.strip()} (pixel {p})"
    return None


def read_theme(path):
    with open(path) as f:
        return {k: tuple(v[:3]) for k, v in json.load(f).items()}


def main():
    width, height, pixels = read_ppm(sys.argv[1])
    failure = first_failure(width, pixels, read_theme(sys.argv[2]), sys.stdin.readlines())
    if failure:
        print(failure)
        sys.exit(1)


if __name__ == "__main__":
    main()
