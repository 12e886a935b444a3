"""The tools land names by the program's rules: the assembler's --check-names and its join
are held to the case table the program's unit test reads (tests/fixtures/landing_cases.tsv),
the tools' case fold to the one of case_fold_cases.tsv, and an archive of hostile names, as
rar itself and as tests/fixtures/rar2_writer.py write them, is refused entry by entry with
no package written."""
import os
import re
import subprocess
import tempfile
import unittest

from tests.fixtures import rar2_writer
from tests.tools.test_assemble_package import unicode_field_name
from tools import package_names, paths
from tools.file_tree import write_tree

ASSEMBLER = paths.ASSEMBLER
FIXTURES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        "fixtures")
UNICODE_NAME = 0x0200
REFUSAL = "archive cannot land on Windows as it is: entry "

# The words each rule's refusal carries.
REASONS = {
    "prefix-dropped": "would not land as it is stored: the library drops drives",
    "trailing-dot-or-blank": "ends in a dot or a blank",
    "device-name": "is a device name on Windows",
    "forbidden-character": "holds a character Windows forbids",
    "control-character": "holds a control character",
    "stream-name": "names a stream",
    "empty-component": "has an empty name between two separators",
    "component-too-long": "longer than the 255 characters NTFS holds",
    "too-long": "longer than the 1023 characters an entry's name can have in the library's header",
}


def cell(text):
    """{U+XXXX} is that character, {N*c} N times c, {} nothing."""
    def escape(match):
        inside = match.group(1)
        if inside.startswith("U+"):
            return chr(int(inside[2:], 16))
        if "*" in inside:
            count, character = inside.split("*", 1)
            return character * int(count)
        return ""
    return re.sub(r"\{([^}]*)\}", escape, text)


