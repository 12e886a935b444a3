#!/usr/bin/env python3
"""Stamp the library mark into a linked DLL's DOS header.

Bytes 2..4 hold the DOS header's "bytes on last page" and "pages in file"
fields, which the PE loader ignores, so overwriting them leaves the DLL
loadable while making it recognisable from its first five bytes.
"""

import struct
import sys

MARK_OFFSET = 2
MARK = b"\x50\x00\x02"
# e_lfanew, the offset of the PE signature, sits at this fixed place.
LFANEW_OFFSET = 0x3C
DOS_HEADER_SIZE = 0x40


def mark(path):
    with open(path, "r+b") as f:
        data = f.read()
        if len(data) < DOS_HEADER_SIZE or data[:2] != b"MZ":
            raise ValueError(f"{path}: no MZ header")
        (lfanew,) = struct.unpack_from("<I", data, LFANEW_OFFSET)
        if lfanew < DOS_HEADER_SIZE or lfanew + 4 > len(data) \
                or data[lfanew:lfanew + 4] != b"PE\0\0":
            raise ValueError(f"{path}: not a PE image")
        if data[MARK_OFFSET:MARK_OFFSET + len(MARK)] == MARK:
            return
        f.seek(MARK_OFFSET)
        f.write(MARK)


def main(argv):
    if len(argv) != 2:
        print(f"usage: {argv[0]} DLL", file=sys.stderr)
        return 2
    try:
        mark(argv[1])
    except (OSError, ValueError) as e:
        print(f"mark_library_header: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
