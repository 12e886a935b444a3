"""The package assembler joins and seals valid inputs and refuses every input that
breaks a package invariant (a message, a non-zero exit, no output file), archive
entries that would not land on Windows as they are among them; it pads the
linked program image; --verify reads a package back and checks it; --list-names
lists an archive's entries as the library names them."""
import hashlib
import os
import random
import struct
import subprocess
import tempfile
import unittest
import zlib

from tests.fixtures import rar2_writer
from tests.tools.pe_image import PeImage
from tests.tools.seal_record import SEAL_MARK, parse_seal
from tools import layout, paths
from tools.file_tree import write_tree
from tools.peak_memory import run_with_peak

ASSEMBLER = paths.ASSEMBLER
PROGRAM = paths.PROGRAM
LIBRARY = paths.LIBRARY

LAYOUT = layout.read()
IMAGE = LAYOUT.program_image_size
OFFSET = LAYOUT.archive_offset
SEAL_AT = LAYOUT.seal_offset
SEAL_SIZE = LAYOUT.seal_size
SIGNATURE = LAYOUT.library_signature
# A file's bytes that rar cannot compress, so a flipped byte lands in its data.
TREE = {
    "Config.exe": b"MZ" + random.Random(3).randbytes(20000),
    "Data/items.cfg": b"item=1\r\n" * 400,
    "Data/Empty/": None,
}


def unpacked_total():
    return sum(len(d) for d in TREE.values() if d is not None)


def pe_image(size, extra=b""):
    """A minimal MZ/PE file: the DOS header's pointer at 0x3C leads to 'PE\\0\\0'."""
    head = bytearray(0x40)
    head[:2] = b"MZ"
    head[0x3C:0x40] = struct.pack("<I", 0x40)
    image = bytes(head) + b"PE\0\0" + extra
    return image + bytes(size - len(image))


def sectioned_image(size, writable=False):
    """A 32-bit image whose headers fill its first 512 bytes and whose one section, read-only
    data unless writable, holds the rest of the file: what a linker leaves."""
    image = bytearray(size)
    image[:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x40)
    image[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HH", image, 0x44, 0x14C, 1)
    struct.pack_into("<H", image, 0x54, 224)
    optional, body = 0x58, size - 0x200
    struct.pack_into("<H", image, optional, 0x10B)
    struct.pack_into("<III", image, optional + 28, 0x400000, 0x1000, 0x200)
    struct.pack_into("<II", image, optional + 56, (0x1000 + body + 0xFFF) // 0x1000 * 0x1000,
                     0x200)
    struct.pack_into("<I", image, optional + 92, 16)
    table = optional + 224
    image[table:table + 8] = b".reloc\0\0"
    struct.pack_into("<IIII", image, table + 8, body, 0x1000, body, 0x200)
    struct.pack_into("<I", image, table + 36, 0xC0000040 if writable else 0x42000040)
    for at in range(0x200, size):
        image[at] = at * 7 % 251
    return bytes(image)


class Work(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvens-assemble-")
        with open(PROGRAM, "rb") as f:
            self.program = f.read()
        with open(LIBRARY, "rb") as f:
            self.library = f.read()

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.dir], check=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def rar5(self, *switches):
        """The tree packed by Debian's rar (RAR5), solid, best compression."""
        tree = self.path("tree")
        if not os.path.isdir(tree):
            write_tree(tree, TREE)
        archive = self.path("tree%d.rar" % len(os.listdir(self.dir)))
        subprocess.run(["rar", "a", "-r", "-s", "-m5", "-ep1", "-idq", *switches, archive,
                        "./"], cwd=tree, check=True)
        return archive

    def rar2(self):
        archive = self.path("old.rar")
        rar2_writer.write_archive(archive, [
            rar2_writer.Entry("Data", folder=True),
            rar2_writer.Entry("Config.exe", b"MZ config"),
            rar2_writer.Entry("Data\\items.cfg", b"a=1\r\n" * 30),
        ])
        return archive

    def assemble(self, program=None, library=None, archive=None):
        output = self.path("package.exe")
        if os.path.exists(output):
            os.remove(output)
        result = subprocess.run(
            [ASSEMBLER, self.write("p.exe", self.program if program is None else program),
             self.write("l.dll", self.library if library is None else library),
             archive or self.rar5(), output],
            capture_output=True, text=True)
        return result, output

    def verify(self, package, *options):
        result = subprocess.run([ASSEMBLER, "--verify", *options, package], capture_output=True,
                                text=True)
        values = dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)
        return result, values


