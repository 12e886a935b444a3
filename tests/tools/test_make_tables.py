"""The program's tables are data: a language is a new column of resources/texts.tsv and its
rules, nothing else. A scratch copy with a third language makes a catalogue (tools/make_tables.py,
then the catalogue's own code compiled on the host) that chooses it by its OEM code page and
holds its texts in its code page's bytes, beside the two it had. A table that breaks its rules
is refused with its file, line and rule."""
import os
import shutil
import subprocess
import tempfile
import unittest

from tools import paths, tables

DRIVER = os.path.join(paths.ROOT, "tests", "tools", "catalogue_driver.cpp")
CATALOGUE = os.path.join(paths.ROOT, "src", "core", "message_catalogue.cpp")

# German, chosen by the OEM code pages of Western Europe, stored in Windows-1252.
GERMAN = {
    "language": "Deutsch",
    "oem code pages": "850 858",
    "code page": "1252",
    "Caption": "Tarvens-Patch v.1.02",
    "LibraryNotFound": "'UnPack.dll' nicht gefunden!",
    "ConfirmPatch": "Tarvens patchen?",
    "PatchComplete": "Patch abgeschlossen!",
    "ArchiveDamaged": "Archiv beschädigt!",
    "SelectLocation": "Tarvens-Ordner wählen!",
    "InstallationNotFound": "Tarvens-Installation nicht gefunden!",
    "RussianVersionOnly": "Nur für die russische Version!",
    "WriteFailed": "Tarvens-Dateien können nicht geschrieben werden! Platz prüfen und Spiel "
                   "schließen.",
    "Cancel": "Abbrechen",
}


