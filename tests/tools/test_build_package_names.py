"""tools/build-package refuses a folder Windows cannot hold, naming every
offending path before it packs anything, and packs what it can hold whole:
dotfiles, and with --follow-links what a link inside the folder points at."""
import os
import subprocess
import tempfile
import unittest

from tests.tools.package_tool import build_package
from tools import paths

BUILD_PACKAGE = paths.BUILD_PACKAGE


def link(target, name):
    return ("link", target, name)


# Names that do not land as they are, refused alike from a folder and from a ready archive:
# name, the paths beside Config.exe, and the paths the refusal must name (a combining mark
# shown as \\uNNNN, so that the decomposed twin can be told apart).
LANDING_REFUSALS = [
    ("composed and decomposed twins", ["Data/\u00c4.txt", "Data/A\u0308.txt"],
     ["Data/\u00c4.txt", "Data/A\\u0308.txt"]),
    ("twins once composed and upper-cased", ["\u00e4.txt", "A\u0308.TXT"],
     ["\u00e4.txt", "A\\u0308.TXT"]),
    ("CONIN$", ["CONIN$"], ["CONIN$"]),
    ("conout$ with an extension", ["Data/conout$.log"], ["Data/conout$.log"]),
    ("COM with a superscript one", ["COM\u00b9"], ["COM\u00b9"]),
    ("lpt with a superscript two and an extension", ["Texts/lpt\u00b2.txt"],
     ["Texts/lpt\u00b2.txt"]),
    ("LPT with a superscript three", ["LPT\u00b3/"], ["LPT\u00b3"]),
    ("Cyrillic names equal but for case", ["\u0422\u0415\u041a\u0421\u0422.txt",
                                            "\u0442\u0435\u043a\u0441\u0442.txt"],
     ["\u0422\u0415\u041a\u0421\u0422.txt", "\u0442\u0435\u043a\u0441\u0442.txt"]),
    ("folders equal but for case, each with a file", ["Data/a.txt", "DATA/b.txt"],
     ["DATA", "Data"]),
]

# Names NTFS holds side by side though Python's casefold makes them twins: its upcase table
# maps one character to one, and \u00df and the Kelvin sign have no such upper case.
NTFS_DISTINCT = ["stra\u00dfe.txt", "STRASSE.txt", "\u00df", "ss", "\u212a.txt", "k.txt"]

# name: the paths to make beside Config.exe ("/" ends a folder), the options, and
# the paths the refusal must name.
REFUSALS = [
    ("a backslash", ["Data/a\\b.txt"], [], ["Data/a\\b.txt"]),
    ("a colon", ["c:d.txt"], [], ["c:d.txt"]),
    ("a star", ["Data/*.txt"], [], ["Data/*.txt"]),
    ("a question mark", ["why?.txt"], [], ["why?.txt"]),
    ("a double quote", ['say "hi".txt'], [], ['say "hi".txt']),
    ("angle brackets", ["<a>.txt"], [], ["<a>.txt"]),
    ("a bar", ["a|b/"], [], ["a|b"]),
    ("a control character", ["bell\x07.txt"], [], ["bell\x07.txt"]),
    ("a tab", ["Data/tab\there.txt"], [], ["Data/tab\there.txt"]),
    ("a trailing dot", ["notes."], [], ["notes."]),
    ("a trailing blank", ["Data/notes "], [], ["Data/notes "]),
    ("a folder with a trailing dot", ["Maps./"], [], ["Maps."]),
    ("CON", ["CON"], [], ["CON"]),
    ("nul with an extension", ["Data/nul.txt"], [], ["Data/nul.txt"]),
    ("Aux in mixed case", ["Aux.cfg.bak"], [], ["Aux.cfg.bak"]),
    ("prn as a folder", ["prn/"], [], ["prn"]),
    ("COM1", ["COM1.log"], [], ["COM1.log"]),
    ("com9", ["com9"], [], ["com9"]),
    ("LPT1", ["LPT1"], [], ["LPT1"]),
    ("lpt9 with an extension", ["Texts/lpt9.txt"], [], ["Texts/lpt9.txt"]),
    ("names equal but for case", ["Data/readme.txt", "Data/README.TXT"], [],
     ["Data/README.TXT", "Data/readme.txt"]),
    ("a folder and a file equal but for case", ["maps/", "Maps"], [], ["Maps", "maps"]),
    ("a symbolic link", ["Data/real.txt", link("real.txt", "Data/alias.txt")], [],
     ["Data/alias.txt"]),
    ("a link out of the folder", [link("/etc/hostname", "host.txt")], ["--follow-links"],
     ["host.txt"]),
    ("a link to nothing", [link("missing.txt", "dangling.txt")], ["--follow-links"],
     ["dangling.txt"]),
    ("a link to a folder that holds it", ["Data/", link("..", "Data/up")], ["--follow-links"],
     ["Data/up"]),
    ("a name that is not UTF-8", ["bad\udcff.txt"], [], ["bad\\xff.txt"]),
    ("every fault at once", ["a*b", "Data/CON.txt", "Data/x.", "Texts/q?"], [],
     ["a*b", "Data/CON.txt", "Data/x.", "Texts/q?"]),
] + [(name, names, [], named) for name, names, named in LANDING_REFUSALS]

