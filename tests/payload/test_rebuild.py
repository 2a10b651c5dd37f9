#!/usr/bin/env python3
"""A changed source of the stand-in payload remakes exactly what follows from
it: its own file, the payload check, the payload's object and its recorded
checksum, and the programs that carry the payload (the image, and in the
windows preset the checksum's benchmark), and nothing else (no other payload
file, no test program).

Asks the build tool which outputs it would make again (ninja -n -d explain)
with the source marked newer than everything, then gives the source its
time back; nothing is built.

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
from common import BUILD, MANIFEST, PAYLOAD, ROOT, files_of_format, run_tests  # noqa: E402
from manifest import MANIFEST_FILE  # noqa: E402

# source (under payload/sources, or from the top), the payload files made from it
CASES = [
    ("tool/tool.cpp", ["Brevmark_Maxwell.exe"]),
    ("manual/make_manual.py", files_of_format("PDF")),
    ("../../tools/jpeg_segments.py", files_of_format("JPEG")),
    ("scripts/GetCamerasM4.py", ["GetCamerasM4.py"]),
    # The pinned package gives the archiver, and the host's 7za from it packs the scenes.
    ("archiver/package-lock.json",
     ["7za.exe"] + files_of_format("7z archive")),
]
IMAGES = ("brevmark-host", "BrevmarkForMaxwell.exe")
# Test programs that link the product payload too: the checksum's benchmark
# (windows preset) and the host image's record for the fault campaign.
PAYLOAD_PROGRAMS = ("tests/checksum_bench.exe", "tests/brevmark_host_record")


def outputs_to_remake():
    """The build's outputs that ninja would make again, relative to the build folder."""
    explained = subprocess.run(["ninja", "-C", BUILD, "-n", "-d", "explain"], check=True,
                               capture_output=True, text=True).stderr
    found = set()
    for line in re.findall(r"(?m)^ninja explain: (\S+) is dirty$", explained):
        found.add(os.path.relpath(line, BUILD) if os.path.isabs(line) else line)
    return found


def planned_steps():
    out = subprocess.run(["ninja", "-C", BUILD, "-n"], check=True, capture_output=True, text=True).stdout
    return [m.group(1) for m in re.finditer(r"(?m)^\[\d+/\d+\] (.*)$", out)]


class Rebuild(unittest.TestCase):
    def test_the_build_is_up_to_date(self):
        self.assertEqual(planned_steps(), [])

    def test_a_changed_source_remakes_what_follows_from_it(self):
        payload_folder = os.path.relpath(PAYLOAD, BUILD)
        all_files = {entry.file for entry in MANIFEST}
        for source, own in CASES:
            with self.subTest(source=source):
                path = os.path.normpath(os.path.join(ROOT, "payload", "sources", source))
                before = os.stat(path)
                try:
                    os.utime(path, ns=(before.st_atime_ns, time.time_ns() + 60 * 10 ** 9))
                    remade = outputs_to_remake()
                finally:
                    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
                files = {name for name in all_files if os.path.join(payload_folder, name) in remade}
                self.assertEqual(files, set(own), sorted(remade))
                # The payload's check and the image follow; no test program does.
                self.assertTrue(any(os.path.basename(o).endswith(".checked") for o in remade), sorted(remade))
                self.assertTrue(any(o in IMAGES for o in remade), sorted(remade))
                tests = [o for o in remade if o.startswith("tests/") and o not in PAYLOAD_PROGRAMS
                         and os.path.isfile(os.path.join(BUILD, o))]  # not the folder's phony "all"
                self.assertEqual(tests, [], sorted(remade))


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
