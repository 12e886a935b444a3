"""The package assembler joins valid inputs and refuses every input that breaks
a package invariant, with a message, a non-zero exit and no output file."""
import os
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ASSEMBLER = os.path.join(ROOT, "out", "assemble_package")
BUILD_PACKAGE = os.path.join(ROOT, "tools", "build-package")
PROGRAM = os.path.join(ROOT, "out", "program.exe")
LIBRARY = os.path.join(ROOT, "out", "unrar.dll")

SIGNATURE = bytes([0x4D, 0x5A, 0x50, 0x00, 0x02])
RAR4 = b"Rar!\x1a\x07\x00" + bytes(13)
RAR5 = b"Rar!\x1a\x07\x01\x00" + bytes(12)


def region_size(library):
    return (len(library) + 4095) // 4096 * 4096


class AssemblerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvens-assemble-")
        with open(PROGRAM, "rb") as f:
            self.program = f.read()
        with open(LIBRARY, "rb") as f:
            self.library = f.read()

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.dir], check=True)

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assemble(self, program=None, library=None, archive=RAR5):
        output = os.path.join(self.dir, "package.exe")
        result = subprocess.run(
            [ASSEMBLER, self.write("p.exe", self.program if program is None else program),
             self.write("l.dll", self.library if library is None else library),
             self.write("a.rar", archive), output],
            capture_output=True, text=True)
        return result, output

    def test_joins_program_library_and_archive_at_their_offsets(self):
        for archive in (RAR5, RAR4):
            result, output = self.assemble(archive=archive)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(output, "rb") as f:
                package = f.read()
            offset = 36864 + region_size(self.library)
            self.assertEqual(package[:36864], self.program)
            self.assertEqual(package[36864:36864 + len(self.library)], self.library)
            self.assertEqual(package[36864 + len(self.library):offset],
                             bytes(offset - 36864 - len(self.library)))
            self.assertEqual(package[offset:], archive)
            self.assertEqual(package.find(SIGNATURE), 36864)

    def test_refuses_inputs_that_break_the_package(self):
        cases = [
            ("program image not 36,864 bytes", dict(program=self.program[:-1]), "not 36864"),
            ("program holding the signature",
             dict(program=self.program[:100] + SIGNATURE + self.program[105:]), "signature"),
            ("library larger than its region",
             dict(library=self.library + bytes(region_size(self.library) - len(self.library) + 1)),
             "larger than its region"),
            ("library without the signature", dict(library=b"MZ\x90\x00\x03" + self.library[5:]),
             "does not begin with the signature"),
            ("archive without a RAR marker", dict(archive=b"PK\x03\x04" + bytes(40)), "RAR marker"),
            ("a RAR marker before the archive",
             dict(library=self.library[:4000] + b"Rar!\x1a\x07\x00" + self.library[4007:]),
             "lies before the archive"),
        ]
        for name, inputs, message in cases:
            with self.subTest(name):
                result, output = self.assemble(**inputs)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(output))
                self.assertFalse(os.path.exists(output + ".partial"))


class BuildPackageTest(unittest.TestCase):
    def run_tool(self, *args):
        return subprocess.run([BUILD_PACKAGE, *args], capture_output=True, text=True)

    def test_a_missing_or_empty_folder_is_refused_clearly(self):
        with tempfile.TemporaryDirectory() as work:
            output = os.path.join(work, "p.exe")
            missing = self.run_tool(os.path.join(work, "nowhere"), output)
            self.assertNotEqual(missing.returncode, 0)
            self.assertIn("no such folder", missing.stderr)
            empty = os.path.join(work, "empty")
            os.mkdir(empty)
            refused = self.run_tool(empty, output)
            self.assertNotEqual(refused.returncode, 0)
            self.assertIn("empty", refused.stderr)
            os.mkdir(os.path.join(empty, "only-folders"))
            refused = self.run_tool(empty, output)
            self.assertIn("no files", refused.stderr)
            self.assertFalse(os.path.exists(output))

    def test_a_folder_becomes_a_package_whose_archive_lists_its_tree(self):
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "patch files")
            os.makedirs(os.path.join(folder, "Data", "Maps"))
            for name, data in (("Config.exe", b"MZ"), ("Data/Maps/a.map", b"map" * 100)):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            output = os.path.join(work, "p.exe")
            result = self.run_tool(folder, output)
            self.assertEqual(result.returncode, 0, result.stderr)
            listing = subprocess.run(["rar", "lb", output], capture_output=True, text=True).stdout
            self.assertEqual(sorted(listing.split()),
                             sorted(["Config.exe", "Data", "Data/Maps", "Data/Maps/a.map"]))


if __name__ == "__main__":
    unittest.main()