# Names Windows holds, which must not be refused.
ACCEPTED = ["CONFIG.SYS", "Console.txt", "COM10.txt", "LPT0", "nul_file", ".hidden",
            "Data/.settings", "a.b.c", "Привет.txt", "Data/space in name.txt", "CONIN",
            "COM\u2074.txt", "CON$"] + NTFS_DISTINCT


def make(folder, names):
    os.makedirs(folder)
    with open(os.path.join(folder, "Config.exe"), "wb") as f:
        f.write(b"MZ")
    for path in names:
        if isinstance(path, tuple):
            _, target, name = path
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            os.symlink(target, os.path.join(folder, name))
        elif path.endswith("/"):
            os.makedirs(os.path.join(folder, path), exist_ok=True)
        else:
            os.makedirs(os.path.dirname(os.path.join(folder, path)), exist_ok=True)
            with open(os.path.join(folder, path), "wb") as f:
                f.write(b"data of " + path.encode("utf-8", "surrogateescape"))


def assert_refused(test, result, output, named):
    """The build refused, naming every path of named, and wrote no package."""
    test.assertNotEqual(result.returncode, 0, result.stdout + result.stderr)
    for path in named:
        test.assertIn('"%s"' % path, result.stderr)
    test.assertIn("nothing was packed", result.stderr)
    test.assertFalse(os.path.exists(output))


def listing(package):
    result = subprocess.run(["rar", "lb", package], capture_output=True, text=True)
    return sorted(result.stdout.splitlines())


