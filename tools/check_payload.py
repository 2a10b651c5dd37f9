#!/usr/bin/env python3
"""Checks a payload folder against the installer's manifest before an image
is linked from it, and prints the manifest as a table.

Every one of the fourteen files must exist, be smaller than 2 GiB (the file
writer takes a signed 32-bit count) and, unless --no-formats is given, be of
the format that its entry names: the two executables with the machine and
subsystem the installer relies on, a 7z archive whose header sizes add up to
its length (the installer writes it verbatim and the archiver reads it to its
end), JPEGs that end with their EOI, and so on. A bad file stops the build
with a message naming the entry, the file and what is wrong.

Usage: check_payload.py [--no-formats] [--stamp FILE] <payload folder>
Exit status 0 when the payload is good, 1 otherwise.
"""
import os
import struct
import sys

TWO_GIB = 2 * 1024 ** 3

IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_FILE_MACHINE_AMD64 = 0x8664
SUBSYSTEM_WINDOWS_GUI = 2
SUBSYSTEM_WINDOWS_CUI = 3

SHELL_LINK_CLSID = bytes.fromhex("0114020000000000c000000000000046")
SEVEN_ZIP_SIGNATURE = b"7z\xbc\xaf\x27\x1c"

# (file name, destination, format), in manifest order.
MANIFEST = [
    ("Brevmark_Maxwell.exe", "InstallDir\\Brevmark_Maxwell.exe", "PE32+ x86-64 Windows GUI"),
    ("7za.exe", "InstallDir\\7za.exe", "PE32 Intel 386 Windows console"),
    ("Brevmark_Maxwell.lnk", "desktop\\Brevmark_Maxwell.lnk", "shell link"),
    ("TrainSSS.vum", "InstallDir\\benchmark\\TrainSSS.vum", "7z archive"),
    ("Absolute.vum", "InstallDir\\benchmark\\Absolute.vum", "7z archive"),
    ("TrainSSS_Quarl_1mn.jpg", "InstallDir\\benchmark\\TrainSSS_Quarl_1mn.jpg", "JPEG"),
    ("Absolute_Quarl_1mn.jpg", "InstallDir\\benchmark\\Absolute_Quarl_1mn.jpg", "JPEG"),
    ("Bottles_Quarl_1mn.jpg", "InstallDir\\benchmark\\Bottles_Quarl_1mn.jpg", "JPEG"),
    ("Bottles_Quarl_1mn_gpu.jpg", "InstallDir\\benchmark\\Bottles_Quarl_1mn_gpu.jpg", "JPEG"),
    ("Brevmark_Maxwell_PC.pdf", "InstallDir\\Brevmark_Maxwell_PC.pdf", "PDF"),
    ("GetCamerasM2.py", "InstallDir\\benchmark\\GetCamerasM2.py", "script text"),
    ("GetCamerasM3.py", "InstallDir\\benchmark\\GetCamerasM3.py", "script text"),
    ("GetCamerasM4.py", "InstallDir\\benchmark\\GetCamerasM4.py", "script text"),
    ("GetCamerasM5.py", "InstallDir\\benchmark\\GetCamerasM5.py", "script text"),
]


class Bad(Exception):
    pass


def read_head(path, count):
    with open(path, "rb") as f:
        return f.read(count)


def read_tail(path, count):
    with open(path, "rb") as f:
        f.seek(max(0, os.path.getsize(path) - count))
        return f.read()


def check_pe(path, machine, plus, subsystem):
    head = read_head(path, 4096)
    if head[:2] != b"MZ":
        raise Bad("wrong format: no MZ signature, not a Windows executable")
    pe = struct.unpack_from("<I", head, 0x3C)[0] if len(head) >= 0x40 else 0
    if pe + 0x60 > len(head) or head[pe:pe + 4] != b"PE\0\0":
        raise Bad("wrong format: no PE signature, not a Windows executable")
    found_machine = struct.unpack_from("<H", head, pe + 4)[0]
    magic, = struct.unpack_from("<H", head, pe + 24)
    found_subsystem, = struct.unpack_from("<H", head, pe + 24 + 68)
    if found_machine != machine:
        raise Bad(f"wrong machine 0x{found_machine:04X}, expected 0x{machine:04X}")
    if magic != (0x20B if plus else 0x10B):
        raise Bad(f"wrong format: optional header magic 0x{magic:03X}, expected {'PE32+' if plus else 'PE32'}")
    if found_subsystem != subsystem:
        names = {SUBSYSTEM_WINDOWS_GUI: "Windows GUI", SUBSYSTEM_WINDOWS_CUI: "Windows console"}
        raise Bad(f"wrong subsystem {found_subsystem} ({names.get(found_subsystem, 'other')}), "
                  f"expected {subsystem} ({names[subsystem]})")