class AssemblerTest(Work):
    def test_joins_program_library_and_archive_at_their_offsets(self):
        for name, archive in (("RAR5", self.rar5()), ("RAR 1.5-2.x", self.rar2())):
            with self.subTest(name):
                result, output = self.assemble(archive=archive)
                self.assertEqual(result.returncode, 0, result.stderr)
                package = self.read("package.exe")
                with open(archive, "rb") as f:
                    archive_bytes = f.read()
                # All but the CheckSum, which is the whole package's.
                field = PeImage(package).optional + 64
                self.assertEqual(package[:field] + package[field + 4:SEAL_AT],
                                 self.program[:field] + self.program[field + 4:SEAL_AT])
                self.assertEqual(package[IMAGE:IMAGE + len(self.library)], self.library)
                self.assertEqual(package[IMAGE + len(self.library):OFFSET],
                                 bytes(OFFSET - IMAGE - len(self.library)))
                self.assertEqual(package[OFFSET:], archive_bytes)
                self.assertEqual(package.find(SIGNATURE), IMAGE)

    def test_the_seal_describes_the_regions_behind_it(self):
        for name, archive, unpacked in (("RAR5", self.rar5(), unpacked_total()),
                                        ("RAR 1.5-2.x", self.rar2(), 9 + 5 * 30)):
            with self.subTest(name):
                result, _ = self.assemble(archive=archive)
                self.assertEqual(result.returncode, 0, result.stderr)
                package = self.read("package.exe")
                seal = parse_seal(package)
                self.assertEqual(seal["mark"], SEAL_MARK)
                self.assertEqual(seal["library_crc"], zlib.crc32(package[IMAGE:OFFSET]))
                self.assertEqual(seal["length"], os.path.getsize(archive))
                self.assertEqual(seal["archive_crc"], zlib.crc32(package[OFFSET:]))
                self.assertEqual(seal["unpacked"], unpacked)
                self.assertEqual(seal["library_digest"],
                                 hashlib.sha256(package[IMAGE:OFFSET]).digest())
                self.assertEqual(seal["archive_digest"], hashlib.sha256(package[OFFSET:]).digest())
                # The program region but the seal, the CheckSum and the security directory
                # entry, which joining and signing write last.
                image = PeImage(package)
                region = bytearray(package[:IMAGE])
                region[SEAL_AT:SEAL_AT + SEAL_SIZE] = bytes(SEAL_SIZE)
                region[image.optional + 64:image.optional + 68] = bytes(4)
                security = image.optional + 96 + 8 * 4
                region[security:security + 8] = bytes(8)
                self.assertEqual(seal["program_digest"], hashlib.sha256(region).digest())
                # The seal lies where the program's last section maps it.
                self.assertTrue(any(at <= SEAL_AT and SEAL_AT + SEAL_SIZE <= at + min(raw, size)
                                    and not flags & 0x80000000
                                    for (_, size, _, raw, at), flags
                                    in zip(image.sections, image.characteristics)),
                                "the seal is not in a read-only section")

    def test_the_check_sum_is_the_whole_package_s(self):
        for name, archive in (("RAR5", self.rar5()), ("RAR 1.5-2.x", self.rar2())):
            with self.subTest(name):
                result, _ = self.assemble(archive=archive)
                self.assertEqual(result.returncode, 0, result.stderr)
                package = PeImage(self.read("package.exe"))
                self.assertEqual(package.check_sum(), package.computed_check_sum())
                # An odd length sums its last byte as a word of its own.
                self.assertEqual(len(package.data) % 2, os.path.getsize(archive) % 2)

    def test_the_unpacked_total_is_rar_own_figure(self):
        archive = self.rar5()
        listing = subprocess.run(["rar", "lt", archive], capture_output=True, text=True,
                                 check=True).stdout
        sizes = [int(line.split(":", 1)[1]) for line in listing.splitlines()
                 if line.strip().startswith("Size:")]
        result, _ = self.assemble(archive=archive)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(parse_seal(self.read("package.exe"))["unpacked"], sum(sizes))

    def test_refuses_inputs_that_break_the_package(self):
        region = LAYOUT.library_image_size
        good = self.rar5()
        with open(good, "rb") as f:
            good_bytes = f.read()
        flipped = bytearray(good_bytes)
        flipped[len(flipped) // 2] ^= 0x01
        damaged_old = self.path("damaged-old.rar")
        rar2_writer.write_archive(damaged_old, [
            rar2_writer.Entry("Config.exe", b"MZ config"),
            rar2_writer.Entry("bad.cfg", b"bad data", crc=0x12345678),
        ])
        big = self.path("big")
        os.makedirs(big)
        with open(os.path.join(big, "noise.bin"), "wb") as f:
            f.write(random.Random(5).randbytes(60000))
        subprocess.run(["rar", "a", "-m0", "-v20k", "-idq", "vol.rar", "noise.bin"], cwd=big,
                       check=True)
        cases = [
            ("program image not its region's size", dict(program=self.program[:-1]),
             "not %d" % IMAGE),
            ("program holding the signature",
             dict(program=self.program[:100] + SIGNATURE + self.program[105:]), "signature"),
            ("program region's tail not zero",
             dict(program=self.program[:-1] + b"\x01"), "where the seal goes, are not zero"),
            ("library larger than its region",
             dict(library=self.library + bytes(region - len(self.library) + 1)),
             "larger than its region"),
            ("library without the signature", dict(library=b"MZ\x90\x00\x03" + self.library[5:]),
             "does not begin with the signature"),
            ("archive without a RAR marker",
             dict(archive=self.write("zip.rar", b"PK\x03\x04" + bytes(40))), "RAR marker"),
            ("a RAR marker before the archive",
             dict(library=self.library[:4000] + b"Rar!\x1a\x07\x00" + self.library[4007:]),
             "lies before the archive"),
            ("RAR5 with a flipped data byte", dict(archive=self.write("flip.rar", flipped)),
             "archive fails the library's test: damaged data"),
            ("RAR5 cut short", dict(archive=self.write("cut.rar", good_bytes[:-3000])),
             "archive fails the library's test"),
            ("RAR 1.5-2.x entry with a wrong CRC", dict(archive=damaged_old),
             "archive fails the library's test: damaged data (code 12), entry bad.cfg"),
            ("only a marker", dict(archive=self.write("marker.rar", b"Rar!\x1a\x07\x01\x00")),
             "archive fails the library's test: it holds no entries"),
            ("encrypted entries", dict(archive=self.rar5("-psecret")),
             "archive fails the library's test: encrypted"),
            ("encrypted headers", dict(archive=self.rar5("-hpsecret")),
             "archive fails the library's test"),
            ("one volume of several", dict(archive=os.path.join(big, "vol.part1.rar")),
             "archive fails the library's test: it is one volume of several"),
        ]
        for name, inputs, message in cases:
            with self.subTest(name):
                result, output = self.assemble(**inputs)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(output))
                self.assertFalse(os.path.exists(output + ".partial"))


