"""Packages the end-to-end tests run: real archives (Debian's rar, and our own
RAR 1.5-2.x writer) joined to the built program and library, plus packages
broken on purpose. Built once per test run into build/e2e/packages."""
import hashlib
import os
import random
import shutil
import subprocess

from tests.fixtures import rar2_writer
from tools import layout, paths
from tools.file_tree import write_tree


def library_region():
    return layout.read().library_image_size


def archive_offset():
    return layout.read().archive_offset


def unsealed(data):
    """The package's bytes with its seal record zeroed: a package as one joined by other means,
    which the program runs unchecked."""
    at, size = layout.read().seal_offset, layout.read().seal_size
    return data[:at] + bytes(size) + data[at + size:]


def write(output, data):
    with open(output, "wb") as f:
        f.write(data)
    return output


def read(path):
    with open(path, "rb") as f:
        return f.read()


def assemble(archive, output, names_checked=True):
    """Sealed by the assembler; names_checked=False joins names that would not land as they
    are, to show what the program does with them."""
    unchecked = [] if names_checked else ["--names-unchecked"]
    subprocess.run([paths.ASSEMBLER, *unchecked, paths.PROGRAM, paths.LIBRARY, archive, output],
                   check=True, stdout=subprocess.DEVNULL)
    return output


def raw_package(output, archive_bytes, library=True):
    """Joined by hand, for shapes the assembler rightly refuses."""
    with open(paths.PROGRAM, "rb") as f:
        data = f.read()
    if library:
        with open(paths.LIBRARY, "rb") as f:
            image = f.read()
        data += image + bytes(library_region() - len(image))
    else:
        data += bytes(library_region())
    with open(output, "wb") as f:
        f.write(data + archive_bytes)
    return output


def rar5_from_tree(tree, archive):
    if os.path.exists(archive):
        os.remove(archive)
    # No quick-open copy of the headers, so each header exists once.
    subprocess.run(["rar", "a", "-r", "-s", "-m5", "-ep1", "-qo-", "-idq", archive, "./"],
                   cwd=tree, check=True)
    return archive


def make_tree(root, seed=1):
    """A small game-like tree with Config.exe at the top."""
    rng = random.Random(seed)
    files = {
        "Config.exe": b"MZ" + bytes(rng.randrange(256) for _ in range(3000)),
        "Tarvens.exe": bytes(rng.randrange(256) for _ in range(20000)),
        "Data/items.cfg": b"\r\n".join(b"item%d=%d" % (i, i * 7) for i in range(500)),
        "Data/Maps/world.map": bytes(rng.randrange(16) for _ in range(30000)),
        "Data/Maps/North/fort.map": bytes(rng.randrange(4) for _ in range(8000)),
        "Texts/readme.txt": b"Tarvens 1.02\r\n" * 50,
        "Texts/empty.txt": b"",
    }
    return write_tree(root, files)


MIB = 1024 * 1024

# The files of a folder the run makes, written into it one after another.
MODULES = ["engine.dll", "script.dll", "sound.dll"] + ["part%02d.bin" % i for i in range(12)]


def modules_entries(damaged=False):
    """Config.exe, the folder Modules with its files, then Texts\\readme.txt; and when
    damaged, an entry whose data fails its CRC after them all, for the undo."""
    entries = [rar2_writer.Entry("Config.exe", b"MZ modules"),
               rar2_writer.Entry("Modules", folder=True)]
    entries += [rar2_writer.Entry("Modules\\" + name, (name.encode() + b"\r\n") * 2000)
                for name in MODULES]
    entries += [rar2_writer.Entry("Texts", folder=True),
                rar2_writer.Entry("Texts\\readme.txt", b"readme\r\n")]
    if damaged:
        entries.append(rar2_writer.Entry("Texts\\bad.cfg", b"bad data", crc=0x12345678))
    return entries


def write_large(path, size, seed, blocks=4):
    """A file of size bytes made of a few random MiB blocks repeated in a seeded order: random
    enough that nothing compresses it, quick to write. Gives its sha256."""
    rng = random.Random(seed)
    pool = [rng.randbytes(MIB) for _ in range(blocks)]
    digest = hashlib.sha256()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left:
            chunk = pool[rng.randrange(blocks)][:min(MIB, left)]
            f.write(chunk)
            digest.update(chunk)
            left -= len(chunk)
    return digest.hexdigest()


