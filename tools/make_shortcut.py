#!/usr/bin/env python3
"""Writes the desktop shortcut that the installer carries, Brevmark_Maxwell.lnk,
field by field in the MS-SHLLINK shell-link format.

The link points at the installed tool, C:\\Brevmark_Maxwell\\Brevmark_Maxwell.exe,
and starts it in C:\\Brevmark_Maxwell. The values that a link made by the shell
would take from the machine it was made on (times, sizes, volume serial and
label, share name, machine name, tracker identifiers) are fixed defaults
here, so every build writes the same bytes. The icon is taken from the
installed tool itself: a path on the build machine would not exist on a
user's machine.

Usage: tools/make_shortcut.py [output.lnk]   (default payload/Brevmark_Maxwell.lnk)
"""
import datetime
import struct
import sys
import uuid

INSTALL_DIR = "C:\\Brevmark_Maxwell"
FOLDER = "Brevmark_Maxwell"
TOOL = "Brevmark_Maxwell.exe"
TARGET = INSTALL_DIR + "\\" + TOOL

# Machine-specific values, fixed so that the bytes do not depend on the build.
CREATION_TIME = datetime.datetime(2009, 12, 1, 22, 17, 4)
ACCESS_TIME = datetime.datetime(2009, 12, 2, 19, 42, 46)
WRITE_TIME = datetime.datetime(2009, 12, 2, 19, 42, 21)
TARGET_SIZE = 181760
VOLUME_SERIAL = 0x5C3E_2A17
VOLUME_LABEL = b"SYSTEM"
MACHINE_ID = b"BREVMARK-BUILD"  # a NetBIOS name: 15 characters at most
NET_NAME = b"\\\\BREVMARK-BUILD\\C"
VOLUME_ID = uuid.UUID("6a3f0b52-1c4d-4e8a-9b7f-2d5e8c1a4b30")
OBJECT_ID = uuid.UUID("c9e4a1f0-dfa6-11de-8a39-0800200c9a66")

SHELL_LINK_CLSID = uuid.UUID("00021401-0000-0000-c000-000000000046")
COMPUTER_CLSID = uuid.UUID("20d04fe0-3aea-1069-a2d8-08002b30309d")

# LinkFlags
HAS_LINK_TARGET_ID_LIST = 0x01
HAS_LINK_INFO = 0x02
HAS_RELATIVE_PATH = 0x08
HAS_WORKING_DIR = 0x10
HAS_ICON_LOCATION = 0x40
IS_UNICODE = 0x80
LINK_FLAGS = (HAS_LINK_TARGET_ID_LIST | HAS_LINK_INFO | HAS_RELATIVE_PATH | HAS_WORKING_DIR
              | HAS_ICON_LOCATION | IS_UNICODE)

FILE_ATTRIBUTE_DIRECTORY = 0x10
FILE_ATTRIBUTE_ARCHIVE = 0x20
SW_SHOWNORMAL = 1
DRIVE_FIXED = 3
VALID_NET_TYPE = 0x2
WNNC_NET_LANMAN = 0x20000


def filetime(when):
    """100-nanosecond intervals since 1601-01-01 UTC."""
    delta = when - datetime.datetime(1601, 1, 1)
    return (delta.days * 86400 + delta.seconds) * 10_000_000 + delta.microseconds * 10


