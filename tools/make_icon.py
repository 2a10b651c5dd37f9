#!/usr/bin/env python3
"""Draws the installer's icon: 24 x 24 pixels, 32 bits per pixel with alpha.

A rounded blue tile holding three rising white bars, a benchmark chart.
Writes resources/installer.ico (one image, 2440 bytes of image data).
Usage: tools/make_icon.py [output.ico]
"""
import struct
import sys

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
    xor = bytearray()
    for y in range(SIZE - 1, -1, -1):  # bitmaps are stored bottom-up
        for x in range(SIZE):
            xor += bytes(pixel(x, y))
    mask_row = 4  # 24 bits padded to 32
    andmask = bytearray()
    for y in range(SIZE - 1, -1, -1):
        bits = 0
        for x in range(SIZE):
            if pixel(x, y)[3] == 0:
                bits |= 1 << (31 - x)
        andmask += struct.pack(">I", bits)[:mask_row]
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(andmask), 0, 0, 0, 0)
    image = header + xor + andmask
    assert len(image) == 2440, len(image)
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    with open(out, "wb") as f:
        f.write(icondir + entry + image)


if __name__ == "__main__":
    main()
