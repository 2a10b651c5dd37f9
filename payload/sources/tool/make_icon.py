#!/usr/bin/env python3
"""Draws the tool's icon: 32 x 32 pixels, 32 bits per pixel with alpha.

A round orange dial with a white needle, a benchmark gauge.
Usage: make_icon.py output.ico
"""
import math
import struct
import sys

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
    xor = bytearray()
    for y in range(SIZE - 1, -1, -1):  # bitmaps are stored bottom-up
        for x in range(SIZE):
            xor += bytes(pixel(x, y))
    andmask = bytearray()
    for y in range(SIZE - 1, -1, -1):
        bits = 0
        for x in range(SIZE):
            if pixel(x, y)[3] == 0:
                bits |= 1 << (31 - x)
        andmask += struct.pack(">I", bits)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(andmask), 0, 0, 0, 0)
    image = header + xor + andmask
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    with open(sys.argv[1], "wb") as f:
        f.write(icondir + entry + image)


if __name__ == "__main__":
    main()
