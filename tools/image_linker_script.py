#!/usr/bin/env python3
"""Writes the Windows image's linker script: the toolchain's own default
script (as `ld --verbose` prints it), with these changes. The import tables
(.idata$2 to .idata$7) move from a section of their own to the end of .rdata,
which stays read-only; other toolchains lay imports out the same way, and the
loader makes the import address table writable while it binds it. .rdata
itself then goes to the end of .text. Each section fewer saves the file
alignment's padding of one section. The payload's section (.payload) comes
right after .text, at a page-aligned file offset,
and the resources and base relocations go before or after it, whichever
costs fewest bytes (see below).

Everything else, and the order of the tables within the import data, stays as
the toolchain has it. A default script that does not have the shape expected
here stops the build rather than giving an image of another layout.

Usage: image_linker_script.py <ld> <output script> [--probe | --sizes-from <probe image>]
"""
import os
import re
import subprocess
import sys

ld, output = sys.argv[1:3]
probe_only = sys.argv[3:4] == ["--probe"]
probe_image = sys.argv[4] if sys.argv[3:4] == ["--sizes-from"] else None
verbose = subprocess.run([ld, "--verbose"], check=True, capture_output=True, text=True).stdout

rule = re.compile(r"^={20,}\s*$", re.M)
parts = rule.split(verbose)
if len(parts) != 3:
    sys.exit(f"{ld} --verbose: no default linker script between two rules of '='")
script = parts[1].strip("\n") + "\n"


def block(name):
    """The output section statement of name: (start, end, header, body)."""
    found = re.search(r"^  " + re.escape(name) + r" BLOCK\(__section_alignment__\) :\n  \{\n(.*?)^  \}\n",
                      script, re.M | re.S)
    if not found:
        sys.exit(f"{ld}: the default linker script has no {name} section in the expected form")
    return found


idata = block(".idata")
imports = idata.group(1)
for table in ("2", "3", "4", "5", "6", "7"):
    if imports.count(f"(.idata${table})") != 1:
        sys.exit(f"{ld}: the default .idata section does not place .idata${table}")
script = script[:idata.start()] + script[idata.end():]

# Without an .idata section the linker takes the import directory from
# symbols of these names: the descriptors (.idata$2 up to the lookup tables in
# .idata$4) and the address table (.idata$5 up to the names in .idata$6).
# Every descriptor has its lookup table, a copy of its address table that the
# loader and other tools read the names from while the address table is bound. It
# writes their values into the directory as they are, so they are given as
# addresses relative to the image base. (tests/image/check_image.py reads the
# imports back through the directory: a linker that took them otherwise would
# fail it.)
for table in ("2", "4", "5", "6"):
    line = re.search(r"^.*\(\.idata\$" + table + r"\)\)?\n", imports, re.M)
    imports = (imports[:line.start()] + f'    ".idata${table}" = ABSOLUTE(.) - __image_base__;\n' +
               imports[line.start():])

# Into .rdata after its own data, before the list of run-time pseudo
# relocations, which the default script keeps at the very end of .rdata.
rdata = block(".rdata")
body = rdata.group(1)
tail = body.find("    . = ALIGN(4);\n    __rt_psrelocs_start = .;\n")
if tail < 0:
    sys.exit(f"{ld}: the default .rdata section does not end with the pseudo-relocation list")
body = body[:tail] + "    . = ALIGN(8);\n" + imports + body[tail:]
script = script[:rdata.start()] + script[rdata.end():]

# And the whole of .rdata goes to the end of .text: both are read-only and
# loaded alike, and one section fewer saves the padding that rounds the code
# up to the file alignment (on average 256 bytes). The data is then
# executable as well as readable, as in the images of many other toolchains;
# nothing in it is ever written (the loader makes the import address table
# writable while it binds it). The relocations of the data are unchanged: they
# are those of .text now, which lies before .reloc.
# The lists of static constructors and destructors in .text (32 bytes of
# markers) go too: the image has none, and no C runtime start-up that would
# run them. An object that brought one anyway stops the link (ASSERT) rather
# than have its constructor silently not run.
lists = re.search(r"^\s*___CTOR_LIST__ = \.;\n.*?\n(\s*KEEP \(\*\(SORT_NONE\(\.fini\)\)\))", script, re.M | re.S)
if not lists:
    sys.exit(f"{ld}: the default .text section has no constructor lists in the expected form")
