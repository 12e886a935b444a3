"""Reads what the tests check in a 32-bit PE image: header fields and the
resources, parsed from the file's bytes."""
import struct

RT_VERSION = 16
RT_MANIFEST = 24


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
