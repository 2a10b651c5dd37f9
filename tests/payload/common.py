"""What the payload tests share: where things are, and small readers of the
PE and JPEG structures that the tests look into. Standard library only.

The build that runs the tests names what it made (tests/CMakeLists.txt):
BREVMARK_TEST_PAYLOAD, the stand-in payload folder; BREVMARK_TEST_7ZA, the
pinned package's Linux 7za; BREVMARK_TEST_PACKAGE, the package itself;
BREVMARK_TEST_BUILD, the build folder. Run by hand, they default to the host
preset's build."""
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(ROOT, "tools")
SOURCES = os.path.join(ROOT, "payload", "sources")
BUILD = os.environ.get("BREVMARK_TEST_BUILD", os.path.join(ROOT, "build", "host"))
PAYLOAD = os.environ.get("BREVMARK_TEST_PAYLOAD", os.path.join(BUILD, "payload"))
PACKAGE = os.environ.get("BREVMARK_TEST_PACKAGE",
                         os.path.join(BUILD, "payload-work", "archiver", "node_modules", "7zip-bin"))


def payload_file(name):
    return os.path.join(PAYLOAD, name)


def linux_7za():
    """The Linux 7za of the pinned package, as the build made it runnable."""
    return os.environ.get("BREVMARK_TEST_7ZA", os.path.join(BUILD, "payload-work", "bin", "7za"))


sys.path.insert(0, TOOLS)
import pe  # noqa: E402

PeImage = pe.Image  # the tools' own PE reader


def jpeg_segments(data):
    """[(marker, payload bytes)] of the segments before the first scan, then
    the SOS marker itself; stops at SOS."""
    assert data[:2] == b"\xff\xd8"
    at, out = 2, []
    while at < len(data):
        assert data[at] == 0xFF, f"no marker at {at}"
        marker = data[at + 1]
        length = struct.unpack_from(">H", data, at + 2)[0]
        out.append((marker, data[at + 4:at + 2 + length]))
        if marker == 0xDA:
            break
        at += 2 + length
    return out


def run_tests():
    import unittest
    unittest.main(argv=[sys.argv[0], "-v"])