def with_column(source, target, column, cells):
    """A copy of the texts file with one more column; cells by the row's key."""
    with open(source, encoding="utf-8") as f:
        lines = f.read().splitlines()
    out = []
    header_seen = False
    for line in lines:
        if not line or line.startswith("#"):
            out.append(line)
        elif not header_seen:
            header_seen = True
            out.append(line + "\t" + column)
        else:
            out.append(line + "\t" + cells[line.split("\t")[0]])
    with open(target, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def run(*command, input=None):
    return subprocess.run(command, capture_output=True, text=True, input=input,
                          stdin=subprocess.DEVNULL if input is None else None,
                          env=dict(os.environ, PYTHONPATH=paths.ROOT,
                                   PYTHONDONTWRITEBYTECODE="1"))


class ThirdLanguageTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tarvens-tables-")
        self.addCleanup(shutil.rmtree, self.work)
        self.texts = os.path.join(self.work, "texts.tsv")
        with_column(paths.TEXTS, self.texts, "de", GERMAN)

    def catalogue(self):
        """The catalogue built from the scratch texts: its driver's path."""
        out = os.path.join(self.work, "tables")
        made = run(paths.MAKE_TABLES, "--out", out, "--texts", self.texts)
        self.assertEqual(made.returncode, 0, made.stderr)
        driver = os.path.join(self.work, "catalogue")
        built = run("g++", "-std=c++17", "-Wall", "-Wextra", "-Werror",
                    "-I", os.path.join(paths.ROOT, "src"), "-I", out, "-o", driver, DRIVER,
                    CATALOGUE, os.path.join(out, "core", "message_texts.cpp"))
        self.assertEqual(built.returncode, 0, built.stderr)
        return driver

    def test_a_third_column_is_a_third_language_with_no_code_edited(self):
        driver = self.catalogue()
        texts = tables.Texts(self.texts)
        self.assertEqual([l.column for l in texts.languages], ["en", "ru", "de"])
        # Each language's own code pages, and pages no language names.
        for page, column in ((437, "en"), (866, "ru"), (850, "de"), (858, "de"), (1251, "en"),
                             (0, "en")):
            with self.subTest(page=page):
                shown = run(driver, str(page)).stdout.splitlines()
                language = texts.language(column)
                self.assertEqual(shown[0], "language %d" % language.index)
                self.assertEqual(shown[1:], [texts.encoded(column, key).hex()
                                             for key in texts.keys])
        # German in Windows-1252: ä is the byte E4.
        self.assertIn(b"\xe4", texts.encoded("de", "SelectLocation"))

    def test_the_texts_in_the_repository_make_the_same_catalogue_as_the_program_holds(self):
        """The two languages the program ships, through the same driver: what the unit tests
        hold the program's build to, here from a scratch build."""
        shutil.copy(paths.TEXTS, self.texts)
        driver = self.catalogue()
        texts = tables.texts()
        shown = run(driver, "866").stdout.splitlines()
        self.assertEqual(shown[1:], [texts.encoded("ru", k).hex() for k in texts.keys])


class RefusedTableTest(unittest.TestCase):
    """Each rule of a table, broken once in a scratch copy: make_tables refuses it, naming the
    file and the rule, and writes nothing."""

    CASES = [
        # (what, file, the change: (old, new) in that file, words of the refusal)
        ("a text its code page cannot hold", "texts.tsv",
         ("Архив Повреждён!", "Архив Повреждён ü!"), "code page 1251 lacks"),
        ("two languages of the other code pages", "texts.tsv",
         ("other\t866", "other\tother"), "exactly one language is 'other'"),
        ("a code page that is no number", "texts.tsv",
         ("1252\t1251", "1252\tkoi8"), "is not one Python can encode"),
        ("a text without its Russian", "texts.tsv",
         ("Patching Complete!\tИсправления Внесены!", "Patching Complete!\t"), "has no ru text"),
        ("a row short of a cell", "texts.tsv",
         ("\tCancel\tCancel", "\tCancel"), "cells where the header has"),
        ("a key twice", "texts.tsv",
         ("WriteFailed\twrite_failed", "Cancel\twrite_failed"), "UpperCamelCase"),
        ("an end naming no text", "run_ends.tsv",
         ("Damaged\tArchiveDamaged", "Damaged\tArchiveBroken"), "not a key of texts.tsv"),
        ("a told end without a box", "run_ends.tsv",
         ("Cancelled\t-\t-\tno", "Cancelled\t-\t-\tyes"), "told is yes"),
        ("a box of no kind", "run_ends.tsv",
         ("\tError\tyes\t1\tcannot write", "\tFatal\tyes\t1\tcannot write"), "kinds"),
        ("a device name in lower case", "device_names.txt", ("\nNUL\n", "\nnul\n"), "upper case"),
    ]

    def test_each_broken_rule_is_refused_with_its_file(self):
        for what, name, (old, new), words in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as work:
                copies = {}
                for source in (paths.TEXTS, paths.RUN_ENDS, paths.DEVICE_NAMES):
                    copies[os.path.basename(source)] = os.path.join(work,
                                                                    os.path.basename(source))
                    shutil.copy(source, copies[os.path.basename(source)])
                with open(copies[name], encoding="utf-8") as f:
                    text = f.read()
                self.assertIn(old, text)
                with open(copies[name], "w", encoding="utf-8") as f:
                    f.write(text.replace(old, new, 1))
                out = os.path.join(work, "tables")
                made = run(paths.MAKE_TABLES, "--out", out, "--texts", copies["texts.tsv"],
                           "--ends", copies["run_ends.tsv"],
                           "--devices", copies["device_names.txt"])
                self.assertEqual(made.returncode, 1, made.stdout + made.stderr)
                self.assertIn(name, made.stderr)
                self.assertIn(words, made.stderr)
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()


class DeviceNamesTest(unittest.TestCase):
    def test_the_assembler_refuses_every_listed_name_and_says_which_are_devices(self):
        names = tables.device_names()
        lines = [n for name in names for n in (name, name.lower() + ".txt", name + "x")]
        checked = run(paths.ASSEMBLER, "--check-names", "-", input="\n".join(lines) + "\n")
        refused = {}
        for line in checked.stdout.splitlines():
            number, key, problem, name = line.split("\t")
            refused[name] = (key, problem)
        for name in names:
            for variant in (name, name.lower() + ".txt"):
                with self.subTest(variant):
                    self.assertEqual(refused[variant][0], "device-name")
                    self.assertIn(tables.device_words(), refused[variant][1])
            self.assertNotIn(name + "x", refused)