script = (script[:lists.start()] + "\n    __image_constructors = .;\n"
          "    KEEP (*(.ctors)) KEEP (*(.ctor)) KEEP (*(SORT_BY_NAME(.ctors.*)))\n"
          "    KEEP (*(.dtors)) KEEP (*(.dtor)) KEEP (*(SORT_BY_NAME(.dtors.*)))\n"
          '    ASSERT(. == __image_constructors, "static constructors or destructors in the image: nothing runs them");\n'
          + lists.group(1) + script[lists.end():])
text = re.search(r"^  \.text [^\n]*:\n  \{\n(.*?)^  \}\n", script, re.M | re.S)
if not text:
    sys.exit(f"{ld}: the default linker script has no .text section in the expected form")

# The payload follows .text in a section of its own that starts at a file
# offset on a page boundary (4 KiB), as its address does: only then can a
# loader map the section from the file (Wine's does with mmap, which takes
# page-aligned offsets only) instead of reading it into private memory, where
# it would cost as much memory as the payload is large. The linker places each
# section's bytes at the end of the previous ones, rounded up to the file
# alignment, so the last section before the payload's is padded with zeros up
# to that boundary.
#
# That padding is the price of the mapping, and where the small sections go
# decides it: the bytes before the payload fill whole pages, those after it
# only 512-byte blocks. So the resources (.rsrc) and the base relocations
# (.reloc) go before the payload when they fit into the padding, and after it
# otherwise. Which of the four orders is smallest depends on the sizes of
# code and data, so a probe link comes first (--probe: the same image with
# the payload unaligned right after .text) and this script then reads the
# sizes from it (--sizes-from). .reloc must stay behind every section that
# has base relocations (the linker leaves out those of sections after it);
# .rsrc and .payload have none.
def move_before_payload(script, names):
    for name in names:
        found = re.search(r"^  " + re.escape(name) + r" BLOCK\(__section_alignment__\)[^\n]*\n  \{\n.*?^  \}\n",
                          script, re.M | re.S)
        if not found:
            sys.exit(f"{ld}: the default linker script has no {name} section in the expected form")
        block_text = found.group(0)
        script = script[:found.start()] + script[found.end():]
        at = script.index("  .payload BLOCK(__section_alignment__)")
        script = script[:at] + block_text + script[at:]
    return script


def raw_size(image, name):
    section = image.section(name)
    return section[3] if section else 0


before = []
moved_bytes = 0
if probe_image:
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import pe  # noqa: E402

    measured = pe.Image(probe_image)
    start = measured.section(".payload")[4]  # headers, code and data
    small = {name: raw_size(measured, name) for name in (".rsrc", ".reloc")}

    def cost(first):
        """The file's bytes outside the payload's 512-byte blocks."""
        ahead = start + sum(small[n] for n in first)
        return -(-ahead // 0x1000) * 0x1000 + sum(small[n] for n in small if n not in first)

    orders = [[], [".reloc"], [".rsrc"], [".rsrc", ".reloc"]]
    before = min(orders, key=cost)  # the first of equals: fewest moves
    moved_bytes = sum(small[n] for n in before)

if probe_only:
    pad = ""
else:
    pad = ("    . = . + ((0x1000 - ((ALIGN(SIZEOF_HEADERS, __file_alignment__)"
           f" + {moved_bytes} + .) % 0x1000)) % 0x1000);\n")
payload = ("  .payload BLOCK(__section_alignment__) (READONLY) :\n  {\n"
           "    KEEP (*(.payload))\n  }\n")
script = script[:text.end(1)] + body + pad + "  }\n" + payload + script[text.end():]
script = move_before_payload(script, before)

with open(output, "w") as f:
    f.write("/* Generated by tools/image_linker_script.py from the default script of\n"
            f"   {ld}: do not edit. */\n")
    f.write(script)
