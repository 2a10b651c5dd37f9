#!/usr/bin/env python3
"""Reads the built uninstaller back and checks what Windows and Apps & features
see of it: PE32+ for x86-64, a GUI program for subsystem 6.0 whose entry point
is the removal itself, relocatable and with data not executable; a manifest
that asks for no elevation, names the Windows versions it knows, is DPI aware
and takes the common controls 6; a version resource with the project's
version and the product's names; the product's icon; imports from system
libraries alone and none from a C runtime; and the installer carrying it byte
for byte.

Usage: check_uninstaller.py <uninstaller.exe> <link map> <installer.exe> <llvm-readobj>
"""
import os
import re
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import pefile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import pe  # noqa: E402

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


uninstaller_path, map_path, installer_path, llvm_readobj = sys.argv[1:5]
image = pe.Image(uninstaller_path)

# What the project says the uninstaller is: its version (CMakeLists.txt) and
# the publisher's name (installer/product.h, which the version resource uses).
with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
    version = re.search(r"project\(Brevmark VERSION (\d+)\.(\d+)\.(\d+)", f.read())
with open(os.path.join(ROOT, "installer", "product.h")) as f:
    publisher = re.search(r'^#define PRODUCT_PUBLISHER "([^"]*)"', f.read(), re.M)
if not version or not publisher:
    sys.exit("check_uninstaller: the project's version or publisher not found in CMakeLists.txt, installer/product.h")
numbers = tuple(int(n) for n in version.groups())
version_text = ".".join(version.groups())
PRODUCT = "Brevmark for Maxwell Render"

# ---- the headers
check(image.magic == 0x20B, f"optional header magic {image.magic:#x}, expected PE32+ 0x20b")
check(image.machine == 0x8664, f"machine {image.machine:#x}, expected x86-64 0x8664")
check(image.subsystem == 2, f"subsystem {image.subsystem}, expected Windows GUI (2)")
# RegDeleteTreeW came with Vista: the header says so.
check(image.subsystem_version == (6, 0), f"subsystem version {image.subsystem_version}, expected 6.0")
for bit, name in ((0x8000, "TERMINAL_SERVER_AWARE"), (0x0040, "DYNAMIC_BASE"), (0x0020, "HIGH_ENTROPY_VA"),
                  (0x0100, "NX_COMPAT")):
    check(image.dll_characteristics & bit, f"DLL characteristics {image.dll_characteristics:#06x} lack {name}")
# Relocatable: the relocations are not stripped, and every address of the
# image held in its data (8-byte aligned) lies on a page that has base
# relocations. With the small code model the code reaches its data relative
# to itself, so an uninstaller without any such address needs none.
check(not image.characteristics & 0x0001, "the relocations are stripped: the uninstaller cannot be moved (ASLR)")
pages = set(image.base_relocation_pages())
for section in image.sections:
    if section.name in (".text", ".rsrc") or not section.raw_size:
        continue
    data = image.data[section.raw_at:section.raw_at + min(section.vsize, section.raw_size)]
    for at in range(0, len(data) - 7, 8):
        value = struct.unpack_from("<Q", data, at)[0]
        if image.image_base <= value < image.image_base + image.size_of_image:
            check((section.va + at) & ~0xFFF in pages,
                  f"the address {value:#x} at {section.va + at:#x} in {section.name} has no base relocation")
check(image.timestamp == 0, f"time stamp {image.timestamp:#x}: the uninstaller is not reproducible")

# The entry point is UninstallerEntry, by the linker's map: no C runtime
# start-up code runs before the removal.
with open(map_path) as f:
    link_map = f.read()
found = re.search(r"^\s+0x([0-9a-f]+)\s+UninstallerEntry\s*$", link_map, re.M)
check(found is not None, "UninstallerEntry not in the link map")
if found:
    check(int(found.group(1), 16) == image.image_base + image.entry_rva,
          f"entry point {image.image_base + image.entry_rva:#x} is not UninstallerEntry at {found.group(1)}")
for startup in ("mainCRTStartup", "WinMainCRTStartup", "__tmainCRTStartup", "_CRT_INIT"):
    check(re.search(r"\b" + startup + r"\b", link_map) is None, f"{startup} is linked into the uninstaller")

# ---- the resources: exactly a manifest, a version resource and an icon
# with its group, each id 1 in English (United States)
leaves = image.resources()
by_type = {}
for kind, ident, language, data in leaves:
    check(language == 1033, f"resource {kind}/{ident} in language {language}, expected 1033")
    by_type.setdefault(kind, {})[ident] = data
