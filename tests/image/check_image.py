#!/usr/bin/env python3
"""Reads the built Windows image back and checks what it must be: PE32+ for
x86-64, a GUI program for subsystem 5.2 whose entry point is the installation
sequence itself, terminal-server aware and relocatable; its payload the last
section, on a page, and the file ending with it; the uninstaller it carries
in a section of its own, read-only data without relocations, equal to the
built uninstaller byte for byte; unwind data for its code; importing only
the system libraries it may, through ordinary import tables; and carrying
exactly its manifest and one 24 x 24, 32-bit icon.

Usage: check_image.py <image.exe> <link map> <resources folder> <llvm-readobj> <objdump> <uninstaller.exe>
"""
import os
import re
import struct
import subprocess
import sys

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import pe  # noqa: E402
from image_layout import END_MARK  # noqa: E402

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


image_path, map_path, resources = sys.argv[1:4]
llvm_readobj, objdump, uninstaller_path = sys.argv[4:7]
image = pe.Image(image_path)

check(image.magic == 0x20B, f"optional header magic {image.magic:#x}, expected PE32+ 0x20b")
check(image.machine == 0x8664, f"machine {image.machine:#x}, expected x86-64 0x8664")
check(image.subsystem == 2, f"subsystem {image.subsystem}, expected Windows GUI (2)")
check(image.subsystem_version == (5, 2), f"subsystem version {image.subsystem_version}, expected 5.2")
# Terminal-server aware (no shadowing of the registry and INI files for older
# programs on a terminal server), relocatable (ASLR, with high-entropy addresses) and with data
# not executable (DEP).
for bit, name in ((0x8000, "TERMINAL_SERVER_AWARE"), (0x0040, "DYNAMIC_BASE"), (0x0020, "HIGH_ENTROPY_VA"),
                  (0x0100, "NX_COMPAT")):
    check(image.dll_characteristics & bit, f"DLL characteristics {image.dll_characteristics:#06x} lack {name}")
check(image.timestamp == 0, f"time stamp {image.timestamp:#x}: the image is not reproducible")

# The entry point is InstallerEntry, by the linker's own map: no C runtime
# start-up code comes before the installation sequence.
with open(map_path) as f:
    link_map = f.read()
found = re.search(r"^\s+0x([0-9a-f]+)\s+InstallerEntry\s*$", link_map, re.M)
check(found is not None, "InstallerEntry not in the link map")
if found:
    check(int(found.group(1), 16) == image.image_base + image.entry_rva,
          f"entry point {image.image_base + image.entry_rva:#x} is not InstallerEntry at {found.group(1)}")
for startup in ("mainCRTStartup", "WinMainCRTStartup", "__tmainCRTStartup", "_CRT_INIT"):
    check(re.search(r"\b" + startup + r"\b", link_map) is None, f"{startup} is linked into the image")

# The payload's section starts on a page boundary both in memory and in the
# file, so that a loader can map it from the file rather than copy it. It is
# the last section, in the table, in memory and in the file, and the file ends
# where its raw data ends, with the payload's end mark, which fills the
# section up to its file alignment: a file cut short by any number of bytes
# loses bytes of the mark, which the installer checks first, and no byte of
# the section is left to the loader to invent.
payload = image.section(".payload")
check(payload is not None, "no .payload section")
if payload:
    check(payload.va % 4096 == 0 and payload.raw_at % 4096 == 0,
          f"the payload section is at address {payload.va:#x}, file offset {payload.raw_at:#x}: "
          "not both on a 4 KiB page")
    check(image.sections[-1] == payload, f"the last section is {image.sections[-1].name}, not .payload")
    for other in image.sections:
        if other != payload:
            check(other.va + other.vsize <= payload.va, f"{other.name} lies after the payload in memory")
            check(not other.raw_size or other.raw_at + other.raw_size <= payload.raw_at,
                  f"the raw data of {other.name} ends after the payload's starts")
    check(payload.raw_at + payload.raw_size == len(image.data),
          f"the file is {len(image.data)} bytes, the payload's raw data ends at "
          f"{payload.raw_at + payload.raw_size}: the file must end with it")
    check(payload.raw_size == payload.vsize and payload.raw_size % 512 == 0,
          f"the payload's section holds {payload.vsize} bytes in {payload.raw_size} of the file: "
          "it must fill its raw data, a multiple of 512 bytes")
    check(image.data.endswith(END_MARK),
          f"the file ends with {bytes(image.data[-len(END_MARK):])!r}, not the end mark {END_MARK!r}")
    check(image.checksum == pefile.PE(image_path, fast_load=True).generate_checksum(),
          f"the image's checksum {image.checksum:#x} is not that of the file")

# The uninstaller that the installer writes as Uninstall.exe: in its own
# section, before the resources and the payload, read-only initialised data
# (neither code nor writable), exactly the bytes between UninstallerImage and
# UninstallerImageEnd, which are those of the built uninstaller, and nothing
# else in the section.
SCN_CODE, SCN_INITIALISED, SCN_EXECUTE, SCN_READ, SCN_WRITE = 0x20, 0x40, 0x20000000, 0x40000000, 0x80000000
with open(uninstaller_path, "rb") as f:
    uninstaller = f.read()
