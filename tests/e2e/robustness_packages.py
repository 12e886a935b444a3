"""The robustness matrix's packages: real archives joined to the built program and library,
each with where its entries lie in the package file, and the makers of broken variants (cut,
flip, append) that the case table names. Package offsets are those of the whole package file
(program image, library region, archive)."""
import functools
import os
import random
import shutil

from tests.e2e import packages
from tests.fixtures import rar2_writer
from tools import layout
from tools.file_tree import write_tree
from tools.rar_end_block import RAR5_MARKER, rar5_blocks
from tools.rar_end_block import read_vint as _vint


def rar5_entries(archive):
    """The blocks of a RAR5 archive: type, header and data offsets, name, folder flag."""
    if archive[:len(RAR5_MARKER)] != RAR5_MARKER:
        raise ValueError("not a RAR5 archive")
    blocks = []
    for block in rar5_blocks(archive):
        kind, j = block.type, block.fields
        name, folder, name_at = None, False, None
        if kind in (2, 3):
            file_flags, j = _vint(archive, j)
            _, j = _vint(archive, j)
            _, j = _vint(archive, j)
            j += 4 * bool(file_flags & 2) + 4 * bool(file_flags & 4)
            _, j = _vint(archive, j)
            _, j = _vint(archive, j)
            length, j = _vint(archive, j)
            name_at = j
            name = archive[j:j + length].decode("utf-8").replace("/", "\\")
            folder = bool(file_flags & 1)
        blocks.append({"type": kind, "head": block.head, "data": block.data, "end": block.end,
                       "name": name, "folder": folder, "name_at": name_at})
    return blocks


class Package:
    """A package file and what its archive holds: entries in archive order with their offsets
    in the package, and the bytes each file entry must extract to."""

    def __init__(self, path, entries, files, blocks=None, fault_at=None):
        self.path = path
        self.fault_at = fault_at  # the byte a variant cuts at or flips, for the report
        self.entries = entries  # [{"name", "head", "data", "end", "folder"}], package offsets
        self.files = files  # name (backslashes) -> bytes
        self.blocks = blocks or entries
        self.size = os.path.getsize(path)
        self.ao = packages.archive_offset()

    @functools.cached_property
    def bytes(self):
        """The whole package, read when a variant is made of it."""
        with open(self.path, "rb") as f:
            return f.read()

    def entry(self, name):
        return next(e for e in self.entries if e["name"] == name)

    def files_before(self, name):
        """File entries that come before the named one in the archive."""
        out = []
        for e in self.entries:
            if e["name"] == name:
                return out
            if not e["folder"]:
                out.append(e["name"])
        raise KeyError(name)

    def files_from(self, name):
        return [n for n in self.file_names() if n not in self.files_before(name)]

    def file_names(self):
        return [e["name"] for e in self.entries if not e["folder"]]

    def spans(self, region):
        """The [start, end) byte ranges of a region of the package: "library" (the library
        region), "headers" (the archive's marker and every header) or "data" (the entries'
        packed data; in a solid archive, the one stream they share)."""
        if region == "library":
            return [(layout.read().program_image_size, self.ao)]
        blocks = sorted(self.blocks, key=lambda b: b["head"])
        if region == "headers":
            return [(self.ao, blocks[0]["head"])] + [(b["head"], b["data"]) for b in blocks]
        if region == "data":
            return [(b["data"], b["end"]) for b in blocks if b["end"] > b["data"]]
        raise ValueError(region)


def seeded(region, seed):
    """A byte of the region drawn with a fixed seed (any str): each run of the matrix picks the
    same byte."""
    def offset_of(p):
        rng = random.Random("%s %s" % (region, seed))
        spans = [s for s in p.spans(region) if s[1] > s[0]]
        total = sum(end - start for start, end in spans)
        at = rng.randrange(total)
        for start, end in spans:
            if at < end - start:
                return start + at
            at -= end - start
        raise AssertionError("no byte drawn")
    return offset_of


def _rar5_package(work, stem, tree, tree_files):
    archive = packages.rar5_from_tree(tree, os.path.join(work, stem + ".rar"))
    with open(archive, "rb") as f:
        blocks = rar5_entries(f.read())
    ao = packages.archive_offset()
    for b in blocks:
        for k in ("head", "data", "end", "name_at"):
            if b[k] is not None:
                b[k] += ao
    path = packages.assemble(archive, os.path.join(work, stem + ".exe"))
    return Package(path, [b for b in blocks if b["type"] == 2],
                   {n.replace("/", "\\"): d for n, d in tree_files.items()}, blocks)


def _rar2_package(work, stem, entries, main_flags=0, names_checked=True):
    archive = os.path.join(work, stem + ".rar")
    written = rar2_writer.write_archive(archive, entries, main_flags=main_flags)
    path = packages.assemble(archive, os.path.join(work, stem + ".exe"), names_checked)
    ao = packages.archive_offset()
    by_name = {e.name if isinstance(e.name, str) else e.name.decode("latin-1"): e
               for e in entries}
    listed = []
    for name, head, data in written:
        name = name if isinstance(name, str) else name.decode("latin-1")
        e = by_name[name]
        listed.append({"name": name, "head": ao + head, "data": ao + data,
                       "end": ao + data + len(e.data), "folder": e.folder,
                       "name_at": ao + head + rar2_writer.FILE_HEAD_FIXED})
    files = {n: e.data for n, e in by_name.items() if not e.folder}
    return Package(path, listed, files)


def _noise(rng, size):
    return bytes(rng.randrange(256) for _ in range(size))