for kind, what in ((24, "manifest"), (16, "version resource"), (14, "icon group")):
    check(1 in by_type.get(kind, {}), f"no {what} (resource type {kind}, id 1)")

# The manifest: read as XML, by namespace, so that a comment or another
# element that merely mentions a name does not count.
ASM_V1, ASM_V3 = "urn:schemas-microsoft-com:asm.v1", "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005, SETTINGS_2016 = ("http://schemas.microsoft.com/SMI/2005/WindowsSettings",
                                "http://schemas.microsoft.com/SMI/2016/WindowsSettings")
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10",
}
try:
    manifest = ElementTree.fromstring(by_type.get(24, {}).get(1, b""))
except ElementTree.ParseError as error:
    manifest = None
    failures.append(f"the manifest is not well-formed XML: {error}")
if manifest is not None:
    check(manifest.tag == f"{{{ASM_V1}}}assembly" and manifest.get("manifestVersion") == "1.0",
          f"the manifest's root is {manifest.tag} {manifest.attrib}, expected an assembly of manifestVersion 1.0")
    identity = manifest.find(f"{{{ASM_V1}}}assemblyIdentity")
    check(identity is not None and identity.get("version") == version_text + ".0"
          and identity.get("processorArchitecture") == "amd64",
          f"the manifest's identity is {identity.attrib if identity is not None else None}, expected version "
          f"{version_text}.0 for amd64")
    levels = [e.attrib for e in manifest.iter(f"{{{ASM_V3}}}requestedExecutionLevel")]
    check(levels == [{"level": "asInvoker", "uiAccess": "false"}],
          f"requested execution levels {levels}, expected one asInvoker without uiAccess")
    supported = [e.get("Id") for e in manifest.iter(f"{{{COMPATIBILITY}}}supportedOS")]
    check(sorted(supported) == sorted(SUPPORTED_OS),
          f"supported Windows versions {[SUPPORTED_OS.get(s, s) for s in supported]}, expected "
          f"{list(SUPPORTED_OS.values())}")
    aware = [(e.text or "").strip() for e in manifest.iter(f"{{{SETTINGS_2005}}}dpiAware")]
    awareness = [(e.text or "").strip() for e in manifest.iter(f"{{{SETTINGS_2016}}}dpiAwareness")]
    check(aware == ["true/pm"], f"dpiAware {aware}, expected true/pm")
    check(len(awareness) == 1 and awareness[0].split(",")[0].strip() == "PerMonitorV2",
          f"dpiAwareness {awareness}, expected PerMonitorV2 first")
    dependencies = [e.attrib for e in manifest.findall(f".//{{{ASM_V1}}}dependentAssembly/{{{ASM_V1}}}assemblyIdentity")]
    controls = {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
                "processorArchitecture": "amd64", "publicKeyToken": "6595b64144ccf1df", "language": "*"}
    check(dependencies == [controls], f"the manifest's dependencies are {dependencies}, expected {controls}")

# The version resource, read by pefile: the numbers of its fixed part and the
# texts that Explorer's properties and Apps & features show.
with_pefile = pefile.PE(uninstaller_path)
fixed = getattr(with_pefile, "VS_FIXEDFILEINFO", None)
if fixed:
    fixed = fixed[0]
    expected = ((numbers[0] << 16) | numbers[1], numbers[2] << 16)
    check((fixed.FileVersionMS, fixed.FileVersionLS) == expected,
          f"fixed file version {fixed.FileVersionMS:#x} {fixed.FileVersionLS:#x}, expected {version_text}.0")
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == expected,
          f"fixed product version {fixed.ProductVersionMS:#x} {fixed.ProductVersionLS:#x}, expected {version_text}.0")
    check(fixed.FileType == 1, f"file type {fixed.FileType}, expected an application (1)")
else:
    failures.append("pefile finds no fixed file information in the version resource")
strings = {}
for info in getattr(with_pefile, "FileInfo", []):
    for block in info:
        for table in getattr(block, "StringTable", []):
            check(table.LangID.lower() == b"040904b0", f"version strings for {table.LangID}, expected 040904b0")
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
for key, value in (("FileVersion", version_text), ("ProductVersion", version_text), ("ProductName", PRODUCT),
                   ("CompanyName", publisher.group(1)), ("OriginalFilename", "Uninstall.exe")):
    check(strings.get(key) == value, f"version resource {key} is {strings.get(key)!r}, expected {value!r}")