def table(name):
    rows = []
    with open(os.path.join(FIXTURES, name), encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line and not line.startswith("#"):
                rows.append(line.split("\t"))
    return rows


def check_names(names):
    """The assembler's refusals of names: {line number: (key, reason, name)}, and its status."""
    result = subprocess.run([ASSEMBLER, "--check-names", "-"],
                            input="".join(n + "\n" for n in names).encode("utf-8"),
                            capture_output=True)
    refused = {}
    for line in result.stdout.decode("utf-8").split("\n"):
        if line:
            number, key, reason, name = line.split("\t", 3)
            refused[int(number)] = (key, reason, name)
    return refused, result


class SharedTableTest(unittest.TestCase):
    def test_the_assembler_refuses_each_name_of_the_table_for_the_table_s_reason(self):
        rows = table("landing_cases.tsv")
        self.assertTrue(rows)
        refused, result = check_names([cell(stored) for stored, _, _ in rows])
        self.assertEqual(result.returncode, 1, result.stderr)
        for number, (stored, lands, reason) in enumerate(rows, 1):
            with self.subTest(stored[:40]):
                self.assertIn(reason, list(REASONS) + ["lands"])
                if reason == "lands":
                    self.assertNotIn(number, refused)
                    continue
                self.assertIn(number, refused)
                key, text, name = refused[number]
                self.assertEqual(key, reason)
                self.assertIn(REASONS[reason], text)
                self.assertEqual(name, cell(stored))
                if reason == "prefix-dropped":
                    self.assertIn('which leaves "%s"' % cell(lands) if cell(lands) else
                                  "which leaves nothing", text)
                    # "c:d.txt" is a stream of a file "c" to Windows, and says so first.
                    stream = re.match(r"[^\\/]:[^\\/]", cell(stored)) is not None
                    self.assertEqual(text.startswith("names a stream"), stream, text)

    def test_names_that_all_land_pass_and_unreadable_input_is_not_a_refusal(self):
        rows = [cell(stored) for stored, _, reason in table("landing_cases.tsv")
                if reason == "lands"]
        refused, result = check_names(rows)
        self.assertEqual((refused, result.returncode), ({}, 0), result.stderr)
        empty = subprocess.run([ASSEMBLER, "--check-names", "-"], input=b"",
                               capture_output=True)
        self.assertEqual((empty.returncode, empty.stdout), (0, b""))
        missing = subprocess.run([ASSEMBLER, "--check-names", "/nonexistent/names.txt"],
                                 capture_output=True, text=True)
        self.assertEqual(missing.returncode, 2)
        self.assertIn("cannot read /nonexistent/names.txt", missing.stderr)

    def test_a_name_that_is_not_utf8_is_refused_by_line(self):
        result = subprocess.run([ASSEMBLER, "--check-names", "-"],
                                input=b"fine.txt\nbad\xff.txt\n\xc0\xaf\nCON\n"
                                      b"\xed\xa0\x80.txt\ncut\xd0\n\xf0\x9f\x98\x80.txt\n"
                                      b"\xd0\x9a\xd0\xbe\xd0\xbc\xc2\xb9\n",
                                capture_output=True)
        self.assertEqual(result.returncode, 1)
        keys = [line.split(b"\t")[:2] for line in result.stdout.split(b"\n") if line]
        # An overlong form, a surrogate and a cut sequence are not UTF-8; a character past
        # U+FFFF is, and "Ком¹" is no device.
        self.assertEqual(keys, [[b"2", b"not-utf8"], [b"3", b"not-utf8"], [b"4", b"device-name"],
                                [b"5", b"not-utf8"], [b"6", b"not-utf8"]])

    def test_the_tools_fold_case_as_the_program_does(self):
        rows = table("case_fold_cases.tsv")
        self.assertTrue(rows)
        for first, second, verdict in rows:
            with self.subTest(first + " / " + second):
                same = package_names.ntfs_upcase(cell(first)) == \
                    package_names.ntfs_upcase(cell(second))
                self.assertEqual(same, verdict == "same")


class HostileArchiveTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvens-landing-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])

    def join(self, archive):
        output = os.path.join(self.dir, "package.exe")
        result = subprocess.run([ASSEMBLER, paths.PROGRAM, paths.LIBRARY, archive, output],
                                capture_output=True, text=True,
                                env=dict(os.environ, LC_ALL="C.UTF-8"))
        return result, output

    def assert_each_refused(self, archive, hostile):
        """hostile: (name as listed, rule key); each is named with its reason, and only they."""
        result, output = self.join(archive)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertFalse(os.path.exists(output))
        lines = [line for line in result.stderr.split("\n") if REFUSAL in line]
        for name, key in hostile:
            with self.subTest(name[:40]):
                self.assertTrue(any(REFUSAL + name + " " in line and REASONS[key] in line
                                    for line in lines), result.stderr)
        self.assertEqual(len(lines), len(hostile), result.stderr)

    def test_old_format_names_rar_would_not_write_are_refused_entry_by_entry(self):
        # Names the library reads with its own separator, "/".
        hostile = [
            ("..\\evil.exe", "../evil.exe", "prefix-dropped"),
            ("Data\\..\\..\\boot.ini", "Data/../../boot.ini", "prefix-dropped"),
            ("C:\\Windows\\win.ini", "C:/Windows/win.ini", "prefix-dropped"),
            ("C:evil.exe", "C:evil.exe", "prefix-dropped"),
            ("\\\\server\\share\\x.txt", "//server/share/x.txt", "prefix-dropped"),
            ("CON", "CON", "device-name"),
            ("Data\\nul.txt", "Data/nul.txt", "device-name"),
            ("CONIN$", "CONIN$", "device-name"),
            ("conout$.log", "conout$.log", "device-name"),
            ("Config.exe:evil", "Config.exe:evil", "stream-name"),
            ("Data\\a:b", "Data/a:b", "stream-name"),
            ("n" * 256, "n" * 256, "component-too-long"),
            ("notes.", "notes.", "trailing-dot-or-blank"),
            ("Data\\notes ", "Data/notes ", "trailing-dot-or-blank"),
            ("why?.txt", "why?.txt", "forbidden-character"),
            ("bell\x07.txt", "bell\x07.txt", "control-character"),
        ]
        superscripts = [("COM\u00b9", "device-name"), ("lpt\u00b2.txt", "device-name"),
                        ("LPT\u00b3", "device-name")]
        archive = os.path.join(self.dir, "hostile.rar")
        rar2_writer.write_archive(archive, [
            rar2_writer.Entry("Config.exe", b"MZ config"),
            rar2_writer.Entry("Data", folder=True),
            *[rar2_writer.Entry(stored, b"x") for stored, _, _ in hostile],
            *[rar2_writer.Entry(unicode_field_name(name), b"x",
                                flags=rar2_writer.LONG_BLOCK | UNICODE_NAME)
              for name, _ in superscripts],
        ])
        self.assert_each_refused(archive, [(listed, key) for _, listed, key in hostile] +
                                 superscripts)

    def test_rar_s_own_archive_of_a_linux_folder_is_refused_entry_by_entry(self):
        hostile = [("CONIN$", "device-name"), ("Data/COM\u00b9.txt", "device-name"),
                   ("Data/a:b", "stream-name"), ("trailing.", "trailing-dot-or-blank"),
                   ("blank ", "trailing-dot-or-blank"), ("a|b", "forbidden-character"),
                   ("Texts/LPT9", "device-name")]
        tree = os.path.join(self.dir, "tree")
        write_tree(tree, {"Config.exe": b"MZ", **{name: b"x" for name, _ in hostile}})
        archive = os.path.join(self.dir, "linux.rar")
        subprocess.run(["rar", "a", "-r", "-ep1", "-idq", archive, "./"], cwd=tree, check=True,
                       env=dict(os.environ, LC_ALL="C.UTF-8"))
        self.assert_each_refused(archive, hostile)

    def test_names_unchecked_joins_hostile_names_for_the_program_s_own_tests(self):
        archive = os.path.join(self.dir, "escape.rar")
        rar2_writer.write_archive(archive, [
            rar2_writer.Entry("Config.exe", b"MZ config"),
            rar2_writer.Entry("..\\evil.exe", b"x"), rar2_writer.Entry("CON", b"x"),
        ])
        output = os.path.join(self.dir, "escape.exe")
        result = subprocess.run([ASSEMBLER, "--names-unchecked", paths.PROGRAM, paths.LIBRARY,
                                 archive, output], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        verified = subprocess.run([ASSEMBLER, "--verify", output], capture_output=True,
                                  text=True)
        self.assertEqual(verified.returncode, 0, verified.stderr)

    def test_an_archive_whose_names_all_land_is_joined(self):
        archive = os.path.join(self.dir, "fine.rar")
        rar2_writer.write_archive(archive, [
            rar2_writer.Entry("Config.exe", b"MZ config"),
            rar2_writer.Entry("COM0.txt", b"x"), rar2_writer.Entry("LPT10", b"x"),
            rar2_writer.Entry("CONSOLE.txt", b"x"), rar2_writer.Entry("n" * 255, b"x"),
            rar2_writer.Entry(".hidden", b"x"),
        ])
        result, output = self.join(archive)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(output))


if __name__ == "__main__":
    unittest.main()
