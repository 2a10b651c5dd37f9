#!/usr/bin/env python3
"""A changed source of the stand-in payload remakes exactly what follows from
it: its own file, the payload check, the payload's object and its recorded
checksum, and the programs that carry the payload (the image, and in the
windows preset the checksum's benchmark), and nothing else (no other payload
file, no test program).

Asks the build tool what it would do (ninja -n) with the source marked newer
than everything, then gives the source its time back; nothing is built.

A changed manifest (payload/manifest.tsv) is built: the image that follows
carries the change, the payload check has read it, and no payload file was
made again. The manifest is then put back and the build brought up to date."""
import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import BUILD, MANIFEST, PAYLOAD, ROOT, run_tests  # noqa: E402
from manifest import MANIFEST_FILE  # noqa: E402

# The steps that follow every change of a payload file.
CHECK = r"Checking the payload in .*/payload"
OBJECT = r"Building ASM object CMakeFiles/brevmark_payload\.dir/brevmark_payload\.s\.o(bj)?"
CHECKSUM = [r"Recording the checksum of the payload in .*/payload",
            r"Building C object CMakeFiles/brevmark_payload\.dir/brevmark_payload_checksum\.c\.o(bj)?"]
IMAGE = r"Linking CXX executable (brevmark-host|BrevmarkForMaxwell\.exe)"
# The checksum's benchmark links the product payload too (windows preset).
BENCHMARK = r"Linking CXX executable tests/checksum_bench\.exe"
# So do the fault campaign's images: the host image's record (host preset) and
# the Windows test image (windows preset).
CAMPAIGN = [r"Linking CXX executable tests/brevmark_host_record", r"Linking CXX executable BrevmarkForMaxwell_faults\.exe"]

# source (under payload/sources, or from the top), the steps of its own
CASES = [
    ("tool/tool.cpp", [r"Building the stand-in tool Brevmark_Maxwell\.exe with mingw-w64",  # host preset
                       r"Building CXX object CMakeFiles/brevmark_standin_tool\.dir/.*tool\.cpp\.obj",
                       r"Linking CXX executable payload/Brevmark_Maxwell\.exe"]),  # windows preset
    ("manual/make_manual.py", [r"Writing the stand-in manual Brevmark_Maxwell_PC\.pdf"]),
    ("../../tools/jpeg_segments.py", [r"Drawing the stand-in reference images"]),
    ("scripts/GetCamerasM4.py", [r"Copying GetCamerasM4\.py"]),
    ("archiver/package-lock.json", [r"Fetching the pinned archiver package \(npm ci\)",
                                    r"Copying 7za\.exe from the pinned package",
                                    r"Taking the pinned package's Linux 7za",
                                    r"Packing the stand-in scenes TrainSSS\.vum and Absolute\.vum"]),
]


def planned_steps():
    out = subprocess.run(["ninja", "-C", BUILD, "-n"], check=True, capture_output=True, text=True).stdout
    return [m.group(1) for m in re.finditer(r"(?m)^\[\d+/\d+\] (.*)$", out)]


class Rebuild(unittest.TestCase):
    def test_the_build_is_up_to_date(self):
        self.assertEqual(planned_steps(), [])

    def test_a_changed_source_remakes_what_follows_from_it(self):
        for source, own in CASES:
            with self.subTest(source=source):
                path = os.path.normpath(os.path.join(ROOT, "payload", "sources", source))
                before = os.stat(path)
                try:
                    os.utime(path, ns=(before.st_atime_ns, time.time_ns() + 60 * 10 ** 9))
                    steps = planned_steps()
                finally:
                    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
                expected = own + [CHECK, OBJECT] + CHECKSUM + [IMAGE, BENCHMARK] + CAMPAIGN
                unexpected = [s for s in steps if not any(re.fullmatch(p, s) for p in expected)]
                self.assertEqual(unexpected, [], steps)
                for pattern in [own[0] if len(own) == 1 else "|".join(own), CHECK, OBJECT] + CHECKSUM + [IMAGE]:
                    self.assertTrue(any(re.fullmatch(pattern, s) for s in steps), (pattern, steps))
                links = [s for s in steps if any(re.fullmatch(p, s) for p in [IMAGE, BENCHMARK] + CAMPAIGN)]
                self.assertEqual(steps[-len(links):], links)


def image_path():
    """The installer image of this build: the host's or the Windows one."""
    for name in ("brevmark-host", "BrevmarkForMaxwell.exe"):
        if os.path.exists(os.path.join(BUILD, name)):
            return name
    raise AssertionError(f"no installer image in {BUILD}")


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ManifestChange(unittest.TestCase):
    def test_a_changed_destination_reaches_the_image(self):
        # The last entry's destination, made longer than every other, so that
        # the stack size of a destination has to follow too.
        last = MANIFEST[-1]
        old = last.destination
        new = old.replace(".py", "_moved_by_the_manifest.py")
        self.assertGreater(len(new), max(len(e.destination) for e in MANIFEST))
        original = read(MANIFEST_FILE)
        changed = original.replace(f"\t{old}\t".encode(), f"\t{new}\t".encode())
        self.assertEqual(changed.count(new.encode()), 1)
        image = image_path()
        header = os.path.join(BUILD, "generated", "payload_manifest.h")
        payload_times = {entry.file: os.stat(os.path.join(PAYLOAD, entry.file)).st_mtime_ns for entry in MANIFEST}

        def text(destination):  # as the image carries it: ASCII, ended by a zero
            return destination.encode("ascii") + b"\0"

        self.assertIn(text(old), read(os.path.join(BUILD, image)))
        try:
            with open(MANIFEST_FILE, "wb") as f:
                f.write(changed)
            built = subprocess.run(["ninja", "-C", BUILD, image], capture_output=True, text=True)
            self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
            carried = read(os.path.join(BUILD, image))
            self.assertIn(text(new), carried)
            self.assertNotIn(text(old), carried)
            with open(header) as f:
                made = f.read()
            self.assertIn(new.replace("\\", "\\\\"), made)
            self.assertIn(f"DestinationLength = {len(new) + 1};", made)
            # The check read the changed manifest: its table shows the new destination.
            self.assertIn(last.folder + new, built.stdout)
            self.assertEqual({name: os.stat(os.path.join(PAYLOAD, name)).st_mtime_ns for name in payload_times},
                             payload_times)
        finally:
            with open(MANIFEST_FILE, "wb") as f:
                f.write(original)
            restored = subprocess.run(["ninja", "-C", BUILD], capture_output=True, text=True)
        self.assertEqual(restored.returncode, 0, restored.stdout + restored.stderr)
        self.assertIn(text(old), read(os.path.join(BUILD, image)))
        self.assertEqual(planned_steps(), [])


if __name__ == "__main__":
    if not os.path.exists(os.path.join(BUILD, "build.ninja")):
        sys.exit(f"no build in {BUILD}: configure and build it first (see {ROOT}/README.md)")
    run_tests()
