#!/usr/bin/env python3
"""Makes the table of the scenes' members for one payload folder: what the
archiver must leave in \\benchmark for each scene archive, by name and size.
The installer checks it before it deletes an archive and removes it after a
failed unpack; the uninstaller removes it.

The members are read from the archives themselves, with the host's 7-Zip
("7z l -slt", tools/setup installs p7zip-full; located as the payload check
locates it). A folder whose archives cannot be listed (the tests' fixture of
random bytes) names its members in a listing file beside it, named after
it: <folder>.scene_members.tsv (tests/fixtures/payload.scene_members.tsv
for tests/fixtures/payload), one member a line:

  <archive file>  <member name>  <size in bytes>     (one tab between fields)

Lines that begin with # and empty lines are skipped.

The output is a C++ source for the payload's object library, with the table
that payload_manifest.h declares (SceneMemberCounts, SceneMemberSizes,
SceneMemberDestinations) and static_asserts that hold it to the header's
bounds. A member name must be printable ASCII without quotes, backslashes,
slashes or wildcards, and every archive must have at least one member.

Usage: scene_members.py <payload folder> <output .cpp>
Exit status 0 when the table was written, 1 otherwise.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from check_payload import seven_zip  # noqa: E402
from manifest import read_manifest, tab_separated_rows  # noqa: E402

LISTING = ".scene_members.tsv"  # appended to the folder's path
# The header's bounds (cmake/Manifest.cmake): checked here first, for a clear
# message, and again by the compiler.
MEMBER_LIMIT = 64
DESTINATION_LENGTH = 128
NAME = re.compile(r"^[ !#-)+-.0-9;=@-Z\[\]^_`a-z{}~-]+$")  # printable ASCII without " * / : < > ? \ |


class Bad(Exception):
    pass


def listed_members(folder):
    """{archive file: [(name, size)]} from the folder's listing file."""
    members = {}
    path = folder + LISTING
    for number, fields in tab_separated_rows(path):
        if len(fields) != 3 or not fields[2].isdigit():
            raise Bad(f"{path}:{number}: not archive, member and size separated by tabs: {fields!r}")
        members.setdefault(fields[0], []).append((fields[1], int(fields[2])))
    return members


def archive_members(path):
    """[(name, size)] of a 7z archive, by the host's 7-Zip."""
    tool = seven_zip()
    if tool is None:
        raise Bad("no 7z on this machine to list the scene archives (tools/setup installs p7zip-full)")
    result = subprocess.run([tool, "l", "-slt", "-pbrevmark-list", path], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    if result.returncode != 0:
        raise Bad(f"7z l -slt cannot list {path} (exit code {result.returncode})")
    members, block, started = [], {}, False
    for line in result.stdout.splitlines() + [""]:
        if line.startswith("----------"):
            started = True
            continue
        if not started:
            continue
        if not line.strip():
            if block:
                if block.get("Folder") == "+" or block.get("Attributes", "").startswith("D"):
                    raise Bad(f"{path} holds a folder, {block.get('Path')}")
                if "Path" not in block or not block.get("Size", "").isdigit():
                    raise Bad(f"{path}: a member without a path or size in 7-Zip's listing")
                members.append((block["Path"], int(block["Size"])))
            block = {}
            continue
        key, _, value = line.partition(" = ")
        block[key] = value
    return members


def c_text(text):
    return text.replace("\\", "\\\\")


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder, output = os.path.abspath(argv[0]), argv[1]
    archives = [entry for entry in read_manifest() if entry.format == "7z archive"]
    try:
        listed = listed_members(folder) if os.path.exists(folder + LISTING) else None
        counts, sizes, destinations, notes = [], [], [], []
        for entry in archives:
            path = os.path.join(folder, entry.file)
            members = listed.get(entry.file, []) if listed is not None else archive_members(path)
            if not members:
                raise Bad(f"{path} has no members")
            if len(members) > MEMBER_LIMIT:
                raise Bad(f"{path} has {len(members)} members, more than {MEMBER_LIMIT}")
            names = set()
            scene_folder = entry.destination[:entry.destination.rfind("\\") + 1]
            for name, size in members:
                if not NAME.match(name):
                    raise Bad(f"{path}: the member name {name!r} is not printable ASCII without quotes, "
                              "slashes, backslashes or wildcards")
                if name.lower() in names:
                    raise Bad(f"{path}: the member {name} is there twice")
                names.add(name.lower())
                destination = scene_folder + name
                if len(destination) + 1 > DESTINATION_LENGTH:
                    raise Bad(f"{path}: the member's destination {destination} is longer than "
                              f"{DESTINATION_LENGTH - 1} characters")
                sizes.append(size)
                destinations.append(destination)
            counts.append(len(members))
            notes.append(f"// {entry.name} ({entry.file}): {len(members)} members")
    except (Bad, OSError) as error:
        print(f"scene_members: {error}", file=sys.stderr)
        return 1

    source = "(listed by 7-Zip)" if listed is None else f"(from {os.path.basename(folder) + LISTING})"
    text = [f"// Made by tools/scene_members.py from {folder} {source}: do not edit.",
            "#include <stddef.h>", "#include <stdint.h>", "", '#include "payload_manifest.h"', ""]
    text += notes
    text.append(f"static_assert(SceneArchiveCount == {len(archives)}, \"one count per scene archive\");")
    text.append(f"extern const uint32_t SceneMemberCounts[SceneArchiveCount] = {{{', '.join(map(str, counts))}}};")
    text.append("extern const uint64_t SceneMemberSizes[] = {")
    text += [f"    {size}ull,  // {destination}" for size, destination in zip(sizes, destinations)]
    text.append("};")
    text.append("extern const char SceneMemberDestinations[] =")
    text += [f"    \"{c_text(destination)}\\0\"" for destination in destinations[:-1]]
    text.append(f"    \"{c_text(destinations[-1])}\";")
    text.append(f"static_assert(sizeof SceneMemberSizes / sizeof *SceneMemberSizes == {len(sizes)}, "
                "\"one size per member\");")
    for count in counts:
        text.append(f"static_assert({count} <= SceneMemberLimit, \"a scene's members within the bound\");")
    for destination in destinations:
        text.append(f"static_assert(sizeof(\"{c_text(destination)}\") <= MemberDestinationLength, "
                    "\"a member's destination within the bound\");")
    with open(output, "w") as f:
        f.write("\n".join(text) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