def unicode_field_name(name, fallback=b"name"):
    """An old-format name with the Unicode field: the 8-bit fallback, a zero, then
    the encoding whose every character is a full 16-bit word (flag bits 10)."""
    encoded = bytearray([0])
    points = [ord(c) for c in name]
    for at in range(0, len(points), 4):
        group = points[at:at + 4]
        encoded.append(sum(2 << (6 - 2 * i) for i in range(len(group))))
        for point in group:
            encoded += struct.pack("<H", point)
    return fallback + b"\0" + bytes(encoded)


UNICODE_NAME = 0x0200
UNIX = 3
SYMLINK_MODE = 0o120777


class ArchiveCase(Work):
    def pack(self, name, files, *switches, links=(), hard_links=(), whole_tree=False):
        tree = self.path(name + "-tree")
        write_tree(tree, files)
        for link, target in links:
            os.symlink(target, os.path.join(tree, link))
        for link, target in hard_links:
            os.link(os.path.join(tree, target), os.path.join(tree, link))
        archive = self.path(name + ".rar")
        names = ["-r", "-ep1", "./"] if whole_tree else sorted(files) + [
            link for link, _ in list(links) + list(hard_links)]
        subprocess.run(["rar", "a", "-idq", *switches, archive, *names], cwd=tree, check=True,
                       env=dict(os.environ, LC_ALL="C.UTF-8"))
        return archive

    def versions(self):
        tree = self.path("versions-tree")
        os.makedirs(tree)
        archive = self.path("versions.rar")
        for text in (b"first\r\n", b"second\r\n"):
            with open(os.path.join(tree, "readme.txt"), "wb") as f:
                f.write(text)
            subprocess.run(["rar", "a", "-ver", "-idq", archive, "readme.txt"], cwd=tree,
                           check=True)
        return archive

    def old(self, name, *entries):
        archive = self.path(name + ".rar")
        rar2_writer.write_archive(archive, [rar2_writer.Entry("Config.exe", b"MZ config"),
                                            *entries])
        return archive


