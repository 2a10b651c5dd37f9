#!/usr/bin/env python3
"""The payload check: one bad payload per finding, each with its message
naming the entry, the file and the finding; errors refuse the payload,
warnings let it pass. And a build stops on an error, leaving no image, and
goes on with a warning."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import MANIFEST, PAYLOAD, ROOT, SOURCES, TOOLS, linux_7za, run_tests  # noqa: E402

CHECK = os.path.join(TOOLS, "check_payload.py")
NAMES = [entry.file for entry in MANIFEST]


def check(folder, *options):
    return subprocess.run([sys.executable, CHECK, *options, folder], capture_output=True, text=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def patch(path, offset, data):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


def replace(path, old, new):
    data = read(path)
    assert old in data, (path, old)
    write(path, data.replace(old, new, 1))


def pe_offset(path):
    return struct.unpack_from("<I", read(path), 0x3C)[0]


def jpeg_segment_at(path, marker):
    """Offset of the first segment with marker before the first scan."""
    data, at = read(path), 2
    while data[at + 1] != marker:
        at += 2 + struct.unpack_from(">H", data, at + 2)[0]
    return at


# Spoilers: each turns a good payload file into a bad one.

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


def flip_packed_byte(path):
    # A byte of the packed stream, which the 7z headers do not cover.
    data = bytearray(read(path))
    data[32 + 1000] ^= 0xFF
    write(path, bytes(data))


def archive(method_switches, members, tool=None):
    """A spoiler that packs members ({name: bytes}, a name may hold a folder)
    into a fresh 7z archive with the given switches."""
    def make(path):
        os.remove(path)
        with tempfile.TemporaryDirectory() as work:
            for name, data in members.items():
                os.makedirs(os.path.dirname(os.path.join(work, name)), exist_ok=True)
                write(os.path.join(work, name), data)
            top = sorted({name.split("/")[0] for name in members})
            subprocess.run([tool or linux_7za(), "a", "-t7z", *method_switches, "-bd", path, "--", *top],
                           cwd=work, check=True, stdout=subprocess.DEVNULL)
    return make


SCENE = {"Scene.mxs": b"BREVMARK STAND-IN SCENE 1\nscene Scene\n" + b"vertex 1 2 3\n" * 4000,
         "texture.jpg": bytes(range(256)) * 64}
# A program for ARM64, so that the ARM64 filter has something to work on.
ARM64_CODE = {"tool.bin": b"\x1f\x20\x03\xd5\xfd\x7b\xbf\xa9" * 8192}


def pages(count):
    """A spoiler that writes the manual with its first count pages."""
    def make(path):
        code = ("import sys; sys.path.insert(0, sys.argv[1]); import make_manual; "
                "make_manual.PAGES = make_manual.PAGES[:int(sys.argv[2])]; sys.argv[1:] = sys.argv[3:]; "
                "make_manual.main()")
        subprocess.run([sys.executable, "-c", code, os.path.join(SOURCES, "manual"), str(count), path], check=True)
    return make


def pad_to(size):
    def make(path):
        data = read(path)
        write(path, data + b"#" * (size - len(data) - 1) + b"\n")
    return make


LINK_SUFFIX = b"Brevmark_Maxwell\\Brevmark_Maxwell.exe\0"
INSTALLED = "C:\\Brevmark_Maxwell\\Brevmark_Maxwell.exe"

# entry, how it is spoiled, "error" or "warning", the finding's words
BAD = [
    # errors: what would break the installation or the product
    (1, remove, "error", "missing"),
    (8, empty, "error", "empty"),
    (5, two_gib, "error", "2,147,483,648 bytes; a payload file must be smaller than 2 GiB"),
    (1, lambda p: patch(p, 0, b"ZM"), "error", "not a PE32+ GUI program: no MZ signature"),
    (1, lambda p: patch(p, pe_offset(p) + 4, struct.pack("<H", 0x14C)), "error",
     "not a PE32+ GUI program: machine 0x014C (Intel 386), expected 0x8664 (x86-64)"),
    (1, lambda p: patch(p, pe_offset(p) + 24 + 68, struct.pack("<H", 3)), "error",
     "not a PE32+ GUI program: subsystem 3 (Windows console), expected 2 (Windows GUI)"),
    (2, lambda p: patch(p, pe_offset(p) + 24 + 68, struct.pack("<H", 2)), "error",
     "not a 32-bit console program: subsystem 2 (Windows GUI), expected 3 (Windows console)"),
    (2, lambda p: shutil.copyfile(os.path.join(PAYLOAD, "Brevmark_Maxwell.exe"), p), "error",
     "not a 32-bit console program: optional header magic 0x20B (PE32+), expected 0x10B (PE32)"),
    (3, lambda p: patch(p, 0, b"\x4d"), "error", "not a shell link"),
    (3, lambda p: replace(p, LINK_SUFFIX, LINK_SUFFIX.replace(b".exe", b".com")), "error",
     f"its target is {INSTALLED[:-4]}.com, not the installed tool {INSTALLED}"),
    (4, lambda p: patch(p, 0, b"PK"), "error", "not a 7z archive: no 7z signature"),
    (4, append_byte, "error", "7z headers do not add up: 32 + next-header offset"),
    (5, flip_packed_byte, "error", "the host's 7-Zip cannot test it cleanly (7z t, exit code 2"),
    (4, archive(["-m0=LZMA"], {"scene/" + k: v for k, v in SCENE.items()}), "error",
     "has folders in its member names (scene, scene/Scene.mxs, scene/texture.jpg)"),
    (5, archive(["-m0=LZMA2"], SCENE), "error",
     "uses LZMA2 (21), a coder that 7-Zip 4.65, the manifest's archiver, cannot read"),
    (4, archive(["-m0=ARM64", "-m1=LZMA"], ARM64_CODE, tool="7z"), "error",
     "uses ARM64 (0A), a coder that 7-Zip 4.65, the manifest's archiver, cannot read"),
    (6, lambda p: patch(p, 0, b"\x89PNG"), "error", "not a JPEG: no start-of-image marker (FF D8)"),
    (7, cut_last_byte, "error", "JPEG does not end with its EOI marker (FF D9) on the last byte"),
    (8, lambda p: patch(p, 4, b"\x00\x03"), "error", "JPEG segments do not hold together: no marker at offset 7"),
    (10, lambda p: patch(p, 0, b"%FDP"), "error", "not a PDF: no %PDF- header"),
    (10, lambda p: os.truncate(p, os.path.getsize(p) - 1100), "error", "PDF has no %%EOF near its end"),
    (13, lambda p: patch(p, 0, b"#\r\n"), "error", "holds CR bytes (line ends must be LF), the first at offset 1"),
    # warnings: what differs from the manifest's description but installs
    (4, archive(["-m0=PPMd"], SCENE), "warning",
     "not packed with LZMA (03 01 01) in one solid block: packed with PPMD (03 04 01)"),
    (5, archive(["-m0=LZMA", "-ms=off"], SCENE), "warning",
     "not packed with LZMA (03 01 01) in one solid block: 2 blocks"),
    (6, lambda p: patch(p, jpeg_segment_at(p, 0xC2) + 1, b"\xc0"), "warning",
     "not progressive (SOF2): baseline (SOF0)"),
    (7, lambda p: patch(p, jpeg_segment_at(p, 0xC2) + 5, struct.pack(">HH", 480, 640)), "warning",
     "640 x 480 pixels, not 768 x 1024"),
    (8, lambda p: patch(p, 11, b"\x01\x01"), "warning", "JFIF 1.01, not JFIF 1.02"),
    (9, lambda p: replace(p, b"Exif\0\0", b"Exiv\0\0"), "warning", "no Exif segment"),
    (9, lambda p: replace(p, b"http://ns.adobe.com/xap/1.0/\0", b"http://ns.adobe.com/xap/1.0/!"), "warning",
     "no XMP segment"),
    (10, lambda p: patch(p, 0, b"%PDF-1.4"), "warning", "PDF version 1.4, not 1.5"),
    (10, pages(10), "warning", "10 pages, not 11"),
    (11, lambda p: patch(p, 0, "# é".encode("utf-8")), "warning", "not ASCII text: byte 0xC3 at offset 2"),
    (12, pad_to(1000), "warning", "1,000 bytes, where the manifest describes 693"),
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

    def mend(self, name):
        path = os.path.join(self.folder, name)
        if os.path.exists(path):
            os.remove(path)
        shutil.copyfile(os.path.join(PAYLOAD, name), path)

    def test_good_payload_and_its_table(self):
        result = check(self.folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        lines = result.stdout.splitlines()
        rows = [line.split() for line in lines[2:16]]
        self.assertEqual([row[0] for row in rows], [str(n) for n in range(1, 15)])
        self.assertEqual([row[1] for row in rows], [entry.folder + entry.destination for entry in MANIFEST])
        self.assertEqual(rows[2][1], "desktop\\Brevmark_Maxwell.lnk")
        self.assertEqual(rows[3][1], "InstallDir\\benchmark\\TrainSSS.vum")
        self.assertEqual(int(rows[9][2].replace(",", "")),
                         os.path.getsize(os.path.join(self.folder, "Brevmark_Maxwell_PC.pdf")))
        self.assertEqual(" ".join(rows[0][3:]), "PE32+ x86-64 Windows GUI")
        # The stand-ins differ from the manifest's description in their sizes only.
        warnings = [line for line in lines if ": warning: " in line]
        self.assertTrue(warnings)
        for line in warnings:
            self.assertRegex(line, r"^Payload entry \d+ \(\S+\): warning: [\d,]+ bytes, where the manifest "
                                   r"describes [\d,]+: " + self.folder)
        self.assertEqual(lines[-1], f"check_payload: 0 errors, {len(warnings)} warnings")

    def test_each_finding(self):
        good = check(self.folder).stdout
        for entry, spoil, kind, words in BAD:
            name = NAMES[entry - 1]
            with self.subTest(entry=entry, words=words):
                path = os.path.join(self.folder, name)
                spoil(path)
                try:
                    result = check(self.folder)
                finally:
                    self.mend(name)
                line = f"Payload entry {entry} ({name}): {kind}: {words}"
                if kind == "error":
                    self.assertEqual(result.returncode, 1, result.stdout)
                    found = [x for x in result.stderr.splitlines() if x.startswith("Payload entry")]
                    self.assertTrue(result.stderr.splitlines()[-1].startswith("check_payload: "))
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stderr, "")
                    found = [x for x in result.stdout.splitlines() if ": warning: " in x and x not in good]
                self.assertTrue(any(x.startswith(line) for x in found), "\n".join([line, "--"] + found))
                # Every new finding is the spoiled entry's, and names its file.
                for finding in found:
                    self.assertTrue(finding.startswith(f"Payload entry {entry} ({name}): "), finding)
                    self.assertTrue(finding.endswith(": " + path), finding)

    def test_a_link_without_link_info_is_followed_by_its_items(self):
        link = os.path.join(self.folder, "Brevmark_Maxwell.lnk")
        patch(link, 0x14, struct.pack("<I", 0xDB & ~0x02))  # HasLinkInfo cleared
        result = check(self.folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        # The item-ID list's long names, not the short ones (BREVMA~1), make the path.
        replace(link, "Brevmark_Maxwell.exe\0".encode("utf-16-le"), "Brevmark_Maxwell.com\0".encode("utf-16-le"))
        self.assertIn(f"Payload entry 3 (Brevmark_Maxwell.lnk): error: its target is {INSTALLED[:-4]}.com, "
                      f"not the installed tool {INSTALLED}: {link}", check(self.folder).stderr)

    def test_stand_in_bytes_pass_without_the_format_check(self):
        fixture = os.path.join(ROOT, "tests", "fixtures", "payload")
        passed = check(fixture, "--no-formats")
        self.assertEqual(passed.returncode, 0, passed.stderr)
        self.assertNotIn(": warning: ", passed.stdout)
        refused = check(fixture)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("Payload entry 8 (Bottles_Quarl_1mn.jpg): error: empty", refused.stderr)
        os.remove(os.path.join(self.folder, "7za.exe"))
        self.assertIn("Payload entry 2 (7za.exe): error: missing", check(self.folder, "--no-formats").stderr)

    def test_a_failed_check_drops_the_image_and_writes_no_stamp(self):
        image, stamp = os.path.join(self.work.name, "image.exe"), os.path.join(self.work.name, "stamp")
        write(image, b"an image of an earlier payload")
        self.assertEqual(check(self.folder, "--drop", image, "--stamp", stamp).returncode, 0)
        self.assertTrue(os.path.exists(image) and os.path.exists(stamp))
        os.remove(stamp)
        append_byte(os.path.join(self.folder, "Absolute.vum"))
        result = check(self.folder, "--drop", image, "--stamp", stamp)
        self.assertEqual(result.returncode, 1)
        self.assertFalse(os.path.exists(image))
        self.assertFalse(os.path.exists(stamp))
        self.assertIn("no installer image is built from it", result.stderr)

    def test_a_build_stops_on_an_error_without_an_image_and_goes_on_with_a_warning(self):
        project = os.path.join(self.work.name, "project")
        os.makedirs(project)
        with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
            f.write(f"""cmake_minimum_required(VERSION 3.25)
