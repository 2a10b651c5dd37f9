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


# name: (payload file, which of its bytes)
DAMAGES = {"first": (FIRST, 0), "last": (LAST, -1)}


def damaged_copy(image, payload, damage, target):
    """Writes target: image with the chosen byte of the payload inverted.
    Returns the offset of the changed byte."""
    with open(image, "rb") as f:
        data = bytearray(f.read())
    name, which = DAMAGES[damage]
    at, length = blob_offset(bytes(data), payload, name)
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

