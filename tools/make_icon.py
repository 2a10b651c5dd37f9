#!/usr/bin/env python3
"""Draws the installer's icon: 24 x 24 pixels, 32 bits per pixel with alpha.

A rounded blue tile holding three rising white bars, a benchmark chart.
Writes resources/installer.ico (one image, 2440 bytes of image data).
Usage: tools/make_icon.py [output.ico]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ico  # noqa: E402

SIZE = 24


def pixel(x, y):
    """BGRA of the pixel at column x, row y (row 0 at the top)."""
    # Tile with corners cut off by a radius of 4.
    r = 4
    cx = min(max(x, r), SIZE - 1 - r)
    cy = min(max(y, r), SIZE - 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    bars = [(5, 9, 14), (10, 14, 9), (15, 19, 4)]  # left, right, top of each bar
    for left, right, top in bars:
        if left <= x < right and top <= y < 20:
            return (255, 255, 255, 255)
    shade = 40 + y * 4
    return (200, 120 - y, shade // 2, 255)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/installer.ico"
    data = ico.icon_file(SIZE, pixel)
    assert len(data) == 6 + 16 + 2440, len(data)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