def fat_datetime(when):
    """A FAT date and time (date first), as shell items store them."""
    date = ((when.year - 1980) << 9) | (when.month << 5) | when.day
    time = (when.hour << 11) | (when.minute << 5) | (when.second // 2)
    return struct.pack("<HH", date, time)


def short_name(name):
    """The 8.3 name that a FAT or NTFS volume gives the first file of that long name."""
    stem, dot, ext = name.rpartition(".")
    if not dot:
        stem, ext = name, ""
    stem = stem.upper().replace(" ", "")
    ext = ext.upper()[:3]
    if len(stem) > 8 or len(name) > 12:
        stem = stem[:6] + "~1"
    return stem + ("." + ext if ext else "")


def shell_item(body):
    return struct.pack("<H", len(body) + 2) + body


def root_item():
    # Type 0x1F (root folder), sort index 0x50 (My Computer).
    return shell_item(b"\x1f\x50" + COMPUTER_CLSID.bytes_le)


def volume_item(drive):
    # Type 0x2F (volume with a drive letter); the name padded to 22 bytes.
    return shell_item(b"\x2f" + drive.encode("ascii").ljust(22, b"\0"))


def file_item(kind, name, size, attributes):
    """A file-entry shell item (0x31 folder, 0x32 file) with its short name and,
    in the 0xBEEF0004 extension block (version 3, as Windows XP writes it), its
    creation and access times, no localised name and its long name."""
    short = short_name(name).encode("ascii") + b"\0"
    if len(short) % 2:
        short += b"\0"
    head = struct.pack("<BBI", kind, 0, size) + fat_datetime(WRITE_TIME) + struct.pack("<H", attributes)
    extension_offset = 2 + len(head) + len(short)
    long_name = name.encode("utf-16-le") + b"\0\0"
    extension = (struct.pack("<HI", 3, 0xBEEF0004) + fat_datetime(CREATION_TIME) + fat_datetime(ACCESS_TIME)
                 + struct.pack("<HH", 0x14, 0) + long_name + struct.pack("<H", extension_offset))
    extension = struct.pack("<H", len(extension) + 2) + extension
    return shell_item(head + short + extension)


def link_target_id_list():
    items = (root_item() + volume_item("C:\\")
             + file_item(0x31, FOLDER, 0, FILE_ATTRIBUTE_DIRECTORY)
             + file_item(0x32, TOOL, TARGET_SIZE, FILE_ATTRIBUTE_ARCHIVE))
    items += b"\0\0"  # TerminalID
    return struct.pack("<H", len(items)) + items


def link_info():
    header_size = 0x1C
    volume_id = struct.pack("<IIII", 0x10 + len(VOLUME_LABEL) + 1, DRIVE_FIXED, VOLUME_SERIAL, 0x10) \
        + VOLUME_LABEL + b"\0"
    local_base_path = b"C:\\\0"
    network = struct.pack("<IIIII", 0x14 + len(NET_NAME) + 1, VALID_NET_TYPE, 0x14, 0, WNNC_NET_LANMAN) \
        + NET_NAME + b"\0"
    suffix = (FOLDER + "\\" + TOOL).encode("ascii") + b"\0"
    volume_at = header_size
    base_at = volume_at + len(volume_id)
    network_at = base_at + len(local_base_path)
    suffix_at = network_at + len(network)
    size = suffix_at + len(suffix)
    flags = 0x1 | 0x2  # VolumeIDAndLocalBasePath, CommonNetworkRelativeLinkAndPathSuffix
    return (struct.pack("<IIIIIII", size, header_size, flags, volume_at, base_at, network_at, suffix_at)
            + volume_id + local_base_path + network + suffix)


def string_data(text):
    return struct.pack("<H", len(text)) + text.encode("utf-16-le")


def tracker_data_block():
    droid = VOLUME_ID.bytes_le + OBJECT_ID.bytes_le
    block = struct.pack("<IIII", 0x60, 0xA0000003, 0x58, 0) + MACHINE_ID.ljust(16, b"\0") + droid + droid
    assert len(block) == 0x60
    return block


def shell_link():
    header = struct.pack("<I", 0x4C) + SHELL_LINK_CLSID.bytes_le + struct.pack(
        "<IIQQQIiIHHII", LINK_FLAGS, FILE_ATTRIBUTE_ARCHIVE, filetime(CREATION_TIME), filetime(ACCESS_TIME),
        filetime(WRITE_TIME), TARGET_SIZE, 0, SW_SHOWNORMAL, 0, 0, 0, 0)
    assert len(header) == 0x4C
    return (header + link_target_id_list() + link_info()
            + string_data("..\\..\\" + FOLDER + "\\" + TOOL)  # RELATIVE_PATH
            + string_data(INSTALL_DIR)  # WORKING_DIR
            + string_data(TARGET)  # ICON_LOCATION, icon index 0 in the header
            + tracker_data_block()
            + b"\0\0\0\0")  # TerminalBlock


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "payload/Brevmark_Maxwell.lnk"
    data = shell_link()
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