class NameTest(unittest.TestCase):
    def build(self, names, options=()):
        work = tempfile.mkdtemp(prefix="tarvens-names-")
        self.addCleanup(subprocess.run, ["rm", "-rf", work])
        folder = os.path.join(work, "patch")
        make(folder, names)
        output = os.path.join(work, "p.exe")
        result = subprocess.run([BUILD_PACKAGE, *options, folder, output],
                                capture_output=True, text=True)
        return result, output

    def test_each_name_windows_cannot_hold_refuses_the_folder(self):
        for name, names, options, named in REFUSALS:
            with self.subTest(name):
                assert_refused(self, *self.build(names, options), named)

    def test_a_colon_is_refused_as_the_stream_windows_reads_in_it(self):
        # One letter before the colon reads as a drive to the library too; a longer name as a
        # stream alone. Either way the reason says what the publisher's name means there.
        for name, reason in (("a:b", 'names a stream ("a:b" is the stream "b" of a file "a" '
                                     'on Windows)'),
                             ("c:d.txt", 'names a stream ("c:d.txt" is the stream "d.txt" of a '
                                         'file "c" on Windows)'),
                             ("Data/notes:old", "names a stream")):
            with self.subTest(name):
                result, output = self.build([name])
                assert_refused(self, result, output, [name])
                line = [x for x in result.stderr.splitlines() if '"%s"' % name in x][0]
                self.assertIn(reason, line)
                self.assertNotIn("drive", line.split("names a stream")[0])

    def test_names_windows_holds_are_packed_dotfiles_included(self):
        result, output = self.build(ACCEPTED)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(listing(output),
                         sorted(["Config.exe", "Data"] + ACCEPTED))

    def test_follow_links_packs_what_a_link_inside_points_at(self):
        names = ["Data/real.txt", "Maps/world.map", link("real.txt", "Data/alias.txt"),
                 link("../Maps", "Data/maps")]
        result, output = self.build(names, ["--follow-links"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(listing(output), sorted(
            ["Config.exe", "Data", "Data/real.txt", "Data/alias.txt", "Data/maps",
             "Data/maps/world.map", "Maps", "Maps/world.map"]))
        extracted = tempfile.mkdtemp(prefix="tarvens-names-x-")
        self.addCleanup(subprocess.run, ["rm", "-rf", extracted])
        subprocess.run(["rar", "x", "-idq", output, extracted + "/"], check=True)
        with open(os.path.join(extracted, "Data", "alias.txt"), "rb") as f:
            self.assertEqual(f.read(), b"data of Data/real.txt")
        self.assertFalse(os.path.islink(os.path.join(extracted, "Data", "alias.txt")))

    def test_long_and_decomposed_names_are_packed_with_a_warning(self):
        deep = "/".join(["d" * 60] * 3) + "/" + "f" * 30 + ".txt"
        cases = [
            ("a path over 200 characters", [deep], deep, "characters long"),
            ("a decomposed name", ["Data/A\u0308.txt"], "Data/A\\u0308.txt",
             'lands composed (NFC) as "\u00c4.txt"'),
        ]
        for name, names, named, reason in cases:
            with self.subTest(name):
                result, output = self.build(names)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn('warning: "%s" ' % named, result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertTrue(os.path.isfile(output))


class ArchiveNameTest(unittest.TestCase):
    """--archive checks the names of a ready archive as a folder's are checked, from the
    assembler's listing of them."""

    def pack_and_join(self, names, switches=()):
        work = tempfile.mkdtemp(prefix="tarvens-archive-names-")
        self.addCleanup(subprocess.run, ["rm", "-rf", work])
        folder = os.path.join(work, "patch")
        make(folder, names)
        archive = os.path.join(work, "ready.rar")
        subprocess.run(["rar", "a", "-r", "-idq", *switches, archive, "."], cwd=folder,
                       check=True)
        output = os.path.join(work, "p.exe")
        return build_package("--archive", archive, output), output

    def test_names_that_do_not_land_as_they_are_refuse_the_archive(self):
        for name, names, named in LANDING_REFUSALS:
            with self.subTest(name):
                assert_refused(self, *self.pack_and_join(names), named)

    def test_links_kept_by_rar_are_named_up_front_with_the_other_names(self):
        # rar -ol keeps links as links; the program would write them as files or fail.
        names = ["Data/real.txt", link("real.txt", "Data/alias.txt"), link("../Data", "Maps"),
                 "CON.txt"]
        result, output = self.pack_and_join(names, ["-ol"])
        assert_refused(self, result, output, ["Data/alias.txt", "Maps", "CON.txt"])
        self.assertIn("is a Unix symbolic link to real.txt", result.stderr)
        self.assertIn("3 refusal(s)", result.stderr)
        # Named in the names step: neither rar's test nor the assembler has run.
        self.assertNotIn("tested", result.stdout)
        self.assertNotIn("assemble_package", result.stderr)
        self.assertNotIn("Traceback", result.stderr)

    def test_names_ntfs_holds_apart_are_joined(self):
        result, output = self.pack_and_join(NTFS_DISTINCT)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(listing(output), sorted(["Config.exe"] + NTFS_DISTINCT))


if __name__ == "__main__":
    unittest.main()
