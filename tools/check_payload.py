#!/usr/bin/env python3
"""Checks a payload folder against the installer's manifest before an image
is linked from it, and prints the manifest with what it found.

Every finding names the entry, the file and what is wrong, and is one of two
kinds:

errors, which stop the build: what would break the installation or the
  product. A missing or empty file; one of 2 GiB or more (the file writer
  takes a signed 32-bit count); a tool that is not a PE32+ x86-64 GUI
  program; an archiver that is not a 32-bit (Intel 386) console program; a
  shortcut that is not a shell link or whose target is not the installed
  tool; a scene archive that is not a 7z archive, whose headers do not add
  up, that the host's 7-Zip cannot test cleanly ("7z t"), that keeps members
  in folders (the installer unpacks with "e", which drops them), or that
  uses a coder that the manifest's archiver, 7-Zip 4.65, cannot read (LZMA2
  and every coder newer than that version); a JPEG or PDF that is not one or
  is cut short; a script with CR bytes.

warnings, printed while the build goes on: what differs from the manifest's
  description but installs. A scene archive not packed with LZMA (03 01 01)
  in one solid block; a JPEG not progressive, not 768 x 1024 pixels, not
  JFIF 1.02, or without an Exif or an XMP segment; a PDF not of version 1.5
  or not of 11 pages; a script that is not ASCII; a size other than the
  manifest's.

Usage: check_payload.py [--no-formats] [--stamp FILE] [--depfile FILE]
                        [--drop FILE]... <payload folder>
  --no-formats  only the presence and size errors, for a test payload of
                stand-in bytes
  --stamp       written when the payload has no error
  --depfile     names the files read, for the build tool (Make syntax)
  --drop        removed when the payload has an error: the image built from
                an earlier payload
Exit status 0 when the payload has no error, 1 otherwise.
"""
import bz2
import lzma
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import jpeg_segments  # noqa: E402
from manifest import read_manifest  # noqa: E402
import pe  # noqa: E402  (tools/pe.py, beside this file)

TWO_GIB = 2 * 1024 ** 3
INSTALLED_TOOL = "C:\\Brevmark_Maxwell\\Brevmark_Maxwell.exe"
ARCHIVER_VERSION = "4.65"

# (file name, destination, format, size of the manifest's description), in
# manifest order, from payload/manifest.tsv.
MANIFEST = [(entry.file, entry.folder + entry.destination, entry.format, entry.size) for entry in read_manifest()]


class Bad(Exception):
    """An error that ends the checks of one entry."""


class Entry:
    """The findings of one entry."""

    def __init__(self):
        self.errors = []
        self.warnings = []

    def error(self, text):
        self.errors.append(text)

    def warn(self, text):
        self.warnings.append(text)


def read_all(path):
    with open(path, "rb") as f:
        return f.read()


def read_head(path, count):
    with open(path, "rb") as f:
        return f.read(count)


def read_tail(path, count):
    with open(path, "rb") as f:
        f.seek(max(0, os.path.getsize(path) - count))
        return f.read()


# --- executables ------------------------------------------------------------

MACHINES = {0x14C: "Intel 386", 0x8664: "x86-64", 0xAA64: "ARM64", 0x1C4: "ARM Thumb-2"}
SUBSYSTEMS = {1: "native", 2: "Windows GUI", 3: "Windows console", 10: "EFI application"}


def check_pe(path, entry, what, machine, plus, subsystem):
    try:
        image = pe.Image(path, head=4096)
    except pe.NotPE as problem:
        raise Bad(f"not {what}: {problem.reason}, not a Windows executable") from None
    found_machine, magic, found_subsystem = image.machine, image.magic, image.subsystem
    if found_machine != machine:
        entry.error(f"not {what}: machine 0x{found_machine:04X} ({MACHINES.get(found_machine, 'other')}), "
                    f"expected 0x{machine:04X} ({MACHINES[machine]})")
    if magic != (0x20B if plus else 0x10B):
        kind = {0x10B: "PE32", 0x20B: "PE32+"}.get(magic, "unknown")
        entry.error(f"not {what}: optional header magic 0x{magic:03X} ({kind}), "
                    f"expected {'0x20B (PE32+)' if plus else '0x10B (PE32)'}")
    if found_subsystem != subsystem:
        entry.error(f"not {what}: subsystem {found_subsystem} ({SUBSYSTEMS.get(found_subsystem, 'other')}), "
                    f"expected {subsystem} ({SUBSYSTEMS[subsystem]})")