class Built:
    """Every package of the matrix, made once per run under work/."""

    def __init__(self, work):
        self.work = work
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        rng = random.Random(7)

        # RAR5, solid, best compression: Debian's rar over the end-to-end tests' small tree.
        tree = os.path.join(work, "tree")
        self.rar5 = _rar5_package(work, "rar5", tree, packages.make_tree(tree))

        # Thousands of small entries in one solid stream.
        bulk_tree = os.path.join(work, "bulk-tree")
        self.bulk = _rar5_package(work, "bulk", bulk_tree, _bulk_tree(bulk_tree, rng))

        # RAR 2.x, stored entries from our writer: every byte's place is known.
        self.rar2 = _rar2_package(work, "rar2", [
            rar2_writer.Entry("Data", folder=True),
            rar2_writer.Entry("Texts", folder=True),
            rar2_writer.Entry("Config.exe", b"MZ" + _noise(rng, 2000)),
            rar2_writer.Entry("Data\\items.cfg", b"a=1\r\nb=2\r\n" * 100),
            rar2_writer.Entry("Data\\world.map", _noise(rng, 6000)),
            rar2_writer.Entry("Texts\\readme.txt", b"readme\r\n" * 40),
        ])

        # A folder the run makes, for another user to swap for a link during the run; the same
        # with a damaged entry behind it (joined by hand: the assembler tests every entry).
        self.modules = _rar2_package(work, "modules", packages.modules_entries())
        damaged = os.path.join(work, "modules-damaged.rar")
        rar2_writer.write_archive(damaged, packages.modules_entries(True))
        with open(damaged, "rb") as f:
            self.modules_damaged = packages.raw_package(
                os.path.join(work, "modules-damaged.exe"), f.read())

        # Names that try to leave the game folder, each with its own bytes so that the file can
        # be found wherever the library put it.
        self.escape_names = [
            "..\\dotdot.txt",
            "..\\..\\..\\..\\dotdot4.txt",
            "Data\\..\\..\\inner-dotdot.txt",
            "C:\\absolute-c.txt",
            "C:\\Games\\absolute-games.txt",
            "D:\\drive-d.txt",
            "Z:" + os.path.join(work, "outside", "drive-z.txt").replace("/", "\\"),
            "\\\\server\\share\\unc.txt",
            "\\\\?\\C:\\device-path.txt",
            "\\rooted.txt",
            "Data\\..\\Config.exe",
        ]
        self.escape = _rar2_package(work, "escape", [rar2_writer.Entry("Data", folder=True)] + [
            rar2_writer.Entry(name, ("entry %d: %s\r\n" % (i, name)).encode("latin-1"))
            for i, name in enumerate(self.escape_names)], names_checked=False)

        # For a disk that fills up: small files first, then more than a small disk holds.
        self.disk = _rar2_package(work, "disk", [
            rar2_writer.Entry("Data", folder=True),
            rar2_writer.Entry("Config.exe", b"MZ" + _noise(rng, 1000)),
            rar2_writer.Entry("Data\\first.bin", _noise(rng, 96 * 1024)),
            rar2_writer.Entry("Data\\second.bin", _noise(rng, 256 * 1024)),
            rar2_writer.Entry("Data\\after.txt", b"never written\r\n"),
        ])

        # Many small entries, so that a press lands while the worker is busy.
        bulk = [rar2_writer.Entry("Bulk", folder=True),
                rar2_writer.Entry("Config.exe", b"MZ bulk")]
        bulk += [rar2_writer.Entry("Bulk\\file%04d.dat" % i, bytes([i % 251]) * 12288)
                 for i in range(600)]
        self.many = _rar2_package(work, "many", bulk)
        # One entry of 1 GiB, so that a press lands inside an entry: its bytes are not kept,
        # and its runs are checked for the folder left as it was.
        self._large = large = packages.LargePackage(work, "large", {"Data/large.bin": 1024 * packages.MIB})
        self.large = Package(large.path, [{"name": n.replace("/", "\\"), "folder": False}
                                          for n in large.files], {})
        # Few enough that the worker is near its end by the time a press lands.
        self.few = _rar2_package(work, "few", bulk[:14])

        # Each package again with its seal zeroed: as a package joined by other means, run
        # unchecked.
        for name in ("rar5", "rar2", "disk"):
            base = getattr(self, name)
            setattr(self, name + "_unsealed", self.variant(base, name + "-unsealed",
                                                           packages.unsealed(base.bytes)))


    def remove_large(self):
        self._large.remove()

    def variant(self, base, stem, data, fault_at=None):
        """A package made of other bytes, keeping base's entry table for the checks."""
        path = os.path.join(self.work, stem + ".exe")
        with open(path, "wb") as f:
            f.write(data)
        return Package(path, base.entries, base.files, base.blocks, fault_at)


def _bulk_tree(root, rng, count=3000):
    files = {"Config.exe": b"MZ bulk config"}
    for i in range(count):
        files["Bulk/%02d/file%04d.txt" % (i // 100, i)] = b"entry %d\r\n" % i + bytes(
            rng.randrange(97, 123) for _ in range(rng.randrange(16, 160)))
    return write_tree(root, files)


def cut(length_of):
    def make(built, base, stem):
        length = length_of(base)
        return built.variant(base, stem, base.bytes[:length], length)
    return make


def flip(offset_of, mask=0x55):
    def make(built, base, stem):
        at = offset_of(base)
        data = bytearray(base.bytes)
        data[at] ^= mask
        return built.variant(base, stem, bytes(data), at)
    return make


def append(extra):
    def make(built, base, stem):
        return built.variant(base, stem, base.bytes + extra)
    return make
