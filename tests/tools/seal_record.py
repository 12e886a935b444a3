"""The seal record as the tests read it back from a package: where it lies comes from the
build's layout, its fields are read here on their own so that a fault in the assembler's writer
shows."""
import struct

from tools import layout

SEAL_MARK = b"TvPseal\x02"


def parse_seal(package):
    at, size = layout.read().seal_offset, layout.read().seal_size
    (mark, library_crc, archive_crc, length, unpacked, library_digest, archive_digest,
     program_digest) = struct.unpack("<8sIIQQ32s32s32s", package[at:at + size])
    return dict(mark=mark, library_crc=library_crc, archive_crc=archive_crc, length=length,
                unpacked=unpacked, library_digest=library_digest, archive_digest=archive_digest,
                program_digest=program_digest)