def check_tool(path, entry):
    check_pe(path, entry, "a PE32+ GUI program", 0x8664, True, 2)


def check_archiver(path, entry):
    check_pe(path, entry, "a 32-bit console program", 0x14C, False, 3)


# --- shortcut -----------------------------------------------------------------

SHELL_LINK_CLSID = bytes.fromhex("0114020000000000c000000000000046")


def c_string(data, at):
    end = data.index(b"\0", at)
    return data[at:end].decode("cp1252", "replace")


def link_target(data):
    """The target path that a shell link names: its LinkInfo's local base
    path and common path suffix, else the file-system names of its item-ID
    list. None when it names none."""
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4C
    items = []
    if flags & 0x01:  # HasLinkTargetIDList
        size = struct.unpack_from("<H", data, at)[0]
        item_at, end = at + 2, at + 2 + size
        while item_at + 2 <= end:
            item_size = struct.unpack_from("<H", data, item_at)[0]
            if item_size == 0:
                break
            items.append(data[item_at + 2:item_at + item_size])
            item_at += item_size
        at = end
    if flags & 0x02:  # HasLinkInfo
        info_flags = struct.unpack_from("<I", data, at + 8)[0]
        base_at, suffix_at = struct.unpack_from("<I", data, at + 16)[0], struct.unpack_from("<I", data, at + 24)[0]
        if info_flags & 0x1:
            base = c_string(data, at + base_at)
            suffix = c_string(data, at + suffix_at)
            return base + ("\\" if suffix and not base.endswith("\\") else "") + suffix
    names = []
    for item in items:
        kind = item[0] & 0x70
        if item[0] == 0x2F:  # a volume with its drive letter
            names.append(item[1:].split(b"\0")[0].decode("ascii", "replace").rstrip("\\"))
        elif kind == 0x30:  # a file or a folder: the long name of its 0xBEEF0004 block, else the short one
            short = item[12:].split(b"\0")[0].decode("cp1252", "replace")
            signature = item.find(b"\x04\x00\xef\xbe")
            long_name = None
            if signature >= 4:
                # After the signature: two FAT times and an identifier, from
                # version 7 on a file reference and more, from version 3 on
                # the long name's size, from version 9 on four more bytes.
                version = struct.unpack_from("<H", item, signature - 2)[0]
                skip = 4 + 8 + 2 + (18 if version >= 7 else 0) + (2 if version >= 3 else 0) \
                    + (4 if version >= 9 else 0)
                text = item[signature + skip:]
                end = next((i for i in range(0, len(text) - 1, 2) if text[i:i + 2] == b"\0\0"), None)
                if end is not None:
                    long_name = text[:end].decode("utf-16-le", "replace")
            names.append(long_name or short)
    return "\\".join(names) if names else None


def check_link(path, entry):
    data = read_all(path)
    if len(data) < 0x4C or struct.unpack_from("<I", data)[0] != 0x4C or data[4:20] != SHELL_LINK_CLSID:
        raise Bad("not a shell link: no header of size 0x4C with the shell-link class identifier")
    try:
        target = link_target(data)
    except (struct.error, ValueError, IndexError):
        raise Bad("not a shell link: its structures run past the end of the file")
    if target is None:
        entry.error(f"names no target; its target must be the installed tool {INSTALLED_TOOL}")
    elif target.lower() != INSTALLED_TOOL.lower():
        entry.error(f"its target is {target}, not the installed tool {INSTALLED_TOOL}")


# --- 7z archives --------------------------------------------------------------

SEVEN_ZIP_SIGNATURE = b"7z\xbc\xaf\x27\x1c"
LZMA_ID = bytes.fromhex("030101")

