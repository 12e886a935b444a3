#!/usr/bin/env python3
"""Stamp the library signature into a linked DLL's DOS header.

    mark_library_header.py [--assembler PATH] DLL

The signature is the program's own, read from `assemble_package --layout` (out/assemble_package
unless --assembler names another; scripts/build names the one it has just built). It begins
with the DOS header's "MZ"; its other bytes go over bytes 2..5, the "bytes on last page" and
"pages in file" fields, which the PE loader ignores, so the DLL stays loadable while its first
bytes make it recognisable. Marking a marked DLL changes nothing. Run with the repository root
on PYTHONPATH (scripts/build sets it).
"""
import argparse
import struct
import sys

from tools import layout, paths

# e_lfanew, the offset of the PE signature, sits at this fixed place.
LFANEW_OFFSET = 0x3C
DOS_HEADER_SIZE = 0x40
# The DOS header's own magic, and the end of the two fields after it that the loader ignores.
DOS_MAGIC = b"MZ"
IGNORED_FIELDS_END = 6


def mark(path, signature):
    if not signature.startswith(DOS_MAGIC) or len(signature) > IGNORED_FIELDS_END:
        raise ValueError(f"the signature {signature.hex()} does not fit the DOS header")
    with open(path, "r+b") as f:
        data = f.read()
        if len(data) < DOS_HEADER_SIZE or data[:2] != DOS_MAGIC:
            raise ValueError(f"{path}: no MZ header")
        (lfanew,) = struct.unpack_from("<I", data, LFANEW_OFFSET)
        if lfanew < DOS_HEADER_SIZE or lfanew + 4 > len(data) \
                or data[lfanew:lfanew + 4] != b"PE\0\0":
            raise ValueError(f"{path}: not a PE image")
        if data.startswith(signature):
            return
        f.seek(len(DOS_MAGIC))
        f.write(signature[len(DOS_MAGIC):])


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--assembler", default=paths.ASSEMBLER,
                        help="the assembler whose --layout gives the signature")
    parser.add_argument("dll")
    args = parser.parse_args(argv[1:])
    try:
        mark(args.dll, layout.read(args.assembler).library_signature)
    except (OSError, RuntimeError, ValueError) as e:
        print(f"mark_library_header: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