def write_compressible(path, size, seed):
    """A file of size bytes that packs to about half: seeded random nibbles, each byte one of
    16, none of it repeated, so that unpacking it is decoding all the way. Gives its sha256."""
    rng = random.Random(seed)
    high = bytes(0x41 + (b >> 4) for b in range(256))
    low = bytes(0x41 + (b & 15) for b in range(256))
    digest = hashlib.sha256()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left:
            noise = rng.randbytes(min(MIB, left + 1) // 2)
            chunk = bytearray(2 * len(noise))
            chunk[0::2] = noise.translate(high)
            chunk[1::2] = noise.translate(low)
            chunk = bytes(chunk[:left])
            f.write(chunk)
            digest.update(chunk)
            left -= len(chunk)
    return digest.hexdigest()


class LargePackage:
    """A package of stored entries (-m0) of the given sizes (name with forward slashes -> bytes),
    made in work and removed with remove(): sizes past 4 GiB are for the tests that need them
    and no more. files: name -> (size, sha256). With before (name -> bytes), the archive holds
    Config.exe, those files and then the large ones, in that order and nothing else (no folder
    entries): the last large one is the archive's last entry. compressed: the large files
    pack to about half (-m1), as a patch's files do, and unpacking them is decoding."""

    def __init__(self, work, stem, sizes, before=None, compressed=False):
        self.work = os.path.join(work, stem)
        shutil.rmtree(self.work, ignore_errors=True)
        tree = os.path.join(self.work, "tree")
        small = dict({"Config.exe": b"MZ"}, **(before or {}))
        self.files = {name: (len(data), hashlib.sha256(data).hexdigest())
                      for name, data in small.items()}
        write_tree(tree, small)
        write = write_compressible if compressed else write_large
        for i, (name, size) in enumerate(sizes.items()):
            self.files[name] = (size, write(os.path.join(tree, *name.split("/")), size,
                                            "%s %d" % (stem, i)))
        archive = os.path.join(self.work, stem + ".rar")
        method = "-m1" if compressed else "-m0"
        if before is None:
            command = ["rar", "a", "-r", method, "-ep1", "-qo-", "-idq", archive, "./"]
        else:
            command = ["rar", "a", method, "-qo-", "-idq", archive, *self.files]
        subprocess.run(command, cwd=tree, check=True)
        shutil.rmtree(tree)
        self.path = assemble(archive, os.path.join(self.work, stem + ".exe"))
        os.remove(archive)
        self.total = sum(size for size, _ in self.files.values())

    def remove(self):
        shutil.rmtree(self.work, ignore_errors=True)


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(4 * MIB), b""):
            digest.update(block)
    return digest.hexdigest()


