#!/usr/bin/env python3
"""The step after the link, tools/image_layout.py, on copies of the built
image: the image as the linker left it (the payload right after .reloc, on a
512-byte boundary) comes out as the build made it; an image that is laid out
otherwise, cut short, signed or over the limit is refused and removed.

Usage: test_image_layout.py <image.exe> <payload folder>
"""
import contextlib
import io
import os
import shutil
import struct
import sys
import tempfile
import unittest

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import image_layout  # noqa: E402
import pe  # noqa: E402

IMAGE, PAYLOAD = sys.argv[1:3]


def as_linked(built, extra=0):
    """The built image's bytes as the linker wrote them: the section before
    the payload back to its content rounded up to 512 bytes, the payload right
    after it, the size of initialized data and the checksum (pefile's) to
    match. With extra, that section's raw data is as many bytes longer (a
    multiple of 512), as a linker leaves it for more content. Returns the
    bytes and how many fewer they are than the built image's."""
    image = pe.Image(built)
    payload = image.section(".payload")
    before = max((s for s in image.sections if s.raw_size and s != payload), key=lambda s: s.raw_at)
    raw_size = -(-before.vsize // 512) * 512 + extra
    removed = payload.raw_at - (before.raw_at + raw_size)
    data = bytearray(image.data)
    if removed >= 0:
        del data[before.raw_at + raw_size:payload.raw_at]
    else:
        data[payload.raw_at:payload.raw_at] = bytes(-removed)
    table = image.section_table
    struct.pack_into("<I", data, table + 40 * image.sections.index(before) + 16, raw_size)
    struct.pack_into("<I", data, table + 40 * image.sections.index(payload) + 20, payload.raw_at - removed)
    struct.pack_into("<I", data, image.optional_header + 8, image.initialized_data - removed)
    struct.pack_into("<I", data, image.optional_header + 64, pefile.PE(data=bytes(data)).generate_checksum())
    return bytes(data), removed


def run(path):
    """image_layout's main on path: (exit status, what it printed)."""
    out = io.StringIO()
    argv = sys.argv
    sys.argv = ["image_layout.py", "--payload", PAYLOAD, path]
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
            status = image_layout.main()
    finally:
        sys.argv = argv
    return status, out.getvalue()


class Layout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(IMAGE, "rb") as f:
            cls.built = f.read()
        cls.linked, cls.padding = as_linked(IMAGE)

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def copy(self, data):
        path = os.path.join(self.folder, "image.exe")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_the_linked_image_comes_out_as_built(self):
        if pe.Image(self.copy(self.linked)).section(".payload").raw_at % 4096 == 0:
            # The code before it happened to end where a page does: the
            # linker's place is already the right one, and nothing moves.
            self.assertEqual(self.padding, 0)
        else:
            self.assertGreater(self.padding, 0)
        path = self.copy(self.linked)
        status, printed = run(path)
        self.assertEqual(status, 0, printed)
        with open(path, "rb") as f:
            placed = f.read()
        self.assertEqual(placed, self.built, "the placed image differs from the built one")
        self.assertTrue(pefile.PE(path).verify_checksum())
        self.assertRegex(printed, r"\.payload\s+0x[0-9a-f]*000\s")
        self.assertIn("room: ", printed)

    def test_a_payload_off_its_page_goes_to_the_next(self):
        # The image as linked, or, when the linker ended it on a page, with
        # the section before it longer by 512 bytes.
        data = self.linked if self.padding else as_linked(IMAGE, 512)[0]
        linked_at = pe.Image(self.copy(data)).section(".payload").raw_at
        self.assertNotEqual(linked_at % 4096, 0)
        path = self.copy(data)
        saved, image_layout.LIMIT = image_layout.LIMIT, image_layout.LIMIT + 4096  # a page more for the copy
        try:
            status, printed = run(path)
        finally:
            image_layout.LIMIT = saved
        self.assertEqual(status, 0, printed)
        placed, built = pe.Image(path), pe.Image(IMAGE)
        section, built_section = placed.section(".payload"), built.section(".payload")
        self.assertEqual(section.raw_at, -(-linked_at // 4096) * 4096)
        self.assertEqual(placed.data[section.raw_at:], built.data[built_section.raw_at:])
        self.assertTrue(placed.data.endswith(image_layout.END_MARK))
        self.assertTrue(pefile.PE(path).verify_checksum())

    def test_a_placed_image_stays_as_it_is(self):
        path = self.copy(self.built)
        self.assertEqual(image_layout.place_payload(path), [])
        with open(path, "rb") as f:
            self.assertEqual(f.read(), self.built)

    def test_refused_and_removed(self):
        def certificate(data):
            data = bytearray(data)
            image = pe.Image(IMAGE)
            struct.pack_into("<II", data, image.directories_at + 4 * 8, len(data), 8)
            return bytes(data) + bytes(8)

        def payload_not_last(data):
            data = bytearray(data)
            image = pe.Image(IMAGE)
            names = [s.name for s in image.sections]
            for name, new in ((".payload", ".blobs"), (".reloc", ".payload")):
                at = image.section_table + 40 * names.index(name)
                data[at:at + 8] = new.encode().ljust(8, b"\0")
            return bytes(data)

        def changed(data, at, byte=0):
            data = bytearray(data)
            data[at] = byte
            return bytes(data)

        files = sum(os.path.getsize(f) for f in image_layout.payload_files(PAYLOAD))
        filler = pe.Image(IMAGE).section(".payload").raw_at + files
        cases = [
            ("cut short by one byte", self.built[:-1], "nothing may follow the payload"),
            ("cut short by 492 bytes", self.built[:-492], "nothing may follow the payload"),
            ("bytes after the payload", self.built + bytes(512), "nothing may follow the payload"),
            ("the end mark's last byte zero", changed(self.built, -1), "does not end with the payload's end mark"),
            ("a byte of the filler zero", changed(self.built, filler), "are not the filler"),
            ("the payload not last", payload_not_last(self.built), "not the last in the section table"),
            ("signed before the payload was placed", certificate(self.linked), "a certificate"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                path = self.copy(data)
                status, printed = run(path)
                self.assertEqual(status, 1, printed)
                self.assertIn(message, printed)
                self.assertFalse(os.path.exists(path), "the refused image was left in place")

    def test_over_the_limit(self):
        # Each limit on its own part: the installer's bytes (without the
        # payload, the uninstaller it carries and the padding to the
        # payload's page) and the carried uninstaller's.
        stub = len(self.built) - sum(os.path.getsize(f) for f in image_layout.payload_files(PAYLOAD))
        built = pe.Image(IMAGE)
        own, carried = image_layout.installer_bytes(built, stub), image_layout.uninstaller_bytes(built)
        self.assertGreater(carried, 0, "the image carries no uninstaller")
        self.assertLess(own, stub - carried)  # the padding to the payload's page is not the installer's
        for which, limit, status in (("LIMIT", own, 0), ("LIMIT", own - 1, 1), ("UNINSTALLER_LIMIT", carried, 0),
                                     ("UNINSTALLER_LIMIT", carried - 1, 1)):
            with self.subTest(which=which, limit=limit):
                path = self.copy(self.linked)
                saved = getattr(image_layout, which)
                setattr(image_layout, which, limit)
                try:
                    result, printed = run(path)
                finally:
                    setattr(image_layout, which, saved)
                self.assertEqual(result, status, printed)
                self.assertEqual("1 over the limit" in printed, status == 1 and which == "LIMIT", printed)
                self.assertEqual("1 over its limit" in printed, status == 1 and which == "UNINSTALLER_LIMIT", printed)
                self.assertEqual(os.path.exists(path), status == 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
