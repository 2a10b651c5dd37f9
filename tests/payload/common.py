"""What the payload tests share: where things are, the manifest
(tools/manifest.py), and small readers of the PE and JPEG structures that the
tests look into (JPEG: tools/jpeg_segments.py, the payload check's own).
Standard library only.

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

sys.path.insert(0, TOOLS)
from jpeg_segments import segments as jpeg_segments  # noqa: E402,F401
from manifest import by_name, read_manifest  # noqa: E402,F401

MANIFEST = read_manifest()


def files_of_format(fmt):
    """The file names of the entries of one format, in manifest order."""
    return [entry.file for entry in MANIFEST if entry.format == fmt]


def payload_file(name):
    return os.path.join(PAYLOAD, name)


def linux_7za():
    """The Linux 7za of the pinned package, as the build made it runnable."""
    return os.environ.get("BREVMARK_TEST_7ZA", os.path.join(BUILD, "payload-work", "bin", "7za"))


sys.path.insert(0, TOOLS)
import pe  # noqa: E402

PeImage = pe.Image  # the tools' own PE reader


def run_tests():
    import unittest
    unittest.main(argv=[sys.argv[0], "-v"])
