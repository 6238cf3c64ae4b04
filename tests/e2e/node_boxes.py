#!/usr/bin/env python3
"""Finds the nodes drawn in a screenshot (binary PPM, as `import ... ppm:FILE` writes it).

Usage: node_boxes.py IMAGE.ppm THEME.json X Y W H
A node is drawn as a title band filled with the theme's fg colour over an outline of
the same colour. Inside the box X Y W H, a title band is a run of rows, 10 or more,
each with a run of 40 or more fg pixels (every channel within 24; gaps of up to 8
pixels, a title's glyphs, joined) over about the same columns; the node's bottom is the lowest row of the first such horizontal line below it
that spans most of the band's width (the outline's bottom edge). Prints one line per
node, "x y w h" (left, top, width, height of band and outline together), top to bottom,
then left to right.
"""
import json
import re
import sys

from pixel_checks import read_ppm


def main():
    width, height, pixels = read_ppm(sys.argv[1])
    with open(sys.argv[2]) as f:
        fg = json.load(f)["fg"][:3]
    x0, y0, w, h = (int(v) for v in sys.argv[3:7])
    x1, y1 = min(x0 + w, width), min(y0 + h, height)

    # A byte per pixel, 1 where it is near fg.
    near = [bytes(1 if abs(v - c) <= 24 else 0 for v in range(256)) for c in fg]
    size = width * height
    mask = (int.from_bytes(pixels[0::3].translate(near[0]), "big") & int.from_bytes(pixels[1::3].translate(near[1]), "big")
            & int.from_bytes(pixels[2::3].translate(near[2]), "big")).to_bytes(size, "big")
    # Each row's fg runs, joined across gaps of up to 8 pixels (the glyphs of a title),
    # that are 40 or more pixels long: {y: [(start, end), ...]}.
    runs = {}
    for y in range(y0, y1):
        found = []
        for m in re.finditer(b"\x01+", mask[y * width + x0:y * width + x1]):
            if found and m.start() - found[-1][1] <= 8:
                found[-1][1] = m.end()
            else:
                found.append([m.start(), m.end()])
        found = [(x0 + a, x0 + b) for a, b in found if b - a >= 40]
        if found:
            runs[y] = found

    def overlap(a, b):
        return min(a[1], b[1]) - max(a[0], b[0])

    # Bars: consecutive rows with overlapping runs, as [top, bottom, left, right].
    bars, open_bars = [], []
    for y in range(y0, y1):
        still_open = []
        for run in runs.get(y, []):
            for bar in open_bars:
                if bar[1] == y - 1 and overlap((bar[2], bar[3]), run) > 0:
                    bar[1] = y
                    bar[2], bar[3] = min(bar[2], run[0]), max(bar[3], run[1])
                    still_open.append(bar)
                    break
            else:
                bar = [y, y, run[0], run[1]]
                bars.append(bar)
                still_open.append(bar)
        open_bars = still_open

    nodes = []
    for top, bottom, left, right in bars:
        if bottom - top + 1 < 10:
            continue
        span = right - left
        below = [b for b in bars if b[0] > bottom + 1 and overlap((b[2], b[3]), (left, right)) >= 0.8 * span
                 and b[3] - b[2] <= span + 4]
        end = min(below, key=lambda b: b[0])[1] if below else bottom
        nodes.append((left, top, span, end - top + 1))
    for node in sorted(nodes, key=lambda n: (n[1], n[0])):
        print(*node)


if __name__ == "__main__":
    main()