carried = image.section(".uninst")
check(carried is not None, "no .uninst section: the installer carries no uninstaller")
if carried:
    flags = next(s.Characteristics for s in pefile.PE(image_path, fast_load=True).sections
                 if s.Name.rstrip(b"\0") == b".uninst")
    check(flags & (SCN_INITIALISED | SCN_READ) == SCN_INITIALISED | SCN_READ
          and not flags & (SCN_CODE | SCN_EXECUTE | SCN_WRITE),
          f"the .uninst section's characteristics are {flags:#010x}: expected read-only initialised data")
    check(carried.vsize == len(uninstaller) and carried.raw_size >= len(uninstaller),
          f"the .uninst section holds {carried.vsize} bytes in {carried.raw_size} of the file, the uninstaller "
          f"is {len(uninstaller)} bytes")
    check(image.data[carried.raw_at:carried.raw_at + len(uninstaller)] == uninstaller,
          f"the bytes of .uninst are not those of {uninstaller_path}")
    marks = {name: int(at, 16) - image.image_base for at, name in re.findall(
        r"^\s+0x([0-9a-f]+)\s+(UninstallerImage|UninstallerImageEnd)\s*$", link_map, re.M)}
    check(marks.get("UninstallerImage") == carried.va
          and marks.get("UninstallerImageEnd") == carried.va + len(uninstaller),
          f"UninstallerImage and UninstallerImageEnd are at {marks} in the link map, expected {carried.va:#x} "
          f"and {carried.va + len(uninstaller):#x}: the installer would not write the uninstaller's bytes")
    for name in (".rsrc", ".payload"):
        other = image.section(name)
        check(other is not None and carried.va < other.va and carried.raw_at < other.raw_at,
              f"the .uninst section is not before {name}")

# Base relocations (ASLR): the image has some, and each block is for a page of
# a section before .reloc (the linker leaves out those of sections after it),
# none for the uninstaller's bytes, which are data to write, not to move.
reloc = image.section(".reloc")
blocks = image.base_relocation_pages()
check(reloc is not None and blocks, "no base relocations: the image cannot be moved (ASLR)")
for page in blocks:
    owner = next((s for s in image.sections if s.va <= page < s.va + max(s.vsize, 1)), None)
    check(owner is not None and reloc is not None and owner.va < reloc.va,
          f"base relocations for page {page:#x}, which is not in a section before .reloc")
    check(owner is None or owner.name != ".uninst", f"base relocations for page {page:#x}, in .uninst")

# Unwind data: the x64 ABI asks for a RUNTIME_FUNCTION entry for every
# function that calls another or moves the stack pointer; without one, Windows
# Error Reporting, crash dumps and debuggers cannot walk the stack through it.
# The code's ranges come from the link map (the input sections of code in
# .text); every instruction in them that calls, pushes or changes rsp must lie
# in an entry's range. The entries must be sorted, apart, in the code, and
# each must name unwind information of version 1.
functions = image.runtime_functions()
check(functions, "no unwind data (.pdata): the exception directory is empty")
text = image.section(".text")
previous_end = 0
for begin, end, unwind in functions:
    where = f"unwind entry {begin:#x}-{end:#x}"
    check(previous_end <= begin < end, f"{where} is not after the entry before it, or empty")
    check(text and text[2] <= begin and end <= text[2] + text[1], f"{where} is outside .text")
    check(unwind and image.data[image.offset(unwind & ~1)] & 7 == 1,
          f"{where}: its unwind information at {unwind:#x} is not of version 1")
    previous_end = end
code_ranges = [(int(a, 16), int(a, 16) + int(n, 16)) for a, n in re.findall(
    r"^ \.text\S*\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) ", link_map[link_map.find("\n.text "):], re.M)
    if int(n, 16) and int(a, 16) >= image.image_base]
check(code_ranges, "no code in .text by the link map")
moves_stack = re.compile(r"^\s*([0-9a-f]+):\s+(?:[0-9a-f]{2} )+\s*(call|push\w*|(?:sub|add|lea|and|mov)\w*\s+\S+,%rsp$)", re.M)
uncovered = []
for low, high in code_ranges:
    listing = subprocess.run([objdump, "-d", f"--start-address={low:#x}", f"--stop-address={high:#x}", image_path],
                             capture_output=True, text=True)
    check(listing.returncode == 0, f"{objdump} -d failed: {listing.stderr.strip()}")
    found = [(int(a, 16), what.split()[0]) for a, what in moves_stack.findall(listing.stdout)]
    check(found or low == high, f"no call or stack adjustment in the code at {low:#x}-{high:#x}: the disassembly was not read")
    for address, what in found:
        rva = address - image.image_base
        if not any(begin <= rva < end for begin, end, _ in functions):
            uncovered.append(f"{what} at {address:#x}")