# The coders that 7-Zip 4.65 reads in a 7z archive, by their method ids.
CODERS_OF_465 = {
    "00": "Copy", "03": "Delta", "030101": "LZMA", "030401": "PPMD",
    "03030103": "BCJ", "0303011b": "BCJ2", "03030205": "PPC", "03030401": "IA64", "03030501": "ARM",
    "03030701": "ARMT", "03030805": "SPARC",
    "040108": "Deflate", "040109": "Deflate64", "040202": "BZip2", "06f10701": "7zAES",
}
# Coders of later versions, by name where known.
LATER_CODERS = {
    "21": "LZMA2", "04": "BCJ (short id)", "05": "PPC (short id)", "06": "IA64 (short id)",
    "07": "ARM (short id)", "08": "ARMT (short id)", "09": "SPARC (short id)", "0a": "ARM64", "0b": "RISCV",
    "04f71101": "Zstandard", "04f71102": "Brotli", "04f71104": "LZ4", "04f71105": "LZ5", "04f71106": "Lizard",
    "020302": "Swap2", "020304": "Swap4",
}


def coder_name(coder_id):
    key = coder_id.hex()
    name = CODERS_OF_465.get(key) or LATER_CODERS.get(key) or "an unknown coder"
    return f"{name} ({' '.join(f'{b:02X}' for b in coder_id)})"