class LandingTest(ArchiveCase):
    """Entries the program's library would write as something else on Windows, or
    not at all, are refused with their names; the rest are joined."""

    def test_entries_that_would_not_land_as_they_are_are_refused_by_name(self):
        noise = random.Random(11).randbytes(200000)
        cases = [
            ("RAR5 Unix symbolic link (rar -ol)",
             self.pack("symlink", {"Config.exe": b"MZ"}, "-ol",
                       links=[("Setup.exe", "Config.exe")]),
             "entry Setup.exe is a Unix symbolic link to Config.exe"),
            ("RAR5 hard link (rar -oh)",
             self.pack("hardlink", {"Data/a.bin": noise}, "-oh",
                       hard_links=[("Data/b.bin", "Data/a.bin")]),
             "entry Data/b.bin is a hard link to Data/a.bin"),
            ("RAR5 reference to an identical file (rar -oi)",
             self.pack("reference", {"Data/a.bin": noise, "Data/b.bin": noise}, "-oi"),
             "entry Data/b.bin is a reference (rar -oi) to Data/a.bin"),
            ("RAR5 file version (rar -ver)", self.versions(),
             "entry readme.txt;1 is an older version of a file (rar -ver)"),
            ("RAR 2.x Unix symbolic link",
             self.old("old-symlink", rar2_writer.Entry("Setup.exe", b"Config.exe", host_os=UNIX,
                                                       attr=SYMLINK_MODE)),
             "entry Setup.exe is a Unix symbolic link"),
            ("RAR 2.x 8-bit name from a UTF-8 host",
             self.old("old-utf8", rar2_writer.Entry("Данные.txt".encode("utf-8"), b"x",
                                                    host_os=UNIX)),
             "entry \\xd0\\x94\\xd0\\xb0\\xd0\\xbd\\xd0\\xbd\\xd1\\x8b\\xd0\\xb5.txt's name is "
             "8-bit bytes without the Unicode field, written on a Unix host"),
            ("RAR 2.x 8-bit name from a Windows host (OEM code page)",
             self.old("old-oem", rar2_writer.Entry("Карта.map".encode("cp866"), b"x")),
             "8-bit bytes without the Unicode field, written on a Windows host"),
        ]
        for name, archive, message in cases:
            with self.subTest(name):
                # In a UTF-8 locale too, where the UTF-8 host's bytes would decode.
                output = self.path("package.exe")
                result = subprocess.run([ASSEMBLER, PROGRAM, LIBRARY, archive, output],
                                        capture_output=True, text=True,
                                        env=dict(os.environ, LC_ALL="C.UTF-8"))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("archive cannot land on Windows as it is: entry ", result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(output))

    def test_names_that_land_as_written_are_joined(self):
        cases = [
            ("RAR5 Cyrillic names", self.pack("cyrillic", {"Данные/Карты/мир.map": b"map",
                                                           "Config.exe": b"MZ"})),
            ("RAR5 name with a semicolon, not a version",
             self.pack("semicolon", {"notes;old.txt": b"n", "v;2x.txt": b"v"})),
            ("RAR 2.x name with the Unicode field",
             self.old("old-unicode", rar2_writer.Entry(unicode_field_name("Карта.map"), b"x",
                                                       flags=rar2_writer.LONG_BLOCK |
                                                       UNICODE_NAME))),
            ("RAR 2.x ASCII names from a Unix host",
             self.old("old-unix", rar2_writer.Entry("readme.txt", b"x", host_os=UNIX))),
        ]
        for name, archive in cases:
            with self.subTest(name):
                result, _ = self.assemble(archive=archive)
                self.assertEqual(result.returncode, 0, result.stderr)


