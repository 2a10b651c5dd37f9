#!/usr/bin/env python3
"""The two executables of the payload: the tool we build and the archiver
we take from 7zip-bin, as the installer and Windows see them."""
import hashlib
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import PACKAGE, ROOT, PeImage, payload_file, run_tests  # noqa: E402

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class Executables(unittest.TestCase):
    def test_image_properties(self):
        # name, magic, machine, subsystem, subsystem version, resource types
        for name, magic, machine, subsystem, version, types in [
            ("Brevmark_Maxwell.exe", 0x20B, 0x8664, 2, (5, 2), [RT_ICON, RT_GROUP_ICON, RT_MANIFEST]),
            ("7za.exe", 0x10B, 0x14C, 3, None, [RT_VERSION, RT_MANIFEST]),
        ]:
            with self.subTest(name=name):
                image = PeImage(payload_file(name))
                self.assertEqual(image.magic, magic)
                self.assertEqual(image.machine, machine)
                self.assertEqual(image.subsystem, subsystem)
                if version:
                    self.assertEqual(image.subsystem_version, version)
                self.assertEqual(sorted(image.resource_tree()), types)

    def test_tool_resources_and_reproducibility(self):
        image = PeImage(payload_file("Brevmark_Maxwell.exe"))
        resources = image.resource_tree()
        self.assertNotIn(RT_VERSION, resources)
        self.assertEqual(resources[RT_MANIFEST], {1: [1033]})
        self.assertEqual(resources[RT_GROUP_ICON], {1: [1033]})
        self.assertEqual(image.timestamp, 0)
        self.assertTrue(image.ends_with_last_section())
        self.assertIn("Brevmark_Maxwell".encode("utf-16-le"), image.data)  # the window's title

    def test_archiver_is_the_pinned_package_file(self):
        image = PeImage(payload_file("7za.exe"))
        self.assertIn("7-Zip Standalone Console".encode("utf-16-le"), image.data)
        with open(os.path.join(ROOT, "payload", "sources", "archiver", "package-lock.json")) as f:
            lock = json.load(f)
        self.assertEqual(lock["packages"]["node_modules/7zip-bin"]["version"], "5.2.0")
        packaged = os.path.join(PACKAGE, "win", "ia32", "7za.exe")
        with open(packaged, "rb") as a, open(payload_file("7za.exe"), "rb") as b:
            self.assertEqual(hashlib.sha256(a.read()).digest(), hashlib.sha256(b.read()).digest())


if __name__ == "__main__":
    run_tests()