def check_link(path):
    head = read_head(path, 0x4C)
    if len(head) < 0x4C or struct.unpack_from("<I", head)[0] != 0x4C or head[4:20] != SHELL_LINK_CLSID:
        raise Bad("wrong format: no shell-link header (size 0x4C and the shell-link class identifier)")


def check_7z(path):
    head = read_head(path, 32)
    if head[:6] != SEVEN_ZIP_SIGNATURE:
        raise Bad("wrong format: no 7z signature")
    if len(head) < 32:
        raise Bad("7z start header cut short")
    offset, size = struct.unpack_from("<QQ", head, 12)
    length = os.path.getsize(path)
    if 32 + offset + size != length:
        raise Bad(f"7z header sizes do not add up: 32 + next-header offset {offset} + next-header size "
                  f"{size} = {32 + offset + size}, but the file has {length} bytes")


def check_jpeg(path):
    if read_head(path, 3) != b"\xff\xd8\xff":
        raise Bad("wrong format: no JPEG start of image (FF D8)")
    if read_tail(path, 2) != b"\xff\xd9":
        raise Bad("JPEG does not end with its EOI marker (FF D9) on the last byte")


def check_pdf(path):
    if read_head(path, 5) != b"%PDF-":
        raise Bad("wrong format: no %PDF- header")
    if b"%%EOF" not in read_tail(path, 1024):
        raise Bad("PDF has no %%EOF near its end")


def check_script(path):
    with open(path, "rb") as f:
        data = f.read()
    bad = next((i for i, b in enumerate(data) if b > 0x7E or (b < 0x20 and b not in (0x09, 0x0A))), None)
    if bad is not None:
        what = "a CR (line ends must be LF)" if data[bad] == 0x0D else f"byte 0x{data[bad]:02X}"
        raise Bad(f"not ASCII text with LF line ends: {what} at offset {bad}")


CHECKS = {
    "PE32+ x86-64 Windows GUI": lambda p: check_pe(p, IMAGE_FILE_MACHINE_AMD64, True, SUBSYSTEM_WINDOWS_GUI),
    "PE32 Intel 386 Windows console": lambda p: check_pe(p, IMAGE_FILE_MACHINE_I386, False, SUBSYSTEM_WINDOWS_CUI),
    "shell link": check_link,
    "7z archive": check_7z,
    "JPEG": check_jpeg,
    "PDF": check_pdf,
    "script text": check_script,
}


def check_entry(folder, name, fmt, formats):
    """The entry's size, or raises Bad."""
    path = os.path.join(folder, name)
    if not os.path.isfile(path):
        raise Bad("missing")
    size = os.path.getsize(path)
    if size >= TWO_GIB:
        raise Bad(f"{size} bytes; a payload file must be smaller than 2 GiB (2147483648 bytes)")
    if formats:
        if size == 0:
            raise Bad(f"empty; a {fmt} file cannot be")
        CHECKS[fmt](path)
    return size


def main(argv):
    formats = True
    stamp = None
    args = list(argv)
    while args and args[0].startswith("--"):
        option = args.pop(0)
        if option == "--no-formats":
            formats = False
        elif option == "--stamp":
            stamp = args.pop(0)
        else:
            print(f"check_payload: unknown option {option}", file=sys.stderr)
            return 2
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    folder = args[0]
    errors = []
    rows = []
    for index, (name, destination, fmt) in enumerate(MANIFEST, 1):
        path = os.path.join(folder, name)
        try:
            size = check_entry(folder, name, fmt, formats)
            rows.append((index, destination, size, fmt if formats else "(not checked)"))
        except Bad as bad:
            errors.append(f"Payload entry {index} ({name}): {bad}: {path}")
        except OSError as error:
            errors.append(f"Payload entry {index} ({name}): cannot be read ({error.strerror}): {path}")
    if errors:
        for error in errors:
            print(error, file=sys.stderr)
        print(f"check_payload: {folder} is not a good payload", file=sys.stderr)
        return 1
    print(f"Payload from {folder}:")
    print(f"  {'#':>2}  {'destination':<46} {'bytes':>11}  format")
    for index, destination, size, fmt in rows:
        print(f"  {index:>2}  {destination:<46} {size:>11,}  {fmt}")
    print(f"  {'':>2}  {'total':<46} {sum(r[2] for r in rows):>11,}")
    if stamp:
        with open(stamp, "w") as f:
            f.write("checked\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
