#!/usr/bin/env python3
"""The Windows image's layout and size: the payload's section is the last in
the file and starts on a page boundary, it ends on the file alignment with
the payload's end mark, nothing follows it, and the image without its
payload stays within the limit.

Run after the link (cmake/WindowsImage.cmake), it moves the payload's bytes to
the next page boundary in the file, prints the layout and checks it and the
size. The linker places each section's bytes at the end of the ones before,
rounded up to the file alignment (512 bytes); a loader can map a section from
the file (Wine's does with mmap) only when its file offset is a multiple of
the page (4 KiB), as its address is, and otherwise reads it into private
memory, as much memory as the payload is large. So the section before the
payload is lengthened with zeros up to that boundary, and the payload's file
offset (PointerToRawData) moved there: every byte of the file stays in a
section, and the tools that hash an image for its signature hash it as such.
The linker's checksum of the file is made again.

When anything is off it says what to do, removes the image (so that the next
build links it again) and fails.

Usage: image_layout.py --payload <folder> <image>
tools/image-size measures and prints the same without changing the image.
"""
import argparse
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pe  # noqa: E402
from check_payload import MANIFEST  # noqa: E402

PAGE = 0x1000
PAYLOAD = ".payload"
FILE_ALIGNMENT = 512
# What ends the payload's section (cmake/Payload.cmake writes it, the installer
# checks it, installer/integrity.cpp): the filler byte after the last blob up
# to the mark, and the mark, ending on the file alignment.
FILLER = 0xA5
END_MARK = b"Brevmark payload"

# The size of the image without its payload may not pass this: seven pages
# (28,672 bytes) for headers, code, data, imports, unwind data, resources and
# relocations, before the payload's page, and the payload's end mark after
# its files, which fills the payload's last 512-byte block (16 to 527 bytes,
# however large the payload). The payload starts on a page, so whatever lies
# before it fills whole pages, and the mark always follows it. Six pages held
# the image until it came to protect its folder, prove its scenes, end the
# archiver with itself and read its switches without memory: the seventh
# page is theirs. See docs/size.md.
LIMIT = 7 * PAGE + 527
# The uninstaller that the image carries and writes (its own program, built
# from the same sources) lies in a section of its own, counted apart from
# the installer's bytes: the limit above is the installer's, and the
# uninstaller's file has a limit of its own (docs/size.md).
UNINSTALLER = ".uninst"
UNINSTALLER_LIMIT = 23 * 1024  # under a quarter of the NSIS peer's uninstaller (97,552 bytes)


def uninstaller_bytes(image):
    """The bytes of the file that the uninstaller's section takes, its
    padding to the file alignment included (0 without one)."""
    section = image.section(UNINSTALLER)
    return section.raw_size if section else 0


