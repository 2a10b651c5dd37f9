#!/usr/bin/env python3
"""The desktop shortcut, read back by Debian's lnkinfo (liblnk) and, for the
header fields that this lnkinfo misreports, by its structures' offsets."""
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import TOOLS, payload_file, run_tests  # noqa: E402

LINK = payload_file("Brevmark_Maxwell.lnk")


def lnkinfo(path):
    return subprocess.run(["lnkinfo", "-v", path], check=True, capture_output=True, text=True).stdout


def field(text, name):
    match = re.search(r"^\s*" + re.escape(name) + r"\s*:\s*(.*)$", text, re.M)
    return match.group(1).strip() if match else None


class Shortcut(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(LINK, "rb") as f:
            cls.data = f.read()
        cls.info = lnkinfo(LINK)

    def test_read_back_by_lnkinfo(self):
        for name, expected in [
            ("Local path", "C:\\Brevmark_Maxwell\\Brevmark_Maxwell.exe"),
            ("Relative path", "..\\..\\Brevmark_Maxwell\\Brevmark_Maxwell.exe"),
            ("Working directory", "C:\\Brevmark_Maxwell"),
            ("Icon location", "C:\\Brevmark_Maxwell\\Brevmark_Maxwell.exe"),
            ("Icon index", "0"),
            ("File size", "181760 bytes"),
            ("File attribute flags", "0x00000020"),
            ("Drive type", "Fixed (3)"),
        ]:
            with self.subTest(field=name):
                self.assertEqual(field(self.info, name), expected)
        # The network path is the share name followed by the common suffix.
        self.assertTrue(field(self.info, "Network path").endswith("\\C\\Brevmark_Maxwell\\Brevmark_Maxwell.exe"))
        for present in ["Contains a link target identifier", "Contains a relative path string",
                        "Contains a working directory string", "Contains an icon location string"]:
            self.assertIn(present, self.info)
        for absent in ["Contains a description string", "Contains a command line arguments string",
                       "Contains an icon location block", "Contains an environment variables block",
                       "Contains no distributed link tracking data block"]:
            self.assertNotIn(absent, self.info)

    def test_target_id_list_items(self):
        items = self.info.split("Link target identifier:")[1]
        self.assertEqual(field(items, "Number of items"), "4")
        self.assertIn("Shell folder identifier\t: 20d04fe0-3aea-1069-a2d8-08002b30309d", items)
        self.assertEqual(field(items, "Volume name"), "C:\\")
        self.assertEqual(re.findall(r"Long name\s*: (.*)", items), ["Brevmark_Maxwell", "Brevmark_Maxwell.exe"])
        self.assertEqual(re.findall(r"\tName\s*: (.*)", items), ["BREVMA~1", "BREVMA~1.EXE"])

    def test_tracker_block(self):
        self.assertEqual(field(self.info, "Droid volume identifier"), field(self.info, "Birth droid volume identifier"))
        self.assertEqual(field(self.info, "Droid file identifier"), field(self.info, "Birth droid file identifier"))
        self.assertTrue(field(self.info, "Machine identifier"))

    def test_header_and_link_info_fields(self):
        d = self.data
        # lnkinfo 20181227 shows the file size as the show command and hot key
        # (liblnk issue 43), so these are read at their offsets.
        self.assertEqual(struct.unpack_from("<I", d, 0)[0], 0x4C)
        self.assertEqual(d[4:20], bytes.fromhex("0114020000000000c000000000000046"))
        flags, attributes = struct.unpack_from("<II", d, 0x14)
        self.assertEqual(flags, 0xDB)
        self.assertEqual(attributes, 0x20)
        size, icon, show, hotkey = struct.unpack_from("<IiIH", d, 0x34)
        self.assertEqual((size, icon, show, hotkey), (181760, 0, 1, 0))
        self.assertEqual(d[0x42:0x4C], bytes(10))
        at = 0x4C + 2 + struct.unpack_from("<H", d, 0x4C)[0]
        info_size, header_size, info_flags, volume, base, network, suffix = struct.unpack_from("<7I", d, at)
        self.assertEqual((header_size, info_flags), (0x1C, 0x3))
        self.assertEqual(d[at + base:d.index(b"\0", at + base)], b"C:\\")
        self.assertEqual(d[at + suffix:d.index(b"\0", at + suffix)], b"Brevmark_Maxwell\\Brevmark_Maxwell.exe")
        net_flags, net_name, device, provider = struct.unpack_from("<IIII", d, at + network + 4)
        self.assertEqual((net_flags, device, provider), (0x2, 0, 0x20000))
        drive_type = struct.unpack_from("<I", d, at + volume + 4)[0]
        self.assertEqual(drive_type, 3)
        # After LinkInfo: three strings, the tracker block, the terminal block.
        tail = d[at + info_size:]
        strings = []
        for _ in range(3):
            count = struct.unpack_from("<H", tail)[0]
            strings.append(tail[2:2 + 2 * count].decode("utf-16-le"))
            tail = tail[2 + 2 * count:]
        self.assertEqual(strings[1], "C:\\Brevmark_Maxwell")
        self.assertEqual(struct.unpack_from("<IIII", tail), (0x60, 0xA0000003, 0x58, 0))
        self.assertEqual(tail[16 + 16:16 + 48], tail[16 + 48:16 + 80])  # Droid == DroidBirth
        self.assertEqual(tail[0x60:], bytes(4))

    def test_the_recipe_gives_the_same_bytes_every_time(self):
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "again.lnk")
            subprocess.run([sys.executable, os.path.join(TOOLS, "make_shortcut.py"), out], check=True)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), self.data)


if __name__ == "__main__":
    run_tests()
