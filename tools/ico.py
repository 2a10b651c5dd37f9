"""The .ico file format, for the installer's icon (tools/make_icon.py) and the
stand-in tool's (payload/sources/tool/make_icon.py). Standard library only."""
import struct


def icon_file(size, pixel):
    """The bytes of an .ico file of one size x size image, 32 bits per pixel
    with alpha, whose pixel(x, y) gives the BGRA of column x, row y (row 0 at
    the top); the AND mask marks the fully transparent pixels."""
    xor = bytearray()
    for y in range(size - 1, -1, -1):  # bitmaps are stored bottom-up
        for x in range(size):
            xor += bytes(pixel(x, y))
    mask_row = (size + 31) // 32 * 4  # one bit a pixel, rows padded to 32 bits
    andmask = bytearray()
    for y in range(size - 1, -1, -1):
        bits = 0
        for x in range(size):
            if pixel(x, y)[3] == 0:
                bits |= 1 << (mask_row * 8 - 1 - x)
        andmask += bits.to_bytes(mask_row, "big")
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(andmask), 0, 0, 0, 0)
    image = header + xor + andmask
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return icondir + entry + image