def page_padding(image):
    """The zeros that put the payload on its page: the end of the section
    before it, beyond that section's content, up to the payload (0 without a
    payload). They depend on the sum of both programs' bytes, so they are
    counted apart from either."""
    payload = image.section(PAYLOAD)
    if not payload:
        return 0
    before = max((s for s in image.sections if s.raw_size and s.raw_at < payload.raw_at), key=lambda s: s.raw_at,
                 default=None)
    if not before:
        return 0
    content_end = before.raw_at + -(-min(before.vsize, before.raw_size) // FILE_ALIGNMENT) * FILE_ALIGNMENT
    return max(payload.raw_at - content_end, 0)


def installer_bytes(image, stub):
    """The installer's own bytes without the payload: everything but the
    payload files, the uninstaller it carries and the padding to the
    payload's page; the end mark is the installer's."""
    return stub - uninstaller_bytes(image) - page_padding(image)


def layout_problems(image, aligned=True):
    """What is wrong with the payload's place in the file, each with what to
    do about it; [] when nothing is."""
    payload = image.section(PAYLOAD)
    if not payload:
        return ["the image has no .payload section: link the payload's object (brevmark_payload), "
                "whose bytes are in a section of that name"]
    problems = []
    if image.sections[-1] != payload:
        problems.append(f"the payload's section is not the last in the section table ({image.sections[-1].name} "
                        "is): keep '.payload' after every other section (cmake/payload_last.ld)")
    after = [s.name for s in image.sections if s != payload and s.raw_size and s.raw_at + s.raw_size > payload.raw_at]
    if after:
        problems.append(f"the raw data of {', '.join(after)} lies after the payload's start in the file: "
                        "keep '.payload' after every other section (cmake/payload_last.ld)")
    if payload.va % PAGE:
        problems.append(f"the payload's section is at address {payload.va:#x}, not on a page: "
                        "give it BLOCK(__section_alignment__) (cmake/payload_last.ld)")
    if aligned and payload.raw_at % PAGE:
        problems.append(f"the payload's section is at file offset {payload.raw_at:#x}, not a multiple of {PAGE}: "
                        "run tools/image_layout.py on the image as linked (the build does, after the link)")
    end = payload.raw_at + payload.raw_size
    if end != len(image.data):
        problems.append(f"the file is {len(image.data)} bytes, but the payload's section ends at {end}: "
                        "nothing may follow the payload, so that a file cut short loses payload bytes, "
                        "which the installer's check finds")
    if payload.vsize != payload.raw_size or payload.raw_size % FILE_ALIGNMENT:
        problems.append(f"the payload's section holds {payload.vsize} bytes in {payload.raw_size} of the file: "
                        f"it must end on the file alignment ({FILE_ALIGNMENT}) with the end mark, so that no "
                        "byte of it is left to the loader to invent (cmake/Payload.cmake writes the mark)")
    elif not image.data.endswith(END_MARK):
        problems.append(f"the file does not end with the payload's end mark {END_MARK!r} "
                        f"(it ends with {bytes(image.data[-len(END_MARK):])!r}): a file cut short would not be "
                        "found by construction (cmake/Payload.cmake writes the mark)")
    return problems


def end_mark_problems(image, payload_bytes):
    """The bytes after the payload's files: the filler, then the end mark, up
    to the section's end; [] when they are."""
    payload = image.section(PAYLOAD)
    if not payload:
        return []
    tail = bytes(image.data[payload.raw_at + payload_bytes:payload.raw_at + payload.vsize])
    if len(tail) < len(END_MARK) or tail != bytes([FILLER]) * (len(tail) - len(END_MARK)) + END_MARK:
        return [f"the {len(tail)} bytes after the payload's files are not the filler {FILLER:#x} and the end "
                f"mark {END_MARK!r}: link the payload's object as cmake/Payload.cmake writes it"]
    return []


def place_payload(path):
    """Moves the payload's raw data of the image at path to the next page
    boundary, lengthening the section before it; [] or the problems."""
    image = pe.Image(path)
    problems = layout_problems(image, aligned=False)
    if image.symbol_table or image.directories[4] != (0, 0):
        problems.append("the image has a symbol table or a certificate, which moving the payload would make "
                        "wrong: place the payload before they are added (link with -s, sign afterwards)")
    if problems:
        return problems
    payload = image.section(PAYLOAD)
    padding = -payload.raw_at % PAGE
    if not padding:
        return []
    before = max((s for s in image.sections if s.raw_size and s != payload), key=lambda s: s.raw_at)
    if before.raw_at + before.raw_size != payload.raw_at:
        return [f"{before.name} does not end where the payload starts: the linker laid the file out in an "
                "unexpected way; see tools/image-size --sections"]
    data = bytearray(image.data)
    table = image.section_table
    struct.pack_into("<I", data, table + 40 * image.sections.index(before) + 16, before.raw_size + padding)
    struct.pack_into("<I", data, table + 40 * image.sections.index(payload) + 20, payload.raw_at + padding)
    struct.pack_into("<I", data, image.optional_header + 8, image.initialized_data + padding)
    data[payload.raw_at:payload.raw_at] = bytes(padding)
    if image.checksum:  # the linker's, of the file as it was
        field = image.optional_header + 64
        struct.pack_into("<I", data, field, pe.checksum(data, field))
    temporary = path + ".placing"
    with open(temporary, "wb") as f:
        f.write(data)
    os.chmod(temporary, os.stat(path).st_mode)
    os.replace(temporary, path)
    return []


def payload_files(folder):
    return [os.path.join(folder, name) for name, *_ in MANIFEST]


def without_payload(image, folder):
    """(bytes of the payload files, bytes of the file without them, problems):
    the payload's section must start with exactly those files' bytes, back to
    back, or the figure would not mean what it says."""
    files = payload_files(folder)
    payload_bytes = sum(os.path.getsize(f) for f in files)
    section = image.section(PAYLOAD)
    problems = []
    at = section.raw_at if section else len(image.data)
    for path in files if section else []:
        with open(path, "rb") as f:
            while chunk := f.read(1 << 20):
                if image.data[at:at + len(chunk)] != chunk:
                    return payload_bytes, len(image.data) - payload_bytes, [
                        f"the payload section does not hold {path} at file offset {at:#x}: "
                        "give the payload folder the image was built from (--payload)"]
                at += len(chunk)
    return payload_bytes, len(image.data) - payload_bytes, problems


def print_layout(image, payload_bytes=None):
    """Every byte of the file, in file order: headers, each section's content
    and the padding after it, and the room left before the payload's page.
    Given the bytes of the payload's files, the payload's section is shown as
    those and its end mark (the filler and the mark), which is the image's own."""
    total = len(image.data)
    with_bytes = sorted((s for s in image.sections if s.raw_size), key=lambda s: s.raw_at)
    rows = [("headers", 0, image.headers_end, (with_bytes[0].raw_at if with_bytes else total))]
    for i, s in enumerate(with_bytes):
        end = with_bytes[i + 1].raw_at if i + 1 < len(with_bytes) else total
        content = min(s.vsize, s.raw_size)
        if s.name == PAYLOAD and payload_bytes is not None and payload_bytes <= content:
            rows.append((PAYLOAD, s.raw_at, payload_bytes, payload_bytes))
            rows.append(("end mark", s.raw_at + payload_bytes, content - payload_bytes, end - s.raw_at - payload_bytes))
            continue
        rows.append((s.name, s.raw_at, content, end - s.raw_at))
    print(f"{'part':<10} {'file offset':>11} {'content':>9} {'in the file':>12} {'padding':>8}")
    for name, at, content, span in rows:
        print(f"{name:<10} {at:>#11x} {content:>9} {span:>12} {span - content:>8}")
    print(f"{'total':<10} {'':>11} {'':>9} {total:>12}")
    payload = image.section(PAYLOAD)
    before = [i for i, row in enumerate(rows) if row[0] == PAYLOAD]
    if payload and before and before[0] > 1 and before[0] >= len(rows) - 2:
        name, at, content, span = rows[before[0] - 1]
        room = span - content
        print(f"room: {room} bytes from the end of {name} to the payload's page at {payload.raw_at:#x}; "
              f"past them the payload moves a page ({PAGE} bytes) further")


def size_problems(image, stub):
    """The limits, each with what to do when it is passed; [] when neither is."""
    carried, own = uninstaller_bytes(image), installer_bytes(image, stub)
    problems = []
    if own > LIMIT:
        problems.append(f"the installer is {own} bytes without its payload, the uninstaller it carries and the "
                        f"padding to the payload's page, {own - LIMIT} over the limit of {LIMIT}: make the code or "
                        "data smaller, or raise LIMIT in tools/image_layout.py and say why in docs/size.md")
    if carried > UNINSTALLER_LIMIT:
        problems.append(f"the uninstaller takes {carried} bytes of the image, {carried - UNINSTALLER_LIMIT} over its "
                        f"limit of {UNINSTALLER_LIMIT}: make it smaller, or raise UNINSTALLER_LIMIT in "
                        "tools/image_layout.py and say why in docs/size.md")
    return problems


def size_parts(image, stub):
    """The size without the payload, by part, with the limits."""
    return (f"{installer_bytes(image, stub)} the installer's, its end mark included (limit {LIMIT}), "
            f"{uninstaller_bytes(image)} the uninstaller's that it carries (limit {UNINSTALLER_LIMIT}), "
            f"{page_padding(image)} of padding to the payload's page")


def main():
    parser = argparse.ArgumentParser(description="Puts the image's payload on a page boundary and checks the layout.")
    parser.add_argument("image")
    parser.add_argument("--payload", required=True, help="the folder of the fourteen payload files the image holds")
    args = parser.parse_args()

    problems = place_payload(args.image)
    image = pe.Image(args.image)
    payload_bytes, stub, found = without_payload(image, args.payload)
    print_layout(image, payload_bytes)
    problems += layout_problems(image)
    problems += found or end_mark_problems(image, payload_bytes)
    problems += size_problems(image, stub)
    print(f"{args.image}: {stub} bytes without the payload ({payload_bytes} bytes of payload files): "
          + size_parts(image, stub))
    for problem in problems:
        print("image_layout: error:", problem, file=sys.stderr)
    if problems:
        os.remove(args.image)
        print(f"image_layout: removed {args.image}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