class Truncated(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def byte(self):
        if self.at >= len(self.data):
            raise Truncated()
        self.at += 1
        return self.data[self.at - 1]

    def bytes(self, count):
        if self.at + count > len(self.data):
            raise Truncated()
        self.at += count
        return self.data[self.at - count:self.at]

    def number(self):
        first = self.byte()
        mask, value = 0x80, 0
        for i in range(8):
            if not first & mask:
                return value | ((first & (mask - 1)) << (8 * i))
            value |= self.byte() << (8 * i)
            mask >>= 1
        return value

    def bits(self, count):
        data = self.bytes((count + 7) // 8)
        return [bool(data[i // 8] & (0x80 >> (i % 8))) for i in range(count)]

    def digests(self, count):
        defined = [True] * count if self.byte() else self.bits(count)
        return [struct.unpack("<I", self.bytes(4))[0] if d else None for d in defined]


def read_folder(r):
    coders, ins, outs = [], 0, 0
    for _ in range(r.number()):
        flags = r.byte()
        coder_id = r.bytes(flags & 0x0F)
        if flags & 0x10:
            coder_ins, coder_outs = r.number(), r.number()
        else:
            coder_ins = coder_outs = 1
        props = r.bytes(r.number()) if flags & 0x20 else b""
        if flags & 0x80:
            raise ValueError("alternative coders")
        coders.append((coder_id, props))
        ins, outs = ins + coder_ins, outs + coder_outs
    for _ in range(outs - 1):
        r.number(), r.number()
    packed = ins - (outs - 1)
    if packed > 1:
        for _ in range(packed):
            r.number()
    return {"coders": coders, "outs": outs}


def read_streams_info(r):
    info = {"pack_pos": 0, "pack_sizes": [], "folders": [], "unpack_sizes": [], "crcs": []}
    kind = r.byte()
    if kind == 0x06:  # PackInfo
        info["pack_pos"] = r.number()
        count = r.number()
        kind = r.byte()
        while kind != 0x00:
            if kind == 0x09:
                info["pack_sizes"] = [r.number() for _ in range(count)]
            elif kind == 0x0A:
                r.digests(count)
            else:
                raise ValueError(f"property 0x{kind:02X} in the pack information")
            kind = r.byte()
        kind = r.byte()
    if kind == 0x07:  # UnPackInfo
        if r.byte() != 0x0B:
            raise ValueError("no folder list")
        count = r.number()
        if r.byte() != 0:
            raise ValueError("external folders")
        info["folders"] = [read_folder(r) for _ in range(count)]
        if r.byte() != 0x0C:
            raise ValueError("no unpacked sizes")
        for folder in info["folders"]:
            folder["sizes"] = [r.number() for _ in range(folder["outs"])]
        kind = r.byte()
        while kind != 0x00:
            if kind == 0x0A:
                info["crcs"] = r.digests(count)
            else:
                raise ValueError(f"property 0x{kind:02X} in the unpack information")
            kind = r.byte()
        kind = r.byte()
    if kind == 0x08:  # SubStreamsInfo: skipped up to its end
        numbers = [1] * len(info["folders"])
        kind = r.byte()
        if kind == 0x0D:
            numbers = [r.number() for _ in info["folders"]]
            kind = r.byte()
        if kind == 0x09:
            for n in numbers:
                for _ in range(max(n - 1, 0)):
                    r.number()
            kind = r.byte()
        if kind == 0x0A:
            crcs = info["crcs"] or [None] * len(numbers)
            unknown = sum(n for n, crc in zip(numbers, crcs) if n != 1 or crc is None)
            r.digests(unknown)
            kind = r.byte()
        if kind != 0x00:
            raise ValueError(f"property 0x{kind:02X} in the substream information")
        kind = r.byte()
    if kind != 0x00:
        raise ValueError(f"property 0x{kind:02X} in the stream information")
    return info


def lzma_filter(coder_id, props):
    if coder_id == LZMA_ID and len(props) == 5:
        d = props[0]
        return {"id": lzma.FILTER_LZMA1, "dict_size": struct.unpack_from("<I", props, 1)[0],
                "lc": d % 9, "lp": (d // 9) % 5, "pb": d // 45}
    if coder_id == b"\x21" and len(props) == 1:
        p = props[0]
        return {"id": lzma.FILTER_LZMA2, "dict_size": min((2 | (p & 1)) << (p // 2 + 11), 0xFFFFFFFF)}
    return None


def unpack_header(data, info):
    """The header that an encoded header packs, or None when its coder is
    not one that this check can run."""
    folder = info["folders"][0]
    start = 32 + info["pack_pos"]
    packed = data[start:start + info["pack_sizes"][0]]
    size = folder["sizes"][-1]
    if len(folder["coders"]) != 1:
        return None
    coder_id, props = folder["coders"][0]
    flt = lzma_filter(coder_id, props)
    if flt:
        out = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[flt]).decompress(packed, max_length=size)
    elif coder_id == b"\x00":
        out = packed[:size]
    elif coder_id == bytes.fromhex("040202"):
        out = bz2.decompress(packed)[:size]
    elif coder_id == bytes.fromhex("040108"):
        out = zlib.decompressobj(-15).decompress(packed, size)
    else:
        return None
    if len(out) != size:
        raise ValueError("the packed header is cut short")
    if info["crcs"] and info["crcs"][0] is not None and zlib.crc32(out) != info["crcs"][0]:
        raise ValueError("the packed header's CRC does not match")
    return out


def read_files(r):
    """The members' names and whether each is a folder."""
    count = r.number()
    names, empty, empty_file, attributes = [""] * count, [False] * count, [], [None] * count
    kind = r.byte()
    while kind != 0x00:
        size = r.number()
        body = Reader(r.bytes(size))
        if kind == 0x11:  # names
            if body.byte() != 0:
                raise ValueError("external names")
            text = body.data[1:].decode("utf-16-le", "replace")
            names = text.split("\0")[:count]
        elif kind == 0x0E:
            empty = body.bits(count)
        elif kind == 0x0F:
            empty_file = body.bits(sum(empty))
        elif kind == 0x15:
            defined = [True] * count if body.byte() else body.bits(count)
            if body.byte() != 0:
                raise ValueError("external attributes")
            attributes = [struct.unpack("<I", body.bytes(4))[0] if d else None for d in defined]
        kind = r.byte()
    folders = []
    empty_index = 0
    for i in range(count):
        is_folder = bool(attributes[i] is not None and attributes[i] & 0x10)
        if empty[i]:
            if not (empty_index < len(empty_file) and empty_file[empty_index]):
                is_folder = True
            empty_index += 1
        folders.append(is_folder)
    return list(zip(names, folders))


def read_7z(path):
    """(folders, members) of a 7z archive; members None when the header is
    packed with a coder that this check cannot run. Raises Bad when the
    archive's headers do not add up."""
    data = read_all(path)
    if data[:6] != SEVEN_ZIP_SIGNATURE:
        raise Bad("not a 7z archive: no 7z signature (37 7A BC AF 27 1C)")
    if len(data) < 32:
        raise Bad(f"7z headers do not add up: the start header is cut short at {len(data)} bytes")
    start_crc, offset, size, next_crc = struct.unpack_from("<IQQI", data, 8)
    if zlib.crc32(data[12:32]) != start_crc:
        raise Bad("7z headers do not add up: the start header's CRC does not match")
    if 32 + offset + size != len(data):
        raise Bad(f"7z headers do not add up: 32 + next-header offset {offset} + next-header size {size} = "
                  f"{32 + offset + size}, but the file has {len(data)} bytes")
    header = data[32 + offset:]
    if zlib.crc32(header) != next_crc:
        raise Bad("7z headers do not add up: the next header's CRC does not match")
    try:
        r = Reader(header)
        kind = r.byte()
        header_coders = []
        if kind == 0x17:  # an encoded header
            info = read_streams_info(r)
            header_coders = [c for folder in info["folders"] for c, _ in folder["coders"]]
            unpacked = unpack_header(data, info)
            if unpacked is None:
                return header_coders, None, None
            r = Reader(unpacked)
            kind = r.byte()
        if kind != 0x01:
            raise ValueError(f"header starts with 0x{kind:02X}")
        kind = r.byte()
        if kind == 0x02:  # archive properties
            while r.byte() != 0:
                r.bytes(r.number())
            kind = r.byte()
        if kind == 0x03:
            read_streams_info(r)
            kind = r.byte()
        folders = []
        if kind == 0x04:
            folders = read_streams_info(r)["folders"]
            kind = r.byte()
        members = []
        if kind == 0x05:
            members = read_files(r)
            kind = r.byte()
        if kind != 0x00:
            raise ValueError(f"property 0x{kind:02X} in the header")
        return header_coders, folders, members
    except Truncated:
        raise Bad("7z headers do not add up: the header ends in the middle of a field")
    except (ValueError, lzma.LZMAError, OSError, zlib.error) as error:
        raise Bad(f"7z headers do not add up: {error}")


def seven_zip():
    for name in ("7z", "7za", "7zz"):
        found = shutil.which(name)
        if found:
            return found
    return None


def check_7z(path, entry):
    header_coders, folders, members = read_7z(path)
    coders = list(header_coders)
    for folder in folders or []:
        coders += [c for c, _ in folder["coders"]]
    unreadable = sorted({c for c in coders if c.hex() not in CODERS_OF_465})
    for coder_id in unreadable:
        entry.error(f"uses {coder_name(coder_id)}, a coder that 7-Zip {ARCHIVER_VERSION}, the manifest's "
                    "archiver, cannot read")
    if members is None:
        entry.warn("its header is packed with a coder that this check does not run; members not checked")
    else:
        in_folders = [name for name, is_folder in members if is_folder or "/" in name or "\\" in name]
        if in_folders:
            shown = ", ".join(in_folders[:4]) + (", ..." if len(in_folders) > 4 else "")
            entry.error(f"has folders in its member names ({shown}); the installer unpacks every member "
                        "into one folder")
        if len(folders) != 1 or [c for c, _ in folders[0]["coders"]] != [LZMA_ID]:
            if len(folders) != 1:
                how = f"{len(folders)} blocks"
            else:
                how = "packed with " + " + ".join(coder_name(c) for c, _ in folders[0]["coders"])
            entry.warn(f"not packed with LZMA (03 01 01) in one solid block: {how}")
    tool = seven_zip()
    if tool is None:
        entry.error("cannot be tested: no 7z on this machine (tools/setup installs p7zip-full)")
        return
    # A password is given so that an encrypted archive fails instead of asking.
    result = subprocess.run([tool, "t", "-bd", "-y", "-pbrevmark-check", path], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    if result.returncode != 0:
        said = [line.strip() for line in result.stdout.splitlines()
                if re.search(r"error|warning|wrong|unsupported|cannot|can not", line, re.I)]
        entry.error(f"the host's 7-Zip cannot test it cleanly (7z t, exit code {result.returncode}"
                    + (": " + "; ".join(dict.fromkeys(said)) if said else "") + ")")


# --- JPEG, PDF, scripts -------------------------------------------------------

FRAME_KINDS = {0xC0: "baseline (SOF0)", 0xC1: "extended sequential (SOF1)", 0xC2: "progressive (SOF2)",
               0xC3: "lossless (SOF3)", 0xC9: "arithmetic sequential (SOF9)",
               0xCA: "arithmetic progressive (SOF10)"}


def check_jpeg(path, entry):
    data = read_all(path)
    if data[:3] != b"\xff\xd8\xff":
        raise Bad("not a JPEG: no start-of-image marker (FF D8)")
    if data[-2:] != b"\xff\xd9":
        raise Bad("JPEG does not end with its EOI marker (FF D9) on the last byte")
    try:
        found = jpeg_segments.segments(data)
    except ValueError as error:
        raise Bad(f"JPEG segments do not hold together: {error}")
    frame, jfif, exif, xmp = None, None, False, False
    for marker, body in found:
        if marker == 0xE0 and body.startswith(b"JFIF\0") and len(body) >= 7:
            jfif = (body[5], body[6])
        elif marker == 0xE1 and body.startswith(b"Exif\0\0"):
            exif = True
        elif marker == 0xE1 and body.startswith(jpeg_segments.XMP_NAMESPACE):
            xmp = True
        elif 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC) and len(body) >= 5:
            frame = (marker, struct.unpack_from(">H", body, 3)[0], struct.unpack_from(">H", body, 1)[0])
    if frame is None:
        raise Bad("JPEG has no frame header before its first scan")
    marker, width, height = frame
    if marker != 0xC2:
        entry.warn(f"not progressive (SOF2): {FRAME_KINDS.get(marker, f'frame marker {marker:02X}')}")
    if (width, height) != (768, 1024):
        entry.warn(f"{width} x {height} pixels, not 768 x 1024")
    if jfif is None:
        entry.warn("no JFIF segment, not JFIF 1.02")
    elif jfif != (1, 2):
        entry.warn(f"JFIF {jfif[0]}.{jfif[1]:02d}, not JFIF 1.02")
    if not exif:
        entry.warn("no Exif segment")
    if not xmp:
        entry.warn("no XMP segment")


def check_pdf(path, entry):
    head = read_head(path, 16)
    if not head.startswith(b"%PDF-"):
        raise Bad("not a PDF: no %PDF- header")
    if b"%%EOF" not in read_tail(path, 1024):
        raise Bad("PDF has no %%EOF near its end")
    version = head[5:8].decode("ascii", "replace")
    pages = None
    if shutil.which("pdfinfo"):
        info = subprocess.run(["pdfinfo", path], capture_output=True, text=True, errors="replace")
        found = re.search(r"(?m)^Pages:\s+(\d+)$", info.stdout)
        if found:
            pages = int(found.group(1))
            version = re.search(r"(?m)^PDF version:\s+(\S+)$", info.stdout).group(1)
        else:
            entry.warn("pdfinfo cannot read it, its pages not counted: "
                       + (info.stderr.strip().splitlines() or ["no reason given"])[-1])
    else:
        entry.warn("its pages not counted: no pdfinfo on this machine (tools/setup installs poppler-utils)")
    if version != "1.5":
        entry.warn(f"PDF version {version}, not 1.5")
    if pages is not None and pages != 11:
        entry.warn(f"{pages} pages, not 11")


def check_script(path, entry):
    data = read_all(path)
    if b"\r" in data:
        entry.error(f"holds CR bytes (line ends must be LF), the first at offset {data.index(13)}")
    bad = next((i for i, b in enumerate(data) if b > 0x7E or (b < 0x20 and b not in (0x09, 0x0A, 0x0D))), None)
    if bad is not None:
        entry.warn(f"not ASCII text: byte 0x{data[bad]:02X} at offset {bad}")


CHECKS = {
    "PE32+ x86-64 Windows GUI": check_tool,
    "PE32 Intel 386 Windows console": check_archiver,
    "shell link": check_link,
    "7z archive": check_7z,
    "JPEG": check_jpeg,
    "PDF": check_pdf,
    "script text": check_script,
}


def check_entry(path, fmt, described, formats, entry):
    """The entry's size (None when it cannot be read); findings go to entry."""
    if not os.path.isfile(path):
        entry.error("missing")
        return None
    size = os.path.getsize(path)
    if size >= TWO_GIB:
        entry.error(f"{size:,} bytes; a payload file must be smaller than 2 GiB (2,147,483,648 bytes)")
        return size
    if not formats:
        return size
    if size == 0:
        entry.error(f"empty; a {fmt} file cannot be")
        return size
    try:
        CHECKS[fmt](path, entry)
    except Bad as bad:
        entry.error(str(bad))
    if size != described:
        entry.warn(f"{size:,} bytes, where the manifest describes {described:,}")
    return size


def write_depfile(depfile, stamp, paths):
    def escape(path):
        return re.sub(r"([ #\\])", r"\\\1", path).replace("$", "$$")
    with open(depfile, "w") as f:
        f.write(escape(os.path.abspath(stamp)) + ": " + " \\\n  ".join(escape(p) for p in paths) + "\n")


def main(argv):
    formats, stamp, depfile, drops = True, None, None, []
    args = list(argv)
    while args and args[0].startswith("--"):
        option = args.pop(0)
        if option == "--no-formats":
            formats = False
        elif option in ("--stamp", "--depfile", "--drop") and args:
            value = args.pop(0)
            if option == "--stamp":
                stamp = value
            elif option == "--depfile":
                depfile = value
            else:
                drops.append(value)
        else:
            print(f"check_payload: unknown option {option}", file=sys.stderr)
            return 2
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    folder = os.path.abspath(args[0])
    paths = [os.path.join(folder, name) for name, _, _, _ in MANIFEST]
    if depfile:
        write_depfile(depfile, stamp or depfile, paths)
    rows, errors, warnings = [], [], []
    for index, ((name, destination, fmt, described), path) in enumerate(zip(MANIFEST, paths), 1):
        entry = Entry()
        try:
            size = check_entry(path, fmt, described, formats, entry)
        except OSError as error:
            size = None
            entry.error(f"cannot be read ({error.strerror})")
        rows.append((index, destination, size, (fmt if formats else "(format not checked)")
                     + (": error" if entry.errors else "")))
        errors += [f"Payload entry {index} ({name}): error: {text}: {path}" for text in entry.errors]
        warnings += [f"Payload entry {index} ({name}): warning: {text}: {path}" for text in entry.warnings]

    print(f"Payload from {folder}:")
    print(f"  {'#':>2}  {'destination':<46} {'bytes':>11}  format")
    for index, destination, size, fmt in rows:
        shown = f"{size:,}" if size is not None else "-"
        print(f"  {index:>2}  {destination:<46} {shown:>11}  {fmt}")
    print(f"  {'':>2}  {'total':<46} {sum(r[2] or 0 for r in rows):>11,}")
    for line in warnings:
        print(line)
    sys.stdout.flush()
    for line in errors:
        print(line, file=sys.stderr)
    summary = (f"check_payload: {len(errors)} error{'s' * (len(errors) != 1)}, "
               f"{len(warnings)} warning{'s' * (len(warnings) != 1)}")
    if errors:
        for drop in drops:
            if os.path.exists(drop):
                os.remove(drop)
        print(f"{summary}: {folder} is not a good payload, and no installer image is built from it. The "
              "fourteen files and their formats: README.md, \"How it is built\".", file=sys.stderr)
        return 1
    print(summary)
    if stamp:
        with open(stamp, "w") as f:
            f.write("checked\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