# The icon group names icons that are there.
group = by_type.get(14, {}).get(1, b"")
if len(group) >= 6:
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    check(kind == 1 and count >= 1 and len(group) >= 6 + 14 * count,
          f"icon group of type {kind} with {count} entries in {len(group)} bytes")
    for i in range(count if len(group) >= 6 + 14 * count else 0):
        size, ident = struct.unpack_from("<IH", group, 6 + 14 * i + 8)
        icon = by_type.get(3, {}).get(ident)
        check(icon is not None and len(icon) == size, f"the icon group names icon {ident} of {size} bytes, "
              f"which is {'missing' if icon is None else f'{len(icon)} bytes'}")

# ---- the imports: from system libraries alone, read three ways (our reader,
# pefile and llvm-readobj), and nothing of a C runtime, whose library a clean
# Windows need not have and which would run start-up code of its own.
SYSTEM = {"KERNEL32.DLL", "USER32.DLL", "SHELL32.DLL", "OLE32.DLL", "COMCTL32.DLL", "ADVAPI32.DLL"}
C_RUNTIME = re.compile(r"^(msvcr.*|msvcp.*|ucrtbase.*|vcruntime.*|api-ms-win-crt-.*|libgcc.*|libstdc\+\+.*|"
                       r"libwinpthread.*)\.dll$", re.I)
C_FUNCTIONS = {"memcpy", "memset", "memmove", "malloc", "free", "calloc", "realloc", "exit", "_exit", "abort",
               "__getmainargs", "__wgetmainargs", "_initterm", "_cexit", "__set_app_type", "_onexit", "atexit"}
imports = {dll.upper(): names for dll, names in image.imports().items()}
check(imports, "no imports")
with_pefile.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
read = {e.dll.decode().upper(): [i.name.decode() if i.name else f"#{i.ordinal}" for i in e.imports]
        for e in getattr(with_pefile, "DIRECTORY_ENTRY_IMPORT", [])}
check(read == imports, f"pefile reads the imports as {read}, our reader as {imports}")
readobj = subprocess.run([llvm_readobj, "--coff-imports", uninstaller_path], capture_output=True, text=True)
check(readobj.returncode == 0, f"llvm-readobj --coff-imports failed: {readobj.stderr.strip()}")
read = {}
for block in re.findall(r"^Import \{\n(.*?)^\}", readobj.stdout, re.M | re.S):
    name = re.search(r"^\s+Name: (\S+)", block, re.M)
    read[name.group(1).upper() if name else ""] = re.findall(r"^\s+Symbol: (\S+) \(\d+\)$", block, re.M)
check(read == imports, f"llvm-readobj reads the imports as {read}, our reader as {imports}")
for dll, names in imports.items():
    check(dll in SYSTEM, f"imports {dll}, which is not one of the system libraries {sorted(SYSTEM)}")
    check(not C_RUNTIME.match(dll), f"imports the C runtime {dll}")
    crt = sorted(C_FUNCTIONS.intersection(names))
    check(not crt, f"imports C runtime functions {crt} from {dll}")
for needed, dll in (("RegDeleteTreeW", "ADVAPI32.DLL"), ("MoveFileExW", "KERNEL32.DLL"), ("MessageBoxW", "USER32.DLL")):
    check(needed in imports.get(dll, []), f"{needed} is not imported from {dll}")

# ---- the copy that the installer carries and writes as Uninstall.exe
with open(uninstaller_path, "rb") as f:
    uninstaller = f.read()
installer = pefile.PE(installer_path, fast_load=True)
carried = [s for s in installer.sections if s.Name.rstrip(b"\0") == b".uninst"]
check(len(carried) == 1, f"{installer_path} has {len(carried)} .uninst sections, expected one")
if len(carried) == 1:
    section = carried[0]
    copy = section.get_data()[:section.Misc_VirtualSize]
    check(copy == uninstaller, f"the installer's .uninst ({len(copy)} bytes) is not {uninstaller_path} "
          f"({len(uninstaller)} bytes) byte for byte")

for message in failures:
    print("FAIL:", message)
print(f"{uninstaller_path}: {'ok' if not failures else str(len(failures)) + ' problem(s)'}")
sys.exit(1 if failures else 0)
