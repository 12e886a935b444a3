#!/usr/bin/env python3
"""Tells whether a RAR archive ends with its end-of-archive block.

    rar_end_block.py ARCHIVE.rar
    rar_end_block.py --at OFFSET --length LENGTH PACKAGE.exe

Walks the blocks from the marker (RAR5, or the block format of RAR 1.5 to 4)
and exits 0 when the last block is the end-of-archive block and nothing follows
it, 1 with the reason otherwise. Data appended after an archive without that
block, such as a code signature, is read as one more, damaged, header. With --at
and --length, the archive is the one inside a package at that offset. The file
is mapped, not read: a package of gigabytes costs no memory of its own.

The RAR5 walk (rar5_blocks) is also the tests' way into an archive's blocks. Run by
tools/build-package as a script, it imports nothing of the repository's.
"""
import argparse
import mmap
import os
import struct
import sys
from collections import namedtuple

RAR5_MARKER = b"Rar!\x1a\x07\x01\x00"
RAR4_MARKER = b"Rar!\x1a\x07\x00"
RAR5_END = 5
RAR5_HAS_EXTRA = 0x0001
RAR5_HAS_DATA = 0x0002
RAR4_END = 0x7B
RAR4_FILE = 0x74
RAR4_LONG_BLOCK = 0x8000
RAR4_LARGE_FILE = 0x0100


def read_vint(data, at):
    value = shift = 0
    while at < len(data):
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at
    raise ValueError("a header is cut short")


# A RAR5 block: its type and flags, where its header starts, where its data starts (its
# header's end), where it ends, and where the fields of its type start in its header.
Rar5Block = namedtuple("Rar5Block", "type flags head data end fields")


def rar5_blocks(data, at=len(RAR5_MARKER)):
    """Each block of a RAR5 archive from offset at (the first block's, by default)."""
    while at < len(data):
        if at + 4 >= len(data):
            raise ValueError("a header is cut short at offset %d" % at)
        size, header = read_vint(data, at + 4)
        kind, fields = read_vint(data, header)
        flags, fields = read_vint(data, fields)
        if flags & RAR5_HAS_EXTRA:
            _, fields = read_vint(data, fields)
        data_size = 0
        if flags & RAR5_HAS_DATA:
            data_size, fields = read_vint(data, fields)
        block = Rar5Block(kind, flags, at, header + size, header + size + data_size, fields)
        yield block
        at = block.end


def rar4_blocks(data, at):
    while at < len(data):
        if at + 7 > len(data):
            raise ValueError("a header is cut short at offset %d" % at)
        kind, flags, size = struct.unpack_from("<BHH", data, at + 2)
        if size < 7:
            raise ValueError("a header at offset %d is shorter than a header" % at)
        added = 0
        if flags & RAR4_LONG_BLOCK or kind == RAR4_FILE:
            (added,) = struct.unpack_from("<I", data, at + 7)
            if kind == RAR4_FILE and flags & RAR4_LARGE_FILE:
                (high,) = struct.unpack_from("<I", data, at + 32)
                added |= high << 32
        at += size + added
        yield kind, at


def end_block_fault(data):
    """None when the archive ends with its end block, else why not."""
    if bytes(data[:len(RAR5_MARKER)]) == RAR5_MARKER:
        blocks, end = ((b.type, b.end) for b in rar5_blocks(data)), RAR5_END
    elif bytes(data[:len(RAR4_MARKER)]) == RAR4_MARKER:
        blocks, end = rar4_blocks(data, len(RAR4_MARKER)), RAR4_END
    else:
        return "it does not begin with a RAR marker"
    last = None
    try:
        for kind, at in blocks:
            last = kind
            if kind == end:
                if at != len(data):
                    return "%d bytes follow its end-of-archive block" % (len(data) - at)
                return None
            if at > len(data):
                return "its last block runs past the end of the file"
    except (ValueError, struct.error) as error:
        return str(error)
    return "it has no end-of-archive block (its last block is of type 0x%02X)" % (last or 0)


def mapped_fault(file, at, length):
    size = os.fstat(file.fileno()).st_size
    end = size if length is None else min(size, at + length)
    if end <= at:
        return end_block_fault(b"")
    with mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        with memoryview(mapped) as whole, whole[at:end] as archive:
            return end_block_fault(archive)


def main():
    parser = argparse.ArgumentParser(prog="rar_end_block.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--at", type=int, default=0, metavar="OFFSET",
                        help="where the archive starts in the file")
    parser.add_argument("--length", type=int, metavar="LENGTH", help="the archive's length")
    parser.add_argument("archive", metavar="ARCHIVE.rar")
    args = parser.parse_args()
    try:
        with open(args.archive, "rb") as f:
            fault = mapped_fault(f, args.at, args.length)
    except OSError as error:
        print("cannot read %s (%s)" % (args.archive, error.strerror or error))
        return 2
    if fault:
        print(fault)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
