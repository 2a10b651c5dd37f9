#!/usr/bin/env python3
"""Draws the tool's icon: 32 x 32 pixels, 32 bits per pixel with alpha.

A round orange dial with a white needle, a benchmark gauge.
Usage: make_icon.py output.ico
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
import ico  # noqa: E402

SIZE = 32


def pixel(x, y):
    """BGRA of the pixel at column x, row y (row 0 at the top)."""
    cx = cy = (SIZE - 1) / 2
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy)
    if r > 15.5:
        return (0, 0, 0, 0)
    if r > 14:
        return (30, 60, 110, 255)  # rim
    # The needle from the centre towards the upper right.
    nx, ny = math.cos(math.radians(-50)), math.sin(math.radians(-50))
    along = dx * nx + dy * ny
    across = abs(-dx * ny + dy * nx)
    if 0 <= along <= 11 and across <= 1.3 or r <= 2.5:
        return (255, 255, 255, 255)
    return (40, 140 - int(r * 3), 240, 255)


def main():
    with open(sys.argv[1], "wb") as f:
        f.write(ico.icon_file(SIZE, pixel))


if __name__ == "__main__":
    main()
