#!/usr/bin/env python3
"""The payload check refuses each kind of bad payload with a message naming
the entry, the file and what is wrong; and a build stops on it."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import PAYLOAD, ROOT, TOOLS, run_tests  # noqa: E402

CHECK = os.path.join(TOOLS, "check_payload.py")
NAMES = ["Brevmark_Maxwell.exe", "7za.exe", "Brevmark_Maxwell.lnk", "TrainSSS.vum", "Absolute.vum",
         "TrainSSS_Quarl_1mn.jpg", "Absolute_Quarl_1mn.jpg", "Bottles_Quarl_1mn.jpg", "Bottles_Quarl_1mn_gpu.jpg",
         "Brevmark_Maxwell_PC.pdf", "GetCamerasM2.py", "GetCamerasM3.py", "GetCamerasM4.py", "GetCamerasM5.py"]


def check(folder, *options):
    return subprocess.run([sys.executable, CHECK, *options, folder], capture_output=True, text=True)


def patch(path, offset, data):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


def pe_offset(path):
    with open(path, "rb") as f:
        f.seek(0x3C)
        return struct.unpack("<I", f.read(4))[0]


def remove(path):
    os.remove(path)


def empty(path):
    open(path, "wb").close()


def two_gib(path):
    os.truncate(path, 2 * 1024 ** 3)  # sparse: no disk space taken


def append_byte(path):
    with open(path, "ab") as f:
        f.write(b"\0")


def cut_last_byte(path):
    os.truncate(path, os.path.getsize(path) - 1)


# entry number, file, how it is spoiled, words the message must hold
BAD = [
    (1, "Brevmark_Maxwell.exe", remove, "missing"),
    (1, "Brevmark_Maxwell.exe", lambda p: patch(p, 0, b"ZM"), "no MZ signature"),
    (1, "Brevmark_Maxwell.exe", lambda p: patch(p, pe_offset(p) + 4, struct.pack("<H", 0x14C)),
     "wrong machine 0x014C, expected 0x8664"),
    (1, "Brevmark_Maxwell.exe", lambda p: patch(p, pe_offset(p) + 24 + 68, struct.pack("<H", 3)),
     "wrong subsystem 3 (Windows console), expected 2 (Windows GUI)"),
    (2, "7za.exe", lambda p: patch(p, pe_offset(p) + 24 + 68, struct.pack("<H", 2)),
     "wrong subsystem 2 (Windows GUI), expected 3 (Windows console)"),
    (2, "7za.exe", lambda p: shutil.copyfile(os.path.join(PAYLOAD, "Brevmark_Maxwell.exe"), p),
     "wrong machine 0x8664, expected 0x014C"),
    (3, "Brevmark_Maxwell.lnk", lambda p: patch(p, 0, b"\x4d"), "no shell-link header"),
    (4, "TrainSSS.vum", empty, "empty"),
    (4, "TrainSSS.vum", append_byte, "7z header sizes do not add up"),
    (5, "Absolute.vum", lambda p: patch(p, 0, b"PK"), "no 7z signature"),
    (5, "Absolute.vum", two_gib, "must be smaller than 2 GiB"),
    (7, "Absolute_Quarl_1mn.jpg", cut_last_byte, "JPEG does not end with its EOI marker"),
    (8, "Bottles_Quarl_1mn.jpg", lambda p: patch(p, 0, b"\x89PNG"), "no JPEG start of image"),
    (10, "Brevmark_Maxwell_PC.pdf", lambda p: patch(p, 0, b"%FDP"), "no %PDF- header"),
    (13, "GetCamerasM4.py", lambda p: patch(p, 0, b"#\r\n"), "a CR (line ends must be LF)"),
]


class CheckPayload(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.folder = os.path.join(self.work.name, "payload")
        os.makedirs(self.folder)
        for name in NAMES:
            shutil.copyfile(os.path.join(PAYLOAD, name), os.path.join(self.folder, name))

    def tearDown(self):
        self.work.cleanup()

    def test_good_payload_and_its_table(self):
        result = check(self.folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = [line.split() for line in result.stdout.splitlines()[2:16]]
        self.assertEqual([row[0] for row in rows], [str(n) for n in range(1, 15)])
        self.assertEqual(rows[2][1], "desktop\\Brevmark_Maxwell.lnk")
        self.assertEqual(rows[3][1], "InstallDir\\benchmark\\TrainSSS.vum")
        self.assertEqual(int(rows[9][2].replace(",", "")),
                         os.path.getsize(os.path.join(self.folder, "Brevmark_Maxwell_PC.pdf")))
        self.assertEqual(" ".join(rows[0][3:]), "PE32+ x86-64 Windows GUI")

    def test_each_kind_of_bad_file(self):
        for entry, name, spoil, words in BAD:
            with self.subTest(entry=entry, words=words):
                path = os.path.join(self.folder, name)
                spoil(path)
                result = check(self.folder)
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"Payload entry {entry} ({name}): ", result.stderr)
                self.assertIn(words, result.stderr)
                self.assertIn(path, result.stderr)
                # Only the spoiled entry is reported.
                self.assertEqual(result.stderr.count("Payload entry"), 1, result.stderr)
                if os.path.exists(path):
                    os.remove(path)
                shutil.copyfile(os.path.join(PAYLOAD, name), path)

    def test_stand_in_bytes_pass_without_the_format_check(self):
        fixture = os.path.join(ROOT, "tests", "fixtures", "payload")
        self.assertEqual(check(fixture, "--no-formats").returncode, 0)
        refused = check(fixture)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("Payload entry 8 (Bottles_Quarl_1mn.jpg): empty", refused.stderr)
        os.remove(os.path.join(self.folder, "7za.exe"))
        self.assertIn("Payload entry 2 (7za.exe): missing", check(self.folder, "--no-formats").stderr)

    def test_a_build_stops_on_a_bad_file_and_goes_on_once_it_is_mended(self):
        project = os.path.join(self.work.name, "project")
        os.makedirs(project)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write(f"""cmake_minimum_required(VERSION 3.25)
project(PayloadCheck LANGUAGES C ASM)
set(BREVMARK_PAYLOAD_DIR "{self.folder}")
include("{ROOT}/cmake/Payload.cmake")
brevmark_payload(payload "${{BREVMARK_PAYLOAD_DIR}}")
add_executable(image main.c $<TARGET_OBJECTS:payload>)
""")
        with open(os.path.join(project, "main.c"), "w") as f:
            f.write("extern const unsigned char PayloadMark00[], PayloadMark14[];\n"
                    "int main(void) { return PayloadMark14 - PayloadMark00 > 0 ? 0 : 1; }\n")
        build = os.path.join(self.work.name, "build")
        subprocess.run(["cmake", "-G", "Ninja", "-S", project, "-B", build], check=True, capture_output=True)
        jpeg = os.path.join(self.folder, "TrainSSS_Quarl_1mn.jpg")
        cut_last_byte(jpeg)
        result = subprocess.run(["cmake", "--build", build], capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("Payload entry 6 (TrainSSS_Quarl_1mn.jpg): JPEG does not end with its EOI marker",
                      result.stdout + result.stderr)
        self.assertFalse(os.path.exists(os.path.join(build, "image")))
        shutil.copyfile(os.path.join(PAYLOAD, "TrainSSS_Quarl_1mn.jpg"), jpeg)
        result = subprocess.run(["cmake", "--build", build], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("InstallDir\\benchmark\\TrainSSS_Quarl_1mn.jpg", result.stdout)
        self.assertEqual(subprocess.run([os.path.join(build, "image")]).returncode, 0)


if __name__ == "__main__":
    run_tests()
