"""Copies of an installer image with one byte of its payload changed, or cut
short, as an incomplete or corrupted download would leave it. The payload's
files lie in the image verbatim, so each is found by its own bytes."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from manifest import file_names  # noqa: E402

FIRST = file_names()[0]  # the first blob of the manifest
LAST = file_names()[-1]  # the last


def blob_offset(image_bytes, payload, name):
    with open(os.path.join(payload, name), "rb") as f:
        content = f.read()
    at = image_bytes.find(content)
    if at < 0 or image_bytes.find(content, at + 1) >= 0:
        raise ValueError("%s is not in the image exactly once" % name)
    return at, len(content)


# name: (payload file, which of its bytes); "mark": the last byte of the end
# mark, the first after the last blob that ends with the mark's 16 bytes
# (the installer's own copy of them lies elsewhere).
DAMAGES = {"first": (FIRST, 0), "last": (LAST, -1), "mark": (LAST, None)}
END_MARK = b"Brevmark payload"


def damaged_copy(image, payload, damage, target):
    """Writes target: image with the chosen byte of the payload inverted.
    Returns the offset of the changed byte."""
    with open(image, "rb") as f:
        data = bytearray(f.read())
    name, which = DAMAGES[damage]
    at, length = blob_offset(bytes(data), payload, name)
    if which is None:
        offset = data.find(END_MARK, at + length) + len(END_MARK) - 1
        if offset < at + length:
            raise ValueError("no end mark after %s" % name)
    else:
        offset = at + (which % length)
    data[offset] ^= 0xFF
    with open(target, "wb") as f:
        f.write(data)
    os.chmod(target, os.stat(image).st_mode)
    return offset


def cut_copy(image, payload, target):
    """Writes target: image cut short before the last byte of the payload's
    last file, as a download that stopped there leaves it. The payload's
    section is the last in the file, so nothing but its bytes and the zeros
    that end it are lost. Returns the length of the copy."""
    with open(image, "rb") as f:
        data = f.read()
    at, length = blob_offset(data, payload, LAST)
    with open(target, "wb") as f:
        f.write(data[:at + length - 1])
    os.chmod(target, os.stat(image).st_mode)
    return at + length - 1



# The sections before the payload, whose raw data a cut can end in (in file
# order from the payload back; .uninst holds the uninstaller the image carries).
EARLIER_SECTIONS = (".reloc", ".rsrc", ".uninst", ".idata", ".xdata", ".pdata", ".rdata", ".text")


def cut_points(image, payload, which):
    """Where a download can stop: [(what, bytes lost from the end)], either
    "payload" (cuts within the payload's section, around its file alignment
    and its end mark, up to all of it and into .reloc) or "sections" (a cut in
    the middle of the content of each section before it)."""
    import pe
    pe_image = pe.Image(image)
    section = pe_image.section(".payload")
    total, size = len(pe_image.data), section.raw_size
    files = sum(os.path.getsize(os.path.join(payload, name)) for name in file_names())
    tail = section.vsize - files  # the filler and the end mark

    def into(name):
        s = pe_image.section(name)
        return total - (s.raw_at + min(s.vsize, s.raw_size) // 2)

    if which == "payload":
        points = [("%d byte%s" % (n, "s" * (n > 1)), n) for n in (1, 2, 255, 256, 368)]
        points += [("the end mark and its filler, %d bytes" % tail, tail)]
        points += [("%d bytes" % n, n) for n in (492, 511, 512, 513, 4096)]
        points += [("half the payload's section", size // 2), ("the payload's section but one byte", size - 1),
                   ("the whole payload's section", size), ("into .reloc", into(".reloc"))]
    else:
        points = [("into " + name, into(name)) for name in EARLIER_SECTIONS[1:]]
    seen, unique = set(), []
    for what, lost in points:
        if lost not in seen:
            seen.add(lost)
            unique.append((what, lost))
    return unique


def cut_to(image, lost, target):
    """Writes target: image without its last lost bytes."""
    with open(image, "rb") as f:
        data = f.read()
    with open(target, "wb") as f:
        f.write(data[:len(data) - lost])
    os.chmod(target, os.stat(image).st_mode)
