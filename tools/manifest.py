"""The payload's manifest, payload/manifest.tsv, as the Python tools and tests
read it. Standard library only.

read_manifest() gives the entries in manifest order, each with:
  index        its place in the manifest, from 0 (the number of its first mark)
  name         its name in code (the C++ enum adds the suffix Entry)
  file         its file name in a payload folder
  folder       InstallDir, or desktop for the shortcut
  destination  the path joined to that folder, as the image carries it
  format       what the payload check expects the file to be
  size         the size in bytes of the product's file
"""
import collections
import os

MANIFEST_FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "payload", "manifest.tsv")

ManifestEntry = collections.namedtuple("ManifestEntry", "index name file folder destination format size")


def tab_separated_rows(path):
    """(line number, fields) of each line of an ASCII table of tab-separated
    fields, passing over empty lines and those that begin with #."""
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                yield number, line.split("\t")


def read_manifest(path=MANIFEST_FILE):
    entries = []
    for number, fields in tab_separated_rows(path):
        if len(fields) != 6 or not fields[5].isdigit():
            raise ValueError(f"{path}:{number}: not six tab-separated fields ending with a size: {fields!r}")
        name, file, folder, destination, fmt, size = fields
        entries.append(ManifestEntry(len(entries), name, file, folder, destination, fmt, int(size)))
    return entries


def file_names(path=MANIFEST_FILE):
    """The payload's file names in manifest order."""
    return [entry.file for entry in read_manifest(path)]


def by_name(name, path=MANIFEST_FILE):
    """The entry of that name in code (Tool, Shortcut, TrainSSSArchive, ...)."""
    return next(entry for entry in read_manifest(path) if entry.name == name)
