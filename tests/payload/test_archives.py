#!/usr/bin/env python3
"""The two scene archives, listed and unpacked by the pinned package's Linux
7za as the installer's 7za.exe would unpack them ("e -y ... -o<folder>")."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import by_name, linux_7za, payload_file, run_tests  # noqa: E402

# archive: its members
ARCHIVES = {
    by_name("TrainSSSArchive").file: ["wood-40_b.jpg", "wood-40_d.jpg", "wood-40_r.jpg", "wood-40_joint.png", "TrainSSS.mxs"],
    by_name("AbsoluteArchive").file: ["bump greek1.jpg", "etiquette.jpg", "greek3.jpg", "Absolute.mxs"],
}


def listing(sevenzip, archive):
    out = subprocess.run([sevenzip, "l", "-slt", archive], check=True, capture_output=True, text=True).stdout
    head, _, body = out.partition("----------\n")
    members = []
    for block in body.strip().split("\n\n"):
        members.append(dict(re.findall(r"^(\S[^=]*?) = (.*)$", block, re.M)))
    return dict(re.findall(r"^(\S[^=]*?) = (.*)$", head, re.M)), members


class Archives(unittest.TestCase):
    sevenzip = linux_7za()

    def test_listing(self):
        for name, expected in ARCHIVES.items():
            with self.subTest(archive=name):
                path = payload_file(name)
                archive, members = listing(self.sevenzip, path)
                self.assertEqual(archive["Type"], "7z")
                self.assertTrue(archive["Method"].startswith("LZMA:"), archive["Method"])
                self.assertNotIn("LZMA2", archive["Method"])
                self.assertEqual(archive["Solid"], "+")
                self.assertEqual(archive["Blocks"], "1")
                self.assertEqual(sorted(m["Path"] for m in members), sorted(expected))
                for member in members:
                    self.assertEqual(member["Encrypted"], "-")
                    self.assertEqual(member["Block"], "0")
                    self.assertNotIn("/", member["Path"])
                    self.assertNotIn("\\", member["Path"])
                with open(path, "rb") as f:
                    start = f.read(32)
                offset, size = struct.unpack_from("<QQ", start, 12)
                self.assertEqual(32 + offset + size, os.path.getsize(path))
                self.assertEqual(start[:6], b"7z\xbc\xaf\x27\x1c")

    def test_unpacked_as_the_installer_does(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, expected in ARCHIVES.items():
                _, members = listing(self.sevenzip, payload_file(name))
                subprocess.run([self.sevenzip, "e", "-y", payload_file(name), "-o" + folder], check=True,
                               stdout=subprocess.DEVNULL)
                for member in members:
                    with self.subTest(member=member["Path"]):
                        self.assertEqual(os.path.getsize(os.path.join(folder, member["Path"])), int(member["Size"]))
            # Everything lands at the top of the folder; "bump greek1.jpg" keeps its blank.
            self.assertEqual(sorted(os.listdir(folder)), sorted(sum(ARCHIVES.values(), [])))
            for scene in ("TrainSSS.mxs", "Absolute.mxs"):
                with open(os.path.join(folder, scene), encoding="ascii") as f:
                    self.assertEqual(f.readline(), "BREVMARK STAND-IN SCENE 1\n")
            for image in ("wood-40_b.jpg", "bump greek1.jpg"):
                with open(os.path.join(folder, image), "rb") as f:
                    self.assertEqual(f.read(3), b"\xff\xd8\xff")
            with open(os.path.join(folder, "wood-40_joint.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_modest_size(self):
        for name in ARCHIVES:
            with self.subTest(archive=name):
                self.assertLess(os.path.getsize(payload_file(name)), 2 * 1024 * 1024)


if __name__ == "__main__":
    run_tests()