class StreamingTest(Work):
    """The join reads, sums and writes the archive a chunk at a time: its memory does not
    grow with the archive, so a patch of gigabytes joins on a small machine."""

    # Far under the archive's size, far over what the tool needs of its own.
    PEAK_BOUND = 100 << 20

    def test_the_join_s_memory_does_not_grow_with_the_archive(self):
        tree = self.path("big-tree")
        os.makedirs(tree)
        with open(os.path.join(tree, "noise.bin"), "wb") as f:
            for _ in range(256):
                f.write(os.urandom(1 << 20))
        archive = self.path("big.rar")
        subprocess.run(["rar", "a", "-m0", "-idq", archive, "noise.bin"], cwd=tree, check=True)
        os.remove(os.path.join(tree, "noise.bin"))
        output = self.path("big.exe")
        status, peak_kb, errors = run_with_peak([ASSEMBLER, PROGRAM, LIBRARY, archive, output])
        self.assertEqual(status, 0, errors)
        self.assertLess(peak_kb * 1024, self.PEAK_BOUND,
                        "the join of a %d MB archive peaked at %d MB"
                        % (os.path.getsize(archive) >> 20, peak_kb >> 10))
        self.assertEqual(os.path.getsize(output), OFFSET + os.path.getsize(archive))
        result, values = self.verify(output)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(values["pe_checksum"], "ok")


class ListNamesTest(ArchiveCase):
    def list_names(self, archive, **env):
        return subprocess.run([ASSEMBLER, "--list-names", archive], capture_output=True,
                              env=dict(os.environ, **env))

    def test_each_entry_is_listed_with_its_kind_and_utf8_name(self):
        rar5 = self.pack("nested", {"Config.exe": b"MZ", "Данные/Карты/мир.map": b"map",
                                    "Данные/items.cfg": b"a=1", "Тексты/readme.txt": b"r"},
                         whole_tree=True)
        old = self.old("old-nested", rar2_writer.Entry("Data", folder=True),
                       rar2_writer.Entry(unicode_field_name("Data\\Карта.map"), b"x",
                                         flags=rar2_writer.LONG_BLOCK | UNICODE_NAME))
        cases = [
            ("RAR5, nested Cyrillic folders", rar5, {
                ("file", "Config.exe"), ("file", "Данные/Карты/мир.map"),
                ("file", "Данные/items.cfg"), ("file", "Тексты/readme.txt"),
                ("folder", "Данные"), ("folder", "Данные/Карты"), ("folder", "Тексты")}),
            ("RAR 2.x, the Unicode field", old, {
                ("file", "Config.exe"), ("folder", "Data"), ("file", "Data/Карта.map")}),
        ]
        for name, archive, expected in cases:
            for locale in ("C.UTF-8", "C"):
                with self.subTest(name, locale=locale):
                    result = self.list_names(archive, LC_ALL=locale)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stderr, b"")
                    lines = result.stdout.decode("utf-8").splitlines()
                    self.assertEqual({tuple(line.split("\t")) for line in lines}, expected)
                    self.assertEqual(len(lines), len(expected))

    def test_an_archive_that_cannot_be_listed_is_refused(self):
        good = self.pack("whole", {"Config.exe": random.Random(2).randbytes(3000),
                                   "Data/items.cfg": b"a=1"})
        with open(good, "rb") as f:
            data = f.read()
        cases = [
            ("not an archive", self.write("zip.rar", b"PK\x03\x04" + bytes(40)),
             "not a valid RAR archive"),
            ("missing", self.path("nowhere.rar"), "on opening"),
            ("headers encrypted", self.pack("locked", {"a.txt": b"a"}, "-hpsecret"),
             "encrypted, no password given"),
            ("a damaged header", self.write("damaged.rar", data[:30] + bytes([data[30] ^ 0x55]) +
                                            data[31:]), "its headers end in damaged data"),
        ]
        for name, archive, message in cases:
            with self.subTest(name):
                result = self.list_names(archive)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr.decode())
                self.assertIn("cannot list " + archive, result.stderr.decode())
                self.assertEqual(result.stdout, b"")