project(PayloadCheck LANGUAGES C ASM)
set(BREVMARK_PAYLOAD_DIR "{self.folder}")
include("{ROOT}/cmake/Payload.cmake")
brevmark_payload(payload "${{BREVMARK_PAYLOAD_DIR}}" IMAGE "${{CMAKE_CURRENT_BINARY_DIR}}/image"
                 UNINSTALLER "{ROOT}/tests/fixtures/uninstaller.bin")
add_executable(image main.c $<TARGET_OBJECTS:payload>)
""")
        with open(os.path.join(project, "main.c"), "w") as f:
            f.write("extern const unsigned char PayloadMark00[], PayloadMark14[];\n"
                    "int main(void) { return PayloadMark14 - PayloadMark00 > 0 ? 0 : 1; }\n")
        build = os.path.join(self.work.name, "build")
        image = os.path.join(build, "image")
        subprocess.run(["cmake", "-G", "Ninja", "-S", project, "-B", build], check=True, capture_output=True)

        def build_it():
            result = subprocess.run(["cmake", "--build", build], capture_output=True, text=True)
            return result.returncode, result.stdout + result.stderr

        status, out = build_it()
        self.assertEqual(status, 0, out)
        self.assertEqual(subprocess.run([image]).returncode, 0)
        # An error: the build stops and the image of the good payload is gone.
        jpeg = os.path.join(self.folder, "TrainSSS_Quarl_1mn.jpg")
        cut_last_byte(jpeg)
        status, out = build_it()
        self.assertNotEqual(status, 0)
        self.assertIn("Payload entry 6 (TrainSSS_Quarl_1mn.jpg): error: JPEG does not end with its EOI marker", out)
        self.assertFalse(os.path.exists(image))
        # Still no image on the next build, and no stale stamp lets one through.
        status, out = build_it()
        self.assertNotEqual(status, 0)
        self.assertFalse(os.path.exists(image))
        # A file gone from the folder: the check says so, not the build tool.
        self.mend("TrainSSS_Quarl_1mn.jpg")
        os.remove(os.path.join(self.folder, "GetCamerasM5.py"))
        status, out = build_it()
        self.assertNotEqual(status, 0)
        self.assertIn("Payload entry 14 (GetCamerasM5.py): error: missing", out)
        self.assertFalse(os.path.exists(image))
        # A warning: printed, and the build goes on.
        self.mend("GetCamerasM5.py")
        patch(os.path.join(self.folder, "Bottles_Quarl_1mn.jpg"), 11, b"\x01\x01")
        status, out = build_it()
        self.assertEqual(status, 0, out)
        self.assertIn("Payload entry 8 (Bottles_Quarl_1mn.jpg): warning: JFIF 1.01, not JFIF 1.02", out)
        self.assertIn("InstallDir\\benchmark\\TrainSSS_Quarl_1mn.jpg", out)
        self.assertEqual(subprocess.run([image]).returncode, 0)


if __name__ == "__main__":
    run_tests()
