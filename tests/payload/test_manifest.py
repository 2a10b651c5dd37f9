#!/usr/bin/env python3
"""One manifest: payload/manifest.tsv, as tools/manifest.py reads it, is what
the build laid out (the assembler files), what the image carries (the
destinations), what the C++ code names (payload_manifest.h) and what the
Python tools use; and no other source spells the payload's files out as a
list of its own, which would drift from the manifest unseen."""
import importlib.util
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import BUILD, MANIFEST, PAYLOAD, ROOT, TOOLS, run_tests  # noqa: E402

FIXTURE = os.path.join(ROOT, "tests", "fixtures", "payload")


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def load(path):
    loader_entry = importlib.util.spec_from_file_location(os.path.basename(path).replace(".py", ""), path)
    module = importlib.util.module_from_spec(loader_entry)
    loader_entry.loader.exec_module(module)
    return module


def lists_the_payload(text):
    """Whether text spells out a list of the payload's files: four manifest
    neighbours in their order, each within 200 characters of the one before."""
    names = [entry.file for entry in MANIFEST]
    return any(re.search(r"[\s\S]{0,200}?".join(re.escape(n) for n in names[i:i + 4]), text)
               for i in range(len(names) - 3))


class OneManifest(unittest.TestCase):
    def test_the_assembler_files_lay_out_the_manifests_files(self):
        for source, folder in ((os.path.join(BUILD, "brevmark_payload.s"), PAYLOAD),
                               (os.path.join(BUILD, "tests", "fixture_payload.s"), FIXTURE)):
            with self.subTest(source=source):
                text = read(source)
                # the payload's files, then the uninstaller that the image carries
                self.assertEqual(re.findall(r'\.incbin "(.*)"', text)[:-1],
                                 [os.path.join(folder, entry.file) for entry in MANIFEST])
                self.assertEqual(re.findall(r"(?m)^(PayloadMark\d+):$", text),
                                 ["PayloadMark%02d" % n for n in range(len(MANIFEST) + 1)])

    def test_the_image_carries_the_manifests_destinations(self):
        run = b"".join(entry.destination.encode("ascii") + b"\0" for entry in MANIFEST) + b"\0"
        images = [os.path.join(BUILD, name) for name in ("brevmark-host", "BrevmarkForMaxwell.exe")]
        images = [image for image in images if os.path.exists(image)]
        self.assertTrue(images, BUILD)
        for image in images:
            # once in the installer's own bytes, once more in the uninstaller
            # that it carries (which reads the same destinations to remove)
            carried = os.path.join(BUILD, "brevmark-uninstall-host" if image.endswith("host")
                                   else "BrevmarkUninstall.exe")
            self.assertEqual(read(carried, "rb").count(run), 1, carried)
            self.assertEqual(read(image, "rb").count(run), 2, image)

    def test_the_code_names_the_manifests_entries(self):
        header = read(os.path.join(BUILD, "generated", "payload_manifest.h"))
        enum = re.search(r"enum PayloadEntryName : int \{(.*?)\};", header, re.S).group(1)
        self.assertEqual(re.findall(r"(?m)^\s*(\w+)", enum),
                         [entry.name + "Entry" for entry in MANIFEST] + ["PayloadEntryCount"])
        longest = max(len(entry.destination) for entry in MANIFEST)
        self.assertIn(f"const size_t DestinationLength = {longest + 1};", header)
        # Exactly one entry goes to the desktop: the one the code calls the shortcut.
        self.assertEqual([entry.name for entry in MANIFEST if entry.folder != "InstallDir"], ["Shortcut"])
        self.assertEqual({entry.folder for entry in MANIFEST}, {"InstallDir", "desktop"})

    def test_the_python_tools_use_the_manifest(self):
        check = load(os.path.join(TOOLS, "check_payload.py"))
        self.assertEqual(check.MANIFEST, [(entry.file, entry.folder + entry.destination, entry.format, entry.size)
                                          for entry in MANIFEST])
        self.assertTrue(all(entry.format in check.CHECKS for entry in MANIFEST))
        damage = load(os.path.join(ROOT, "tests", "image", "damage.py"))
        self.assertEqual((damage.FIRST, damage.LAST), (MANIFEST[0].file, MANIFEST[-1].file))
        run_case = load(os.path.join(ROOT, "tests", "wine", "run_case.py"))
        self.assertEqual([name for name, _ in run_case.PAYLOAD], [entry.file for entry in MANIFEST])
        self.assertEqual(sorted(os.listdir(FIXTURE)), sorted(entry.file for entry in MANIFEST))
        self.assertEqual(sorted(os.listdir(PAYLOAD)), sorted(entry.file for entry in MANIFEST))

    def test_no_other_source_lists_the_payload(self):
        # Prose for readers (the documents and the manual's text) may name
        # the files in their order.
        readers_prose = {"payload/manifest.tsv", "payload/sources/manual/make_manual.py"}
        files = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                               check=True, capture_output=True, text=True).stdout.split("\n")
        lists = []
        for name in files:
            if not name or name in readers_prose or name.endswith(".md") or name.startswith("build/"):
                continue
            try:
                text = read(os.path.join(ROOT, name))
            except (UnicodeDecodeError, IsADirectoryError, FileNotFoundError):
                continue
            if lists_the_payload(text):
                lists.append(name)
        self.assertEqual(lists, [])

    def test_what_counts_as_a_list(self):
        names = [entry.file for entry in MANIFEST]
        table = "SIZES = [\n" + "".join(f'    ("{name}", 1),\n' for name in names) + "]\n"
        for text, found in ((table, True),
                            ("\n".join(names[6:10]), True),
                            (" ".join(reversed(names)), False),
                            (f"{names[0]} and {names[-1]}", False),
                            ((" " * 300).join(names), False)):
            with self.subTest(text=text[:60]):
                self.assertEqual(lists_the_payload(text), found)

if __name__ == "__main__":
    run_tests()
