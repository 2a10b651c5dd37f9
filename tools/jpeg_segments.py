"""The segments of a JPEG file: the one reader of them that the payload's
check, its tests and the stand-in images share, and the Exif and XMP segments
that the stand-in images are given.

segments() walks the segments up to the first scan. exif_segment(),
xmp_segment() and insert_after_jfif() add an Exif and an XMP segment to a
JPEG file that a drawing tool wrote: right after the JFIF header (APP0), as
cameras and editors place them; everything else in the file stays as it was.
Standard library only.
"""
import struct

SOI, SOS = 0xD8, 0xDA


def segments(jpeg):
    """[(marker, body)] of the segments from the start of image up to and
    with the first start of scan (SOS, DA): the marker byte and the bytes
    after its length field. ValueError where they do not hold together."""
    if jpeg[:2] != b"\xff\xd8":
        raise ValueError("no start-of-image marker (FF D8)")
    at, found = 2, []
    while True:
        if at + 4 > len(jpeg) or jpeg[at] != 0xFF:
            raise ValueError(f"no marker at offset {at}")
        marker = jpeg[at + 1]
        length = struct.unpack_from(">H", jpeg, at + 2)[0]
        found.append((marker, jpeg[at + 4:at + 2 + length]))
        if marker == SOS:
            return found
        at += 2 + length


XMP_NAMESPACE = b"http://ns.adobe.com/xap/1.0/\0"


def _tiff_entry(tag, kind, count, value):
    return struct.pack("<HHI", tag, kind, count) + value.ljust(4, b"\0")


def exif_segment(width, height, description, software, when):
    """APP1 "Exif": a little-endian TIFF with IFD0 and an Exif IFD."""
    ascii_values = [description.encode("ascii") + b"\0", software.encode("ascii") + b"\0",
                    when.encode("ascii") + b"\0"]
    ifd0_count, exif_count = 5, 5
    ifd0_at = 8
    exif_at = ifd0_at + 2 + 12 * ifd0_count + 4
    data_at = exif_at + 2 + 12 * exif_count + 4
    data = b""
    offsets = []
    for value in ascii_values:
        offsets.append(data_at + len(data))
        data += value + (b"\0" if len(value) % 2 else b"")
    ifd0 = struct.pack("<H", ifd0_count)
    ifd0 += _tiff_entry(0x010E, 2, len(ascii_values[0]), struct.pack("<I", offsets[0]))  # ImageDescription
    ifd0 += _tiff_entry(0x0112, 3, 1, struct.pack("<H", 1))  # Orientation: top left
    ifd0 += _tiff_entry(0x0131, 2, len(ascii_values[1]), struct.pack("<I", offsets[1]))  # Software
    ifd0 += _tiff_entry(0x0132, 2, len(ascii_values[2]), struct.pack("<I", offsets[2]))  # DateTime
    ifd0 += _tiff_entry(0x8769, 4, 1, struct.pack("<I", exif_at))  # Exif IFD
    ifd0 += struct.pack("<I", 0)
    exif = struct.pack("<H", exif_count)
    exif += _tiff_entry(0x9000, 7, 4, b"0230")  # ExifVersion
    exif += _tiff_entry(0xA000, 7, 4, b"0100")  # FlashpixVersion
    exif += _tiff_entry(0xA001, 3, 1, struct.pack("<H", 1))  # ColorSpace: sRGB
    exif += _tiff_entry(0xA002, 4, 1, struct.pack("<I", width))  # PixelXDimension
    exif += _tiff_entry(0xA003, 4, 1, struct.pack("<I", height))  # PixelYDimension
    exif += struct.pack("<I", 0)
    tiff = b"II*\0" + struct.pack("<I", ifd0_at) + ifd0 + exif + data
    body = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def xmp_segment(title, creator_tool, when):
    packet = (
        '<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>\n'
        '<x:xmpmeta xmlns:x="adobe:ns:meta/">\n'
        ' <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">\n'
        '  <rdf:Description rdf:about=""\n'
        '    xmlns:dc="http://purl.org/dc/elements/1.1/"\n'
        '    xmlns:xmp="http://ns.adobe.com/xap/1.0/">\n'
        f'   <dc:title><rdf:Alt><rdf:li xml:lang="x-default">{title}</rdf:li></rdf:Alt></dc:title>\n'
        f'   <xmp:CreatorTool>{creator_tool}</xmp:CreatorTool>\n'
        f'   <xmp:CreateDate>{when}</xmp:CreateDate>\n'
        '  </rdf:Description>\n'
        ' </rdf:RDF>\n'
        '</x:xmpmeta>\n'
        '<?xpacket end="w"?>').encode("utf-8")
    body = XMP_NAMESPACE + packet
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body


def insert_after_jfif(jpeg, added):
    """jpeg with the segments added inserted after its SOI and APP0 (JFIF) segment, and
    that segment marked JFIF 1.02 (drawing tools write 1.01; the two differ
    only in the optional extension segments, which these files do not use)."""
    marker, body = segments(jpeg)[0]
    if marker != 0xE0 or not body.startswith(b"JFIF\0"):
        raise ValueError("not a JFIF file")
    app0_end = 4 + 2 + len(body)
    return jpeg[:11] + b"\x01\x02" + jpeg[13:app0_end] + b"".join(added) + jpeg[app0_end:]