check(not uncovered, f"{len(uncovered)} calls or stack adjustments outside every unwind entry: {uncovered[:8]}")

allowed = {"KERNEL32.DLL", "USER32.DLL", "SHELL32.DLL", "OLE32.DLL", "COMCTL32.DLL", "ADVAPI32.DLL"}
imports = image.imports()
# Every import descriptor has its lookup table, and the names read through it
# are those of its address table: the loader, debuggers and other tools read
# the names from the lookup table (the address table is overwritten as the
# loader binds it). Read three ways: by our reader, by pefile and by
# llvm-readobj.
descriptors = image.import_descriptors()
check(descriptors, "no import descriptors")
for dll, lookup, address, by_lookup, by_address in descriptors:
    check(lookup != 0, f"the import descriptor of {dll} has no lookup table")
    check(by_lookup == by_address and by_lookup,
          f"{dll}: the lookup table names {by_lookup}, the address table {by_address}")
expected = {dll.upper(): by_address for dll, _, _, _, by_address in descriptors}

with_pefile = pefile.PE(image_path, fast_load=True)
with_pefile.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
read = {}
for entry in getattr(with_pefile, "DIRECTORY_ENTRY_IMPORT", []):
    check(entry.struct.OriginalFirstThunk != 0, f"pefile: {entry.dll.decode()} has no lookup table")
    read[entry.dll.decode().upper()] = [i.name.decode() if i.name else f"#{i.ordinal}" for i in entry.imports]
check(read == expected, f"pefile reads the imports as {read}, expected {expected}")

readobj = subprocess.run([llvm_readobj, "--coff-imports", image_path], capture_output=True, text=True)
check(readobj.returncode == 0, f"llvm-readobj --coff-imports failed: {readobj.stderr.strip()}")
read = {}
for block in re.findall(r"^Import \{\n(.*?)^\}", readobj.stdout, re.M | re.S):
    fields = dict(re.findall(r"^\s+(Name|ImportLookupTableRVA): (\S+)", block, re.M))
    check(int(fields.get("ImportLookupTableRVA", "0"), 16) != 0,
          f"llvm-readobj: {fields.get('Name')} has no lookup table")
    read[fields.get("Name", "").upper()] = re.findall(r"^\s+Symbol: (\S+) \(\d+\)$", block, re.M)
check(read == expected, f"llvm-readobj reads the imports as {read}, expected {expected}")

for dll in imports:
    check(dll.upper() in allowed, f"imports {dll}, which is not one of {sorted(allowed)}")
check("KERNEL32.dll" in imports or "KERNEL32.DLL" in {d.upper() for d in imports}, "no KERNEL32 import")
check("MessageBoxW" in imports.get("USER32.dll", []), "MessageBoxW is not imported from USER32")

leaves = image.resources()
kinds = sorted((r[0], r[1], r[2]) for r in leaves)
check(kinds == [(3, 1, 1033), (14, 1, 1033), (24, 1, 1033)],
      f"resources {kinds}, expected icon 3/1, icon group 14/1 and manifest 24/1, all language 1033")
by_type = {r[0]: r[3] for r in leaves}

with open(os.path.join(resources, "manifest.xml"), "rb") as f:
    check(by_type.get(24) == f.read(), "the manifest resource differs from resources/manifest.xml")
manifest = by_type.get(24, b"").decode("utf-8", "replace")
for text in ('manifestVersion="1.0"', 'version="1.0.0.0"', 'processorArchitecture="amd64"',
             'name="CompanyName.ProductName.YourApp"', 'name="Microsoft.Windows.Common-Controls"',
             'version="6.0.0.0"', 'publicKeyToken="6595b64144ccf1df"', 'language="*"', "<description></description>"):
    check(text in manifest, f"manifest lacks {text}")
for absent in ("trustInfo", "compatibility", "dpiAware", "dpiAwareness"):
    check(absent not in manifest, f"manifest has {absent}")
check(manifest.count("<dependentAssembly>") == 1, "the manifest declares other than one dependency")

group = by_type.get(14, b"")
if len(group) >= 6:
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    check(kind == 1 and count == 1, f"icon group of type {kind} with {count} entries, expected one icon")
    if count >= 1 and len(group) >= 20:
        w, h, colours, _, planes, bits, size, ident = struct.unpack_from("<BBBBHHIH", group, 6)
        check((w, h, planes, bits) == (24, 24, 1, 32), f"icon {w}x{h}, {planes} plane(s), {bits} bits")
        check(size == 2440 and size == len(by_type.get(3, b"")), f"icon of {size} bytes, expected 2440")
        check(ident == 1, f"icon group names icon {ident}, expected 1")
else:
    failures.append("no icon group")

for message in failures:
    print("FAIL:", message)
print(f"{image_path}: {'ok' if not failures else str(len(failures)) + ' problem(s)'}")
sys.exit(1 if failures else 0)
