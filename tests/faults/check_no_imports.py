#!/usr/bin/env python3
"""Fails when an object of the fault test image's libraries imports a Win32
call itself (an __imp_ symbol): a call that tests/faults/calls.tsv lacks,
which would reach the system past the shim, unrecorded and never failed.

usage: check_no_imports.py NM LIBRARY...
"""
import subprocess
import sys

# What the libraries may import directly: the C library's memory routines.
ALLOWED = {"memcpy", "memset", "memmove", "memcmp"}


def main():
    nm, libraries = sys.argv[1], sys.argv[2:]
    bypassing = set()
    for library in libraries:
        out = subprocess.run([nm, "-u", library], check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            symbol = line.split()[-1] if line.split() else ""
            if symbol.startswith("__imp_") and symbol[len("__imp_"):] not in ALLOWED:
                bypassing.add(symbol[len("__imp_"):])
    if bypassing:
        print("These Win32 calls are not in tests/faults/calls.tsv and would pass the fault shim by: "
              + ", ".join(sorted(bypassing)), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
