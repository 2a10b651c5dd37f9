"""Reads what the project's tools and tests need from a PE image: headers,
sections, imports and the resource tree. Standard library only."""
import collections
import struct

# One entry of the section table; va and raw_at are the section's address
# (relative to the image base) and its file offset.
Section = collections.namedtuple("Section", "name vsize va raw_size raw_at")


class NotPE(ValueError):
    """The file is not a PE image, or its headers are cut short; reason says
    which."""

    def __init__(self, path, reason):
        super().__init__(f"{path}: {reason}")
        self.reason = reason


class Image:
    """The image at path. head: read only that many bytes from its start,
    enough for the headers and the section table of any ordinary image, when
    only they are wanted (the data then ends there)."""

    def __init__(self, path, head=None):
        with open(path, "rb") as f:
            self.data = f.read() if head is None else f.read(head)
        d = self.data
        if d[:2] != b"MZ":
            raise NotPE(path, "no MZ signature")
        self.pe = struct.unpack_from("<I", d, 0x3C)[0] if len(d) >= 0x40 else 0
        # the signature and the COFF and optional headers up to the subsystem
        if self.pe + 0x60 > len(d) or d[self.pe:self.pe + 4] != b"PE\0\0":
            raise NotPE(path, "no PE signature")
        try:
            self._read_headers()
        except struct.error:
            raise NotPE(path, "headers cut short") from None

    def _read_headers(self):
        d = self.data
        coff = self.pe + 4
        (self.machine, count, self.timestamp, self.symbol_table, _, optsize,
         self.characteristics) = struct.unpack_from("<HHIIIHH", d, coff)
        opt = self.optional_header = coff + 20
        self.magic = struct.unpack_from("<H", d, opt)[0]
        plus = self.magic == 0x20B
        self.entry_rva = struct.unpack_from("<I", d, opt + 16)[0]
        self.image_base = struct.unpack_from("<Q" if plus else "<I", d, opt + (24 if plus else 28))[0]
        self.initialized_data = struct.unpack_from("<I", d, opt + 8)[0]  # SizeOfInitializedData
        self.subsystem_version = struct.unpack_from("<HH", d, opt + 48)
        self.checksum = struct.unpack_from("<I", d, opt + 64)[0]
        self.size_of_image = struct.unpack_from("<I", d, opt + 56)[0]
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", d, opt + 68)
        dirs = self.directories_at = opt + (112 if plus else 96)
        self.directories = [struct.unpack_from("<II", d, dirs + 8 * i) for i in range(16)]
        self.sections = []
        at = self.section_table = opt + optsize
        for i in range(count):
            name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", d, at + 40 * i)
            self.sections.append(Section(name.rstrip(b"\0").decode("latin-1"), vsize, va, rawsize, rawptr))
        self.headers_end = at + 40 * count  # the end of the section table

    def section(self, name):
        for s in self.sections:
            if s[0] == name:
                return s
        return None

    def ends_with_last_section(self):
        """Whether the file ends where the raw data of its sections does."""
        return max(s.raw_at + s.raw_size for s in self.sections) == len(self.data)

    def offset(self, rva):
        for name, vsize, va, rawsize, rawptr in self.sections:
            if va <= rva < va + max(vsize, rawsize):
                return rawptr + rva - va
        raise ValueError(f"rva {rva:#x} in no section")

    def cstring(self, rva):
        o = self.offset(rva)
        return self.data[o:self.data.index(b"\0", o)].decode()

    def import_descriptors(self):
        """[(dll name, lookup table rva, address table rva, names read through
        the lookup table, names read through the address table)], one for
        each import descriptor. A table at rva 0 reads as no names."""
        rva, size = self.directories[1]
        result = []
        if not rva:
            return result
        at = self.offset(rva)
        while True:
            lookup, _, _, name_rva, thunk = struct.unpack_from("<IIIII", self.data, at)
            if not (lookup or name_rva or thunk):
                break
            result.append((self.cstring(name_rva), lookup, thunk, self.thunk_names(lookup),
                           self.thunk_names(thunk)))
            at += 20
        return result

    def thunk_names(self, rva):
        """The names (or "#ordinal") of an unbound table of import thunks."""
        names = []
        if not rva:
            return names
        plus = self.magic == 0x20B
        t = self.offset(rva)
        while True:
            entry = struct.unpack_from("<Q" if plus else "<I", self.data, t)[0]
            if not entry:
                return names
            if entry >> (63 if plus else 31):
                names.append(f"#{entry & 0xFFFF}")
            else:
                names.append(self.cstring((entry & 0x7FFFFFFF) + 2))
            t += 8 if plus else 4

    def imports(self):
        """{dll name: [imported names]}, as the loader reads them: from the
        lookup table, or from the address table where a descriptor has none."""
        return {dll: by_lookup if lookup else by_address
                for dll, lookup, _, by_lookup, by_address in self.import_descriptors()}

    def runtime_functions(self):
        """[(begin rva, end rva, unwind information rva)] of the exception
        directory (.pdata): the x64 unwind data, one entry per function."""
        rva, size = self.directories[3]
        if not rva:
            return []
        at = self.offset(rva)
        return [struct.unpack_from("<III", self.data, at + 12 * i) for i in range(size // 12)]

    def base_relocation_pages(self):
        """The page rvas of the base relocation blocks (.reloc), in order."""
        rva, size = self.directories[5]
        pages = []
        if not rva:
            return pages
        at, end = self.offset(rva), self.offset(rva) + size
        while at + 8 <= end:
            page, block = struct.unpack_from("<II", self.data, at)
            if block < 8:
                break
            pages.append(page)
            at += block
        return pages

    def resources(self):
        """[(type, id, language, bytes)] for every resource leaf."""
        rva, size = self.directories[2]
        if not rva:
            return []
        base = self.offset(rva)
        out = []

        def walk(offset, path):
            named, ids = struct.unpack_from("<HH", self.data, base + offset + 12)
            for i in range(named + ids):
                ident, target = struct.unpack_from("<II", self.data, base + offset + 16 + 8 * i)
                key = ident if not ident & 0x80000000 else f"name@{ident & 0x7FFFFFFF:#x}"
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, path + [key])
                else:
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + target)
                    o = self.offset(data_rva)
                    out.append((*path, key, self.data[o:o + data_size]))

        walk(0, [])
        return out

    def resource_tree(self):
        """{type: {name: [languages]}} of the resource tree."""
        tree = {}
        for rtype, name, language, _ in self.resources():
            tree.setdefault(rtype, {}).setdefault(name, []).append(language)
        return tree


def checksum(data, field):
    """The PE checksum of the file's bytes data, whose checksum field is at
    offset field: the sum of the file's 16-bit words, the field read as 0,
    with every carry folded back in, plus the file's length."""
    padded = memoryview(bytes(data) + b"\0" * (len(data) % 2))
    total = -sum(padded[field:field + 4].cast("H"))
    for at in range(0, len(padded), 1 << 20):
        total += sum(padded[at:at + (1 << 20)].cast("H"))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)