class PadProgramTest(Work):
    def pad(self, image):
        output = self.path("padded.exe")
        result = subprocess.run([ASSEMBLER, "--pad-program", self.write("linked.exe", image),
                                 output], capture_output=True, text=True)
        return result, output

    def test_pads_a_linked_image_with_zeros_that_its_last_section_maps(self):
        # The seal goes in the zeros: the loader must map them, so the last section grows
        # over them, and the image's size with it.
        for size in (4096, SEAL_AT):
            with self.subTest(size=size):
                image = sectioned_image(size)
                result, output = self.pad(image)
                self.assertEqual(result.returncode, 0, result.stderr)
                padded = self.read("padded.exe")
                self.assertEqual(len(padded), IMAGE)
                self.assertEqual(padded[0x200:size], image[0x200:size])
                self.assertEqual(padded[size:], bytes(IMAGE - size))
                table = 0x58 + 224
                virtual, address, raw, at = struct.unpack_from("<IIII", padded, table + 8)
                self.assertEqual((address, raw, at), (0x1000, IMAGE - 0x200, 0x200))
                self.assertEqual(virtual, IMAGE - 0x200)
                self.assertEqual(struct.unpack_from("<I", padded, 0x58 + 56)[0],
                                 (0x1000 + IMAGE - 0x200 + 0xFFF) // 0x1000 * 0x1000)
                self.assertEqual(struct.unpack_from("<I", padded, 0x58 + 8)[0], IMAGE - size)
                # Nothing else in the headers changed.
                changed = [i for i in range(0x200) if padded[i] != image[i]]
                self.assertTrue(all(i in range(table + 8, table + 20) or
                                    i in range(0x58 + 56, 0x58 + 60) or
                                    i in range(0x58 + 8, 0x58 + 12) for i in changed), changed)
                self.assertIn(f"program image: {size:,} bytes linked (room {SEAL_AT:,}), "
                              f"padded to {IMAGE:,}", result.stdout)

    def test_refuses_images_that_cannot_lead_a_package(self):
        cases = [
            ("not an MZ file", b"\x7fELF" + bytes(4000), "not an MZ/PE"),
            ("MZ without a PE header", b"MZ" + bytes(4000), "not an MZ/PE"),
            ("PE pointer past the end", b"MZ" + bytes(0x3A) + struct.pack("<I", 90000),
             "not an MZ/PE"),
            ("holding the signature", pe_image(4096, bytes(100) + SIGNATURE), "library signature"),
            ("over the room before the seal", pe_image(SEAL_AT + 1),
             f"program image is {SEAL_AT + 1:,} bytes, over its {SEAL_AT:,}-byte room before "
             "the seal"),
            ("padded already", pe_image(IMAGE), "room before the seal"),
            ("without sections", pe_image(4096), "the seal's bytes cannot be mapped"),
            ("a last section the program writes", sectioned_image(4096, writable=True),
             "the seal's bytes cannot be mapped: its last section does not end the file as "
             "read-only data"),
        ]
        for name, image, message in cases:
            with self.subTest(name):
                result, output = self.pad(image)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(output))


