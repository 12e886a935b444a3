"""The package layout as the build compiled it, read from `out/assemble_package --layout`
(key=value lines) once per process:

    from tools import layout
    layout.read().archive_offset
"""
import functools
import subprocess
from collections import namedtuple

from tools import paths

Layout = namedtuple("Layout", "program_image_size library_image_size archive_offset "
                              "region_alignment library_search_window library_signature "
                              "seal_offset seal_size entry_path_limit classic_path_limit")


@functools.lru_cache(maxsize=None)
def read(assembler=paths.ASSEMBLER):
    """The Layout: sizes and offsets as ints, library_signature as bytes; from out/'s assembler
    unless another is named (scripts/build marks the library with the one it has just built)."""
    try:
        text = subprocess.run([assembler, "--layout"], check=True, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        raise RuntimeError(f"cannot read the package layout from {assembler} "
                           f"(run scripts/build first): {e}") from e
    fields = dict(line.split("=", 1) for line in text.split())
    missing = [f for f in Layout._fields if f not in fields]
    if missing:
        raise RuntimeError(f"{assembler} --layout lacks {', '.join(missing)}")
    return Layout(**{f: bytes.fromhex(fields[f]) if f == "library_signature" else int(fields[f])
                     for f in Layout._fields})
