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


class PeImage:
    """Headers and the resource tree of a PE32 or PE32+ file."""

    def __init__(self, path):
        with open(path, "rb") as f:
            d = self.data = f.read()
        assert d[:2] == b"MZ", path
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        assert d[pe:pe + 4] == b"PE\0\0", path
        self.machine, count, self.timestamp, _, _, optsize, _ = struct.unpack_from("<HHIIIHH", d, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", d, opt)[0]
        self.subsystem_version = struct.unpack_from("<HH", d, opt + 48)
        self.subsystem = struct.unpack_from("<H", d, opt + 68)[0]
        dirs = opt + (112 if self.magic == 0x20B else 96)
        self.resource_rva, self.resource_size = struct.unpack_from("<II", d, dirs + 2 * 8)
        self.sections = []
        for i in range(count):
            name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", d, opt + optsize + 40 * i)
            self.sections.append((name.rstrip(b"\0"), va, vsize, rawptr, rawsize))

    def offset(self, rva):
        for _, va, vsize, rawptr, rawsize in self.sections:
            if va <= rva < va + max(vsize, rawsize):
                return rawptr + rva - va
        raise ValueError(f"RVA 0x{rva:x} in no section")

    def ends_with_last_section(self):
        return max(rawptr + rawsize for _, _, _, rawptr, rawsize in self.sections) == len(self.data)

    def resources(self):
        """{type id: {name id: [language ids]}} of the resource tree."""
        if not self.resource_rva:
            return {}
        base = self.offset(self.resource_rva)

        def entries(at):
            named, ids = struct.unpack_from("<HH", self.data, base + at + 12)
            for i in range(named + ids):
                key, target = struct.unpack_from("<II", self.data, base + at + 16 + 8 * i)
                yield key, target

        tree = {}
        for rtype, t in entries(0):
            names = tree.setdefault(rtype, {})
            for name, n in entries(t & 0x7FFFFFFF):
                names[name] = [lang for lang, _ in entries(n & 0x7FFFFFFF)]
        return tree


def run_tests():
    import unittest
    unittest.main(argv=[sys.argv[0], "-v"])