def resummed(package):
    """The package with its PE CheckSum summed again, as a tool that changed it on purpose would
    leave it."""
    field = PeImage(package).optional + 64
    summed = PeImage(package).computed_check_sum()
    return package[:field] + struct.pack("<I", summed) + package[field + 4:]


class VerifyTest(Work):
    def setUp(self):
        super().setUp()
        result, output = self.assemble()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.package = self.read("package.exe")

    def test_a_sealed_package_reads_back_whole(self):
        result, values = self.verify(self.path("package.exe"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(values, {
            "file_size": str(len(self.package)), "program_region": str(IMAGE),
            "library_region": str(LAYOUT.library_image_size), "archive_offset": str(OFFSET),
            "archive_length": str(len(self.package) - OFFSET), "sealed": "yes",
            "unpacked_size": str(unpacked_total()), "library_crc": "ok", "archive_crc": "ok",
            "library_digest": "ok", "archive_digest": "ok", "program_digest": "ok",
            "appended_bytes": "0", "pe_checksum": "ok", "signed": "no"})

    def test_damage_fails_and_appended_data_is_reported(self):
        library_flip = bytearray(self.package)
        library_flip[IMAGE + 1000] ^= 0x40
        archive_flip = bytearray(self.package)
        archive_flip[OFFSET + (len(self.package) - OFFSET) // 2] ^= 0x01
        # What an upload changed on purpose would look like: the CheckSum summed again, so
        # that only the seal tells.
        program_flip = bytearray(self.package)
        program_flip[SEAL_AT - 64] ^= 0x01
        program_flip = resummed(bytes(program_flip))
        unsealed = resummed(self.package[:SEAL_AT] + bytes(SEAL_SIZE) + self.package[IMAGE:])
        unsealed_flip = bytearray(unsealed)
        unsealed_flip[OFFSET + (len(self.package) - OFFSET) // 2] ^= 0x01
        unsealed_flip = resummed(bytes(unsealed_flip))
        no_seal = "carries no seal at offset %s" % format(SEAL_AT, ",")
        cases = [
            # name, package, options, exit, values expected, failure message
            ("whole", self.package, [], 0, {"appended_bytes": "0"}, None),
            ("2,000 bytes appended", resummed(self.package + random.Random(9).randbytes(2000)),
             [], 0, {"appended_bytes": "2000", "archive_crc": "ok",
                     "archive_length": str(len(self.package) - OFFSET)}, None),
            ("cut inside the archive", self.package[:-100], [], 1,
             {"archive_crc": "bad", "library_crc": "ok"}, "the file holds"),
            ("cut inside the library region", self.package[:IMAGE + 5000], [], 1,
             {"library_crc": "bad"}, "too short"),
            ("a flipped library byte", bytes(library_flip), [], 1,
             {"library_crc": "bad", "archive_crc": "ok", "library_digest": "bad",
              "archive_digest": "ok", "program_digest": "ok"},
             "library region's SHA-256 is not the seal's"),
            ("a flipped archive byte", bytes(archive_flip), [], 1,
             {"library_crc": "ok", "archive_crc": "bad", "library_digest": "ok",
              "archive_digest": "bad", "program_digest": "ok"},
             "archive's SHA-256 is not the seal's"),
            ("a flipped program byte, the CheckSum summed again", program_flip, [], 1,
             {"pe_checksum": "ok", "program_digest": "bad", "library_digest": "ok",
              "archive_digest": "ok"}, "program region's SHA-256 is not the seal's"),
            ("unsealed", unsealed, [], 1,
             {"sealed": "no", "library_crc": "unchecked", "program_digest": "unchecked",
              "archive_length": str(len(self.package) - OFFSET)}, no_seal),
            ("a zeroed seal and a flipped archive byte, the CheckSum summed again",
             unsealed_flip, [], 1, {"sealed": "no", "pe_checksum": "ok"}, no_seal),
            ("unsealed, with --allow-unsealed", unsealed, ["--allow-unsealed"], 0,
             {"sealed": "no", "library_crc": "unchecked", "library_digest": "unchecked",
              "archive_length": str(len(self.package) - OFFSET)}, None),
            ("a RAR marker in the library region",
             self.package[:IMAGE + 9000] + b"Rar!\x1a\x07\x00" + self.package[IMAGE + 9007:], [],
             1, {}, "lies before the archive"),
            ("no marker at the archive offset",
             self.package[:OFFSET] + b"XX" + self.package[OFFSET + 2:], [], 1, {},
             "no RAR marker at the archive offset"),
            ("a signature in front of the library",
             self.package[:500] + SIGNATURE + self.package[505:], [], 1, {},
             "first library signature in the package is at offset 500"),
            ("no signature at the library region",
             self.package[:IMAGE] + b"MZ\x90\x00\x03" + self.package[IMAGE + 5:], [], 1, {},
             "library region does not begin with the library signature"),
        ]
        for name, package, options, status, expected, message in cases:
            with self.subTest(name):
                result, values = self.verify(self.write("case.exe", package), *options)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(values["file_size"], str(len(package)))
                for key, value in expected.items():
                    self.assertEqual(values[key], value, key)
                if message:
                    self.assertIn(message, result.stderr)
                else:
                    self.assertEqual(result.stderr, "")

    def test_a_checksum_that_is_not_the_files_is_damage(self):
        image = PeImage(self.package)
        field = image.optional + 64
        cases = [
            # name, package: each sums to another value than its header says
            ("2,000 bytes appended, not summed again",
             self.package + random.Random(9).randbytes(2000)),
            ("the CheckSum field changed",
             self.package[:field] + struct.pack("<I", image.check_sum() ^ 0x100) +
             self.package[field + 4:]),
            ("a program byte changed, not summed again",
             self.package[:SEAL_AT - 64] + b"\x01" + self.package[SEAL_AT - 63:]),
        ]
        for name, package in cases:
            with self.subTest(name):
                result, values = self.verify(self.write("case.exe", package))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(values["pe_checksum"], "bad")
                self.assertIn("the PE header's CheckSum is", result.stderr)

    def test_a_seal_mark_a_few_bytes_off_is_damage_not_unsealed(self):
        def with_mark(mark):
            record = mark + self.package[SEAL_AT + len(mark):IMAGE]
            return resummed(self.package[:SEAL_AT] + record + self.package[IMAGE:])

        def changed(positions):
            mark = bytearray(SEAL_MARK)
            for at in positions:
                mark[at] ^= 0x20
            return bytes(mark)

        earlier = SEAL_MARK[:-1] + bytes([SEAL_MARK[-1] - 1])
        cases = [
            # name, mark, exit, sealed, exit with --allow-unsealed
            ("the mark as written", SEAL_MARK, 0, "yes", 0),
            ("one byte of the mark changed", changed([1]), 1, "damaged", 1),
            ("the version byte changed", changed([7]), 1, "damaged", 1),
            ("three bytes changed", changed([0, 3, 6]), 1, "damaged", 1),
            ("four bytes changed: no longer the mark", changed([0, 2, 4, 6]), 1, "no", 0),
            ("zero fill, never sealed", bytes(len(SEAL_MARK)), 1, "no", 0),
            ("the mark of the earlier seal format", earlier, 1, "earlier-format", 1),
        ]
        reasons = {"damaged": "carries a damaged mark", "no": "carries no seal",
                   "earlier-format": "is of an earlier format"}
        for name, mark, status, sealed, allowed in cases:
            with self.subTest(name):
                path = self.write("case.exe", with_mark(mark))
                result, values = self.verify(path)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(values["sealed"], sealed)
                if sealed in reasons:
                    self.assertIn(reasons[sealed], result.stderr)
                self.assertEqual(self.verify(path, "--allow-unsealed")[0].returncode, allowed)


if __name__ == "__main__":
    unittest.main()
