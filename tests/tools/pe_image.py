"""Reads what the tests check in a 32-bit PE image: header fields, the resources
and the import tables, parsed from the file's bytes."""
import re
import struct

RT_VERSION = 16
RT_MANIFEST = 24
IMAGE_DIRECTORY_ENTRY_IMPORT = 1
IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT = 13
IMAGE_SCN_MEM_EXECUTE = 0x20000000
DELAY_DESCRIPTOR = struct.Struct("<8I")
DLL_NAME = re.compile(rb"[A-Za-z0-9_.-]+\.(?i:dll|drv)\0")


class PeImage:
    def __init__(self, data):
        self.data = data
        self.header = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.header:self.header + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        sections, = struct.unpack_from("<H", data, self.header + 6)
        optional_size, = struct.unpack_from("<H", data, self.header + 20)
        self.optional = self.header + 24
        table = self.optional + optional_size
        self.sections = [struct.unpack_from("<8sIIII", data, table + 40 * i)
                         for i in range(sections)]
        self.characteristics = [struct.unpack_from("<I", data, table + 40 * i + 36)[0]
                                for i in range(sections)]

    def time_stamp(self):
        return struct.unpack_from("<I", self.data, self.header + 8)[0]

    def check_sum(self):
        return struct.unpack_from("<I", self.data, self.optional + 64)[0]

    def computed_check_sum(self):
        """The image's checksum as the loader computes it: a folded 16-bit sum of
        the file, the CheckSum field taken as zero, plus the file's length."""
        field = self.optional + 64
        data = self.data[:field] + bytes(4) + self.data[field + 4:]
        data += bytes(-len(data) % 2)
        total = 0
        for (word,) in struct.iter_unpack("<H", data):
            total += word
            total = (total & 0xFFFF) + (total >> 16)
        return ((total & 0xFFFF) + (total >> 16) + len(self.data)) & 0xFFFFFFFF

    def directory(self, index):
        """(RVA, size) of a data directory entry."""
        return struct.unpack_from("<II", self.data, self.optional + 96 + 8 * index)

    def offset(self, rva):
        for _, virtual_size, address, raw_size, raw_offset in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_offset + rva - address
        raise ValueError("RVA 0x%X lies in no section" % rva)

    def image_base(self):
        return struct.unpack_from("<I", self.data, self.optional + 28)[0]

    def executable_ranges(self):
        """[(start RVA, end RVA)] of the sections holding code."""
        return [(address, address + virtual_size)
                for (_, virtual_size, address, _, _), flags in zip(self.sections,
                                                                    self.characteristics)
                if flags & IMAGE_SCN_MEM_EXECUTE]

    def _rva_valid(self, rva):
        try:
            self.offset(rva)
            return True
        except ValueError:
            return False

    def _string(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def _thunk_names(self, rva):
        """The names (or "#ordinal") an import name table lists, up to its zero entry."""
        names = []
        at = self.offset(rva)
        while True:
            entry, = struct.unpack_from("<I", self.data, at)
            if entry == 0:
                return names
            names.append("#%d" % (entry & 0xFFFF) if entry & 0x80000000
                         else self._string(entry + 2))
            at += 4

    def imports(self):
        """{DLL name: [function]} of the import directory, the DLLs the loader maps with
        the image."""
        rva, size = self.directory(IMAGE_DIRECTORY_ENTRY_IMPORT)
        found = {}
        if not size:
            return found
        at = self.offset(rva)
        while True:
            lookup, _, _, name, first_thunk = struct.unpack_from("<5I", self.data, at)
            if name == 0:
                return found
            found[self._string(name)] = self._thunk_names(lookup or first_thunk)
            at += 20

    def delay_imports(self):
        """[DelayImport] of the image. The directory entry is read when there is one;
        binutils 2.40 links delay-load descriptors without filling it in, so the
        descriptors are also looked for by their shape: attributes 1 (RVA-based), a
        DLL file name, and module handle, address and name tables inside the image."""
        rva, size = self.directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT)
        starts = set()
        if size:
            at = self.offset(rva)
            while any(DELAY_DESCRIPTOR.unpack_from(self.data, at)):
                starts.add(at)
                at += DELAY_DESCRIPTOR.size
        for _, _, _, raw_size, raw_offset in self.sections:
            end = raw_offset + raw_size - DELAY_DESCRIPTOR.size
            for match in re.finditer(b"\x01\0\0\0", self.data[raw_offset:end + 4]):
                at = raw_offset + match.start()
                if at % 4 == 0 and self._looks_like_delay_descriptor(at):
                    starts.add(at)
        return [self._delay_import(at) for at in sorted(starts)]

    def _looks_like_delay_descriptor(self, at):
        _, name, handle, iat, names, _, _, _ = DELAY_DESCRIPTOR.unpack_from(self.data, at)
        if not all(field and self._rva_valid(field) for field in (name, handle, iat, names)):
            return False
        name_at = self.offset(name)
        if not DLL_NAME.match(self.data, name_at):
            return False
        first, = struct.unpack_from("<I", self.data, self.offset(names))
        return first != 0 and (first & 0x80000000 or self._rva_valid(first + 2))

    def _delay_import(self, at):
        _, name, _, iat, names, _, _, _ = DELAY_DESCRIPTOR.unpack_from(self.data, at)
        functions = self._thunk_names(names)
        slots = list(struct.unpack_from("<%dI" % len(functions), self.data, self.offset(iat)))
        return DelayImport(self._string(name), functions, slots)

    def export_time_stamp(self):
        rva, size = self.directory(0)
        if not size:
            return None
        return struct.unpack_from("<I", self.data, self.offset(rva) + 4)[0]

    def resources(self):
        """{(type, id, language): bytes} of every resource with numeric ids."""
        rva, _ = self.directory(2)
        base = self.offset(rva)
        found = {}

        def entries(at):
            named, numbered = struct.unpack_from("<HH", self.data, base + at + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, base + at + 16 + 8 * i)
                yield name, target

        for kind, at in entries(0):
            for ident, at2 in entries(at & 0x7FFFFFFF):
                for language, leaf in entries(at2 & 0x7FFFFFFF):
                    data_rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(data_rva)
                    found[(kind, ident, language)] = self.data[start:start + size]
        return found


class DelayImport:
    """One delay-loaded DLL: its name, the functions bound on first call, and each one's
    address slot as linked (a VA that must lead to the binding stub)."""

    def __init__(self, name, functions, slots):
        self.name = name
        self.functions = functions
        self.slots = slots

    def __repr__(self):
        return "DelayImport(%r, %r)" % (self.name, self.functions)


def version_blocks(data, at=0, end=None):
    """The VS_VERSIONINFO tree: [(key, value, children)], value as bytes for a
    binary value and as text for a string one."""
    end = len(data) if end is None else end
    blocks = []
    while at + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        if length == 0:
            break
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        if kind == 1:
            value = data[value_at:value_at + 2 * value_length].decode("utf-16-le").rstrip("\0")
            value_end = value_at + 2 * value_length
        else:
            value = data[value_at:value_at + value_length]
            value_end = value_at + value_length
        children = version_blocks(data, (value_end + 3) & ~3, at + length)
        blocks.append((key, value, children))
        at = (at + length + 3) & ~3
    return blocks