class Packages:
    def __init__(self, work):
        self.work = work
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        self.tree = os.path.join(work, "tree")
        self.tree_files = make_tree(self.tree)
        self.demo = paths.DEMO_PACKAGE
        self.demo_tree = paths.DEMO_TREE

        self.rar5 = assemble(rar5_from_tree(self.tree, self.path("tree.rar")), self.path("rar5.exe"))

        # Folders first, a folder listed after the folders inside it.
        self.rar2_entries = [
            rar2_writer.Entry("Data\\Maps", folder=True),
            rar2_writer.Entry("Data", folder=True),
            rar2_writer.Entry("Texts", folder=True),
            rar2_writer.Entry("Config.exe", b"MZ config"),
            rar2_writer.Entry("Data\\Maps\\world.map", bytes(range(256)) * 40),
            rar2_writer.Entry("Data\\items.cfg", b"a=1\r\nb=2\r\n"),
            rar2_writer.Entry("Texts\\readme.txt", b"readme\r\n"),
        ]
        rar2_writer.write_archive(self.path("rar2.rar"), self.rar2_entries, main_flags=0x0008)
        self.rar2 = assemble(self.path("rar2.rar"), self.path("rar2.exe"))

        damaged = [
            rar2_writer.Entry("Data", folder=True),
            rar2_writer.Entry("Config.exe", b"MZ config"),
            rar2_writer.Entry("Data\\good.cfg", b"good"),
            rar2_writer.Entry("Data\\bad.cfg", b"bad data", crc=0x12345678),
            rar2_writer.Entry("Data\\after.cfg", b"never reached"),
        ]
        rar2_writer.write_archive(self.path("damaged.rar"), damaged)
        with open(self.path("damaged.rar"), "rb") as f:
            self.damaged_entry = raw_package(self.path("damaged-entry.exe"), f.read())

        # A flipped byte in the name of the second file's header: the library
        # extracts on and reports the bad header at the end.
        with open(self.path("tree.rar"), "rb") as f:
            archive = bytearray(f.read())
        at = archive.find(b"Tarvens.exe")
        archive[at + 2] ^= 0x20
        self.bad_header = raw_package(self.path("bad-header.exe"), bytes(archive))

        self.no_archive = raw_package(self.path("no-archive.exe"), b"")
        with open(self.path("tree.rar"), "rb") as f:
            tree_archive = f.read()
        self.no_library = raw_package(self.path("no-library.exe"), tree_archive, library=False)
        whole = read(self.rar5)
        # Cut inside the library region: sealed, the seal finds it short; unsealed, staging
        # reads too little.
        self.cut_in_library = write(self.path("cut-in-library.exe"),
                                    unsealed(whole)[:layout.read().program_image_size + 1000])
        # A code signature's worth of data behind the sealed archive.
        self.appended = write(self.path("appended.exe"), whole + bytes(range(256)) * 16)
        # One byte of the archive's middle flipped behind an intact seal.
        flipped = bytearray(whole)
        flipped[(layout.read().archive_offset + len(whole)) // 2] ^= 0x55
        self.flipped = write(self.path("flipped.exe"), bytes(flipped))

        # Many entries, for Cancel while the extraction runs.
        many = [rar2_writer.Entry("Bulk", folder=True), rar2_writer.Entry("Config.exe", b"MZ")]
        many += [rar2_writer.Entry("Bulk\\file%04d.dat" % i, bytes([i % 251]) * 4096)
                 for i in range(2500)]
        rar2_writer.write_archive(self.path("many.rar"), many)
        self.many_count = len(many)
        self.many = assemble(self.path("many.rar"), self.path("many.exe"))
        self.many_tree = self.path("many-tree")
        write_tree(self.many_tree, {e.name.replace("\\", "/"): e.data for e in many
                                    if not e.folder})
        # The game's older copies of some of them: a run that is undone must put these back.
        self.many_old = {e.name: b"the game's older " + e.name.encode() for e in many[1:40:3]}
        # 600 entries of 12 KiB, for Cancel at points of the bar on a busy machine.
        hundreds = many[:2] + [
            rar2_writer.Entry("Bulk\\file%04d.dat" % i, bytes([i % 251]) * 12288)
            for i in range(600)]
        rar2_writer.write_archive(self.path("six-hundred.rar"), hundreds)
        self.six_hundred = assemble(self.path("six-hundred.rar"), self.path("six-hundred.exe"))
        self.six_hundred_old = {e.name: b"the game's older " + e.name.encode()
                                for e in hundreds[2::20]}

        # Thousands of small entries in one solid stream, in folders of a hundred.
        thousands = {"Config.exe": b"MZ thousands"}
        for i in range(5000):
            thousands["Bulk/%02d/file%04d.txt" % (i // 100, i)] = b"entry %d\r\n" % i * 4
        thousands_tree = self.path("thousands-tree")
        write_tree(thousands_tree, thousands)
        self.thousands_files = thousands
        self.thousands = assemble(rar5_from_tree(thousands_tree, self.path("thousands.rar")),
                                  self.path("thousands.exe"))

        # 2,000 entries of 200 bytes: 400,000 bytes of data, 8,000 KiB in 4 KiB clusters.
        small = {"Small/%02d/file%04d.dat" % (i // 100, i): bytes([i % 251]) * 200
                 for i in range(2000)}
        small_tree = self.path("small-tree")
        write_tree(small_tree, small)
        self.small_files = small
        self.small = assemble(rar5_from_tree(small_tree, self.path("small.rar")),
                              self.path("small.exe"))

        # One entry of 2 MiB, to replace an older one of the same size on a disk with room
        # for one of them only.
        rng = random.Random(5)
        self.two_mib = {"Data/big.bin": rng.randbytes(2 * MIB)}
        two_mib_tree = self.path("two-mib-tree")
        write_tree(two_mib_tree, self.two_mib)
        self.replace_big = assemble(rar5_from_tree(two_mib_tree, self.path("two-mib.rar")),
                                    self.path("two-mib.exe"))

        # Files whose times and attributes differ from each other's, for the program's own
        # writes to be compared with the library's: an archive made on Windows with the DOS
        # attributes and times, one made on Unix, and a RAR5 tree of distinct times.
        stamp = rar2_writer.dos_datetime
        self.stamped_entries = [
            rar2_writer.Entry("Stamped", folder=True),
            rar2_writer.Entry("Stamped\\archive.txt", b"archive",
                              ftime=stamp(2001, 2, 3, 4, 5, 6)),
            rar2_writer.Entry("Stamped\\read-only.txt", b"read-only", attr=0x21,
                              ftime=stamp(2002, 3, 4, 5, 6, 8)),
            rar2_writer.Entry("Stamped\\hidden.txt", b"hidden", attr=0x22,
                              ftime=stamp(2003, 4, 5, 6, 7, 10)),
            rar2_writer.Entry("Stamped\\unix.txt", b"unix", attr=0o100444, host_os=3,
                              ftime=stamp(2004, 5, 6, 7, 8, 12)),
            rar2_writer.Entry("top.txt", b"top", ftime=stamp(2005, 6, 7, 8, 9, 14)),
        ]
        rar2_writer.write_archive(self.path("stamped.rar"), self.stamped_entries)
        self.stamped = assemble(self.path("stamped.rar"), self.path("stamped.exe"))
        stamped_tree = self.path("stamped-tree")
        self.stamped_tree = write_tree(stamped_tree, {
            "Stamped/a.txt": b"a", "Stamped/Inner/b.bin": bytes(range(256)) * 300, "c.txt": b"",
        })
        for i, name in enumerate(sorted(self.stamped_tree)):
            ns = (1_000_000_000 + i * 86_400 * 400) * 1_000_000_000 + 123_456_700
            os.utime(os.path.join(stamped_tree, *name.split("/")), ns=(ns, ns))
        self.stamped5 = assemble(rar5_from_tree(stamped_tree, self.path("stamped5.rar")),
                                 self.path("stamped5.exe"))
        self.stamped_tree_root = stamped_tree

        # Paths past Windows' 260 characters behind any game folder, in folders of 100 (a Linux
        # name holds 255 bytes); the same with a damaged entry at the end, for the undo.
        deep = "Long\\" + "\\".join(c * 100 for c in "abcde")
        self.long_replaced = deep + "\\replaced.txt"
        self.long_entries = [
            rar2_writer.Entry("Config.exe", b"MZ long paths"),
            rar2_writer.Entry(deep + "\\deep.txt", b"written at a long path"),
            rar2_writer.Entry(self.long_replaced, b"the patch's newer copy"),
        ]
        rar2_writer.write_archive(self.path("long.rar"), self.long_entries)
        self.long_paths = assemble(self.path("long.rar"), self.path("long.exe"))
        rar2_writer.write_archive(self.path("long-damaged.rar"), self.long_entries + [
            rar2_writer.Entry("Data\\bad.cfg", b"bad data", crc=0x12345678)])
        with open(self.path("long-damaged.rar"), "rb") as f:
            self.long_damaged = raw_package(self.path("long-damaged.exe"), f.read())

        # A folder the run makes, for another user swapping it for a link while the run goes
        # on; and the same with a damaged entry after it, for the undo.
        modules = modules_entries()
        self.modules_files = {e.name.replace("\\", "/"): e.data for e in modules
                              if not e.folder}
        rar2_writer.write_archive(self.path("modules.rar"), modules)
        self.modules = assemble(self.path("modules.rar"), self.path("modules.exe"))
        rar2_writer.write_archive(self.path("modules-damaged.rar"), modules_entries(True))
        with open(self.path("modules-damaged.rar"), "rb") as f:
            self.modules_damaged = raw_package(self.path("modules-damaged.exe"), f.read())

        # Two names that land as one on Windows, joined unchecked (the assembler refuses
        # them): a case twin in one package, and a name stored decomposed (NFD) beside its
        # composed twin, which the library hands over composed.
        rar2_writer.write_archive(self.path("case-twins.rar"), [
            rar2_writer.Entry("Config.exe", b"MZ twins"),
            rar2_writer.Entry("Data\\readme.txt", b"first"),
            rar2_writer.Entry("DATA\\README.TXT", b"second")])
        self.case_twins = assemble(self.path("case-twins.rar"), self.path("case-twins.exe"),
                                   names_checked=False)
        composed_tree = self.path("composed-twins-tree")
        write_tree(composed_tree, {"Config.exe": b"MZ twins", "\u00c4.txt": b"composed",
                                   "A\u0308.txt": b"decomposed"})
        self.composed_twins = assemble(
            rar5_from_tree(composed_tree, self.path("composed-twins.rar")),
            self.path("composed-twins.exe"), names_checked=False)

        # A damaged entry behind entries that replace the game's older copies.
        self.damaged_old = {"Config.exe": b"MZ the game's older config",
                            "Data\\good.cfg": b"the older good.cfg"}

    def last_large(self):
        """A package of a few small entries and a last one of 200 MiB, packed, made on first
        use: a press inside the last entry, near the archive's end. Stored, such an entry is
        written from 90 % to its end in about 40 ms even on a busy processor, less than the
        bar's tick and a press take; decoded, it gives a press a tenth of its decoding."""
        if getattr(self, "_last_large", None) is None:
            self._last_large = LargePackage(
                self.work, "last-large", {"Data/last.bin": 200 * MIB},
                before={"Data/small%02d.txt" % i: b"small %d\r\n" % i for i in range(10)},
                compressed=True)
        return self._last_large

    def gib(self):
        """A package of one 1 GiB entry (and Config.exe), made on first use."""
        if getattr(self, "_gib", None) is None:
            self._gib = LargePackage(self.work, "gib", {"Data/big.bin": 1024 * MIB})
        return self._gib

    def remove_large(self):
        for name in ("_gib", "_last_large"):
            if getattr(self, name, None) is not None:
                getattr(self, name).remove()
                setattr(self, name, None)

    def path(self, name):
        return os.path.join(self.work, name)
