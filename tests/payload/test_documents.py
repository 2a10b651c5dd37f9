#!/usr/bin/env python3
"""The reference images and the manual: the formats their entries name."""
import os
import re
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import by_name, files_of_format, jpeg_segments, payload_file, run_tests  # noqa: E402

IMAGES = files_of_format("JPEG")
MANUAL = payload_file(by_name("Manual").file)


class ReferenceImages(unittest.TestCase):
    def test_jpeg_structure(self):
        pictures = set()
        for name in IMAGES:
            with self.subTest(image=name):
                with open(payload_file(name), "rb") as f:
                    data = f.read()
                pictures.add(data)
                self.assertLess(len(data), 1024 * 1024)
                self.assertEqual(data[-2:], b"\xff\xd9")
                segments = jpeg_segments(data)
                markers = [m for m, _ in segments]
                self.assertEqual(markers[0], 0xE0)
                self.assertTrue(segments[0][1].startswith(b"JFIF\0"))
                self.assertEqual(segments[0][1][5:7], b"\x01\x02")  # JFIF 1.02
                app1 = [body for m, body in segments if m == 0xE1]
                self.assertTrue(any(b.startswith(b"Exif\0\0") for b in app1))
                self.assertTrue(any(b.startswith(b"http://ns.adobe.com/xap/1.0/\0") for b in app1))
                self.assertIn(0xC2, markers)  # progressive
                self.assertNotIn(0xC0, markers)
                frame = next(body for m, body in segments if m == 0xC2)
                precision, height, width, components = struct.unpack_from(">BHHB", frame)
                self.assertEqual((precision, width, height, components), (8, 768, 1024, 3))
        self.assertEqual(len(pictures), 4)

    def test_read_by_imagemagick(self):
        out = subprocess.run(["identify", "-format", "%m %w %h %[interlace] %[exif:PixelXDimension]\n"]
                             + [payload_file(n) for n in IMAGES], check=True, capture_output=True, text=True).stdout
        self.assertEqual(out.splitlines(), ["JPEG 768 1024 JPEG 768"] * 4)


class Manual(unittest.TestCase):
    def test_pages_and_version(self):
        info = subprocess.run(["pdfinfo", MANUAL], check=True, capture_output=True, text=True)
        self.assertEqual(info.stderr, "")
        self.assertRegex(info.stdout, r"(?m)^Pages:\s+11$")
        self.assertRegex(info.stdout, r"(?m)^PDF version:\s+1\.5$")
        check = subprocess.run(["qpdf", "--check", MANUAL], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

    def test_hybrid_reference(self):
        with open(MANUAL, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"%PDF-1.5"))
        start = int(re.search(rb"startxref\s+(\d+)\s+%%EOF\s*$", data).group(1))
        self.assertTrue(data[start:].startswith(b"xref"))  # a classic table ...
        stream_at = int(re.search(rb"/XRefStm (\d+)", data[start:]).group(1))
        self.assertRegex(data[stream_at:stream_at + 100], rb"^\d+ 0 obj\s*<< /Type /XRef")  # ... and a stream
        xref = subprocess.run(["qpdf", "--show-xref", MANUAL], check=True, capture_output=True, text=True).stdout
        self.assertRegex(xref, r"compressed; stream = \d+")

    def test_contents(self):
        text = subprocess.run(["pdftotext", "-layout", MANUAL, "-"], check=True, capture_output=True,
                              text=True).stdout
        flowing = " ".join(text.split())  # paragraphs as one line, whatever their breaks
        for words in ["Are you using a Maxwell Render version >= 2.7.0?", "C:\\Brevmark_Maxwell",
                      "Brevmark_Maxwell.lnk", "bump greek1.jpg", "Removing the installation by hand",
                      "GetCamerasM5.py",
                      # what the installer does now
                      "a box titled Brevmark error takes the place of that message",
                      "C:\\Brevmark_Maxwell\\benchmark\\TrainSSS.vum",
                      "no shortcut is written, and never one in the root folder of a drive",
                      "Explorer and the tool are started by their full paths",
                      "BrevmarkForMaxwell.exe /S /LOG=C:\\Temp\\brevmark.log",
                      "This installer is damaged (for example by an incomplete download) and installed nothing. "
                      "Please download it again."]:
            with self.subTest(words=words):
                self.assertIn(words, flowing)
        # The exit codes, one a line.
        for code, meaning in [(0, "everything was installed, or you answered No to the question"),
                              (1, "something could not be written or unpacked"),
                              (2, "the installer is damaged; nothing was installed")]:
            with self.subTest(code=code):
                self.assertRegex(text, r"(?m)^\s*%d\s+%s$" % (code, re.escape(meaning)))
        # What the installer did once and does no more.
        for gone in ["skipped without a message", "always ends with exit code 0",
                     "root folder of the current drive", "takes no command-line options"]:
            with self.subTest(gone=gone):
                self.assertNotIn(gone, flowing)
        self.assertEqual(text.count("\f"), 11)


if __name__ == "__main__":
    run_tests()
