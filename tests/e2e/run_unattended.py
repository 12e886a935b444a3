#!/usr/bin/env python3
"""End-to-end runs of the real package unattended, as a deployment script or a publisher's QA
runs it: `PACKAGE /S` (and /D=) under Wine with no display at all, in English and Russian, each
end told by its own exit status and the run's log, a line the program cannot read by exit 2 and
the usage on the error stream; then the same switches with a player at the screen, under Xvfb
(the usage in a box, /D= in place of the uninstall entry and the picker)."""
import contextlib
import filecmp
import os
import shutil
import sys
import tempfile
import time
import unittest

from tests import summary
from tests.e2e import packages
from tests.e2e.game_runs import Run, both_languages, prefixes
from tools import paths, tables
from tools.wine import LANGUAGES, Display, Prefix, run_probe, run_unattended
from tools.wine.game import (OLD_RUN_LOG_NAME, RUN_LOG_NAME, drive_state, folder_state,
                             patch_leftovers, staging_folders)

WORK = os.path.join(paths.BUILD, "e2e-unattended")

built = None


def setUpModule():
    global built
    built = packages.Packages(os.path.join(WORK, "packages"))
    for lang in LANGUAGES:
        prefixes[lang] = Prefix(os.path.join(WORK, "prefix-" + lang), lang=lang).create()


def tearDownModule():
    for prefix in prefixes.values():
        prefix.kill()


class UnattendedRun(Run):
    """A Run without the game's uninstall entry unless a test sets it, started with switches
    and no display."""

    def __init__(self, lang, folder=None):
        super().__init__(lang, folder)
        self.install_location(None)

    def unattended(self, package, switches=("/S",), line=None):
        return run_unattended(self.prefix, package, switches, lang=self.lang, line=line,
                              timeout_s=120)

    @contextlib.contextmanager
    def locked(self, name):
        """The game folder's file held open and locked by another program of the prefix for
        the block."""
        with tempfile.TemporaryDirectory(prefix="e2e-lock-") as work:
            ready, stop = os.path.join(work, "ready"), os.path.join(work, "stop")
            win = self.prefix.windows_path
            with self.helper(paths.LOCK_FILE, self.game_windows + "\\" + name, win(ready),
                             win(stop)) as holder:
                try:
                    deadline = time.monotonic() + 60
                    while not os.path.exists(ready):
                        if holder.poll() is not None or time.monotonic() > deadline:
                            raise AssertionError("lock_file.exe did not get ready")
                        time.sleep(0.05)
                    yield
                finally:
                    open(stop, "w").close()

    def log_files(self):
        return [os.path.join(self.temp, RUN_LOG_NAME), os.path.join(self.temp, OLD_RUN_LOG_NAME)]


class UnattendedE2E(unittest.TestCase):
    run_class = UnattendedRun

    def ended(self, run, result, end, cause=None):
        """The run ended by itself, with the unattended exit status of this end, that end
        last in its log (after this cause, when given), nothing on the error stream and no
        library staged."""
        row = tables.end(end)
        self.assertEqual(result.exit_code, int(row["unattended exit status"]), result)
        self.assertEqual(result.end, row["log"], result)
        self.assertTrue(result.log[-1].endswith(", exit status %d" % result.exit_code), result)
        if cause is not None:
            self.assertTrue(any(cause in c for c in result.causes), result)
        # Without a display a box would fail unseen: the log says none was asked for.
        self.assertTrue(any("unattended (/S)" in line for line in result.log), result)
        self.assertFalse(any("the player answered" in line for line in result.log), result)
        self.assertEqual(result.stderr, "", result)
        self.assertEqual(staging_folders(run.temp) + staging_folders(run.system_temp), [])
        self.assertFalse(os.path.exists(run.staged))

    def patched(self, run, result, tree, folder=None):
        self.ended(run, result, "Completed")
        folder = folder or run.game
        for base, _, files in os.walk(tree):
            for name in files:
                source = os.path.join(base, name)
                target = os.path.join(folder, os.path.relpath(source, tree))
                self.assertTrue(filecmp.cmp(source, target, shallow=False), target)
        self.assertTrue(run.game_setup.original_intact(folder))
        # Nothing waits for a box: the backup is gone before the process ends.
        self.assertEqual(patch_leftovers(folder), [])
        self.assertTrue(os.path.isfile(run.shortcut))


class UnattendedTest(UnattendedE2E):
    @both_languages
    def test_a_success_patches_and_tells_its_end_by_the_status_alone(self, run):
        run.install_location(run.game_windows)
        # Older copies go to a backup, which must not outlive the run.
        run.fill({"Config.exe": b"MZ the game's older config", "Data\\items.cfg": b"old=1"})
        result = run.unattended(built.rar5)
        self.patched(run, result, built.tree)
        self.assertLess(result.duration_s, 60, result)

    @both_languages
    def test_each_failure_ends_with_its_own_status_and_the_folder_as_it_was(self, run):
        latin = "C:\\Games\\Tarvens"

        def installed(r):
            r.game_setup.install_location(r.game_windows)

        def another_edition(r):
            shutil.rmtree(r.prefix.unix_path(latin), ignore_errors=True)
            os.makedirs(r.prefix.unix_path(latin))
            r.game_setup.install_location(latin)

        old = {"Config.exe": b"MZ the game's older config", "Data\\good.cfg": b"older good.cfg"}
        cases = [
            # (what, package, set-up, end, words of its cause)
            ("the library region cut", built.cut_in_library, installed, "LibraryNotFound",
             "the package's library region is cut short"),
            ("no uninstall entry and no /D=", built.rar5, lambda r: None, "InstallationNotFound",
             "no one is at the screen (/S) to pick the folder"),
            ("another edition: no warning, no Shift", built.rar5, another_edition,
             "AnotherEdition", latin + " is not the Russian edition's folder"),
            ("a damaged entry, undone", built.damaged_entry, installed, "Damaged", None),
            ("a sealed archive that fails its seal", built.flipped, installed, "Damaged",
             "the archive's SHA-256 is not the seal's"),
        ]
        statuses = set()
        for what, package, arrange, end, cause in cases:
            with self.subTest(what):
                run = UnattendedRun(run.lang)
                arrange(run)
                run.fill(old)
                before = folder_state(run.game)
                result = run.unattended(package)
                self.ended(run, result, end, cause)
                self.assertEqual(folder_state(run.game), before)
                self.assertFalse(os.path.exists(run.shortcut))
                statuses.add(result.exit_code)
        with self.subTest("a file the patch replaces locked by another program"):
            run = UnattendedRun(run.lang)
            installed(run)
            run.fill(old)
            before = folder_state(run.game)
            with run.locked("Config.exe"):
                result = run.unattended(built.rar5)
            self.ended(run, result, "WriteFailed")
            self.assertEqual(folder_state(run.game), before)
            statuses.add(result.exit_code)
        # Each end a script tells apart has its own number, none of them 0 or 1.
        self.assertEqual(len(statuses), 5, statuses)
        self.assertFalse(statuses & {0, 1, 2}, statuses)

    @both_languages
    def test_d_names_a_folder_that_has_no_uninstall_entry(self, run):
        result = run.unattended(built.rar5, ["/S", "/D=" + run.game_windows])
        self.patched(run, result, built.tree)
        self.assertIn("game folder from the command line's /D=: " + run.game_windows,
                      "\n".join(result.log))

    @both_languages
    def test_d_with_blanks_and_cyrillic_letters_as_windows_quotes_it_and_as_written(self, run):
        folder = "C:\\Мои Игры\\" + run.text["title"]
        run = UnattendedRun(run.lang, folder=folder)
        for how, switches, line in (
                ("as Windows quotes an argument with blanks", ["/S", "/D=" + folder], None),
                ("the rest of the line as it stands", (), "/s /d=" + folder)):
            with self.subTest(how):
                result = run.unattended(built.rar5, switches, line=line)
                self.patched(run, result, built.tree)
                # The folder itself, not a look-alike of its 8-bit forms.
                self.assertEqual(sorted(os.listdir(run.prefix.unix_path("C:\\Мои Игры"))),
                                 [run.text["title"]])

    @both_languages
    def test_d_to_a_folder_that_is_not_there_makes_none(self, run):
        missing = "C:\\Games\\Nowhere\\" + run.text["title"]
        run.install_location(run.game_windows)
        before = folder_state(run.game)
        result = run.unattended(built.rar5, ["/S", "/D=" + missing])
        self.ended(run, result, "InstallationNotFound", "the folder /D= names is not there")
        self.assertFalse(os.path.exists(run.prefix.unix_path("C:\\Games\\Nowhere")))
        self.assertEqual(folder_state(run.game), before)

    @both_languages
    def test_a_bad_line_exits_2_writes_nothing_and_prints_the_usage(self, run):
        run.install_location(run.game_windows)
        for what, switches, line, cause in (
                ("an unknown switch", ["/S", "/X"], None, "does not take: /X"),
                ("/S twice", ["/S", "/s"], None, "gives a switch twice: /s"),
                ("an empty /D=", ["/S", "/D="], None, "/D= names no folder"),
                ("/D= not last", (), "/S /D=C:\\Games /S", "/D= is not last")):
            with self.subTest(what):
                skip = run.log_files()
                before = drive_state(run.prefix, skip=skip)
                result = run.unattended(built.rar5, switches, line=line)
                self.assertEqual(result.exit_code, 2, result)
                self.assertEqual(result.meaning, tables.end("Usage")["log"])
                self.assertEqual(result.stderr.strip(), run.text["usage"], result)
                self.assertTrue(any(cause in c for c in result.causes), result)
                self.assertEqual(result.end, tables.end("Usage")["log"])
                # Not even the staged library: nothing in all of drive_c but the run's log.
                self.assertEqual(drive_state(run.prefix, skip=skip), before)


class PlayerSwitchesTest(UnattendedE2E):
    """The same switches with a player at the screen: windows, so under Xvfb, driven by the
    probe."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display(reuse=False)
        name = cls.display.__enter__()
        for prefix in prefixes.values():
            prefix.display = name

    @classmethod
    def tearDownClass(cls):
        for prefix in prefixes.values():
            prefix.kill()
            prefix.display = None
        cls.display.__exit__(None, None, None)

    def probe(self, run, steps, cmdline):
        return run_probe(run.prefix, paths.PROBE, steps, lang=run.lang, timeout_s=90,
                         cmdline=cmdline)

    @both_languages
    def test_a_bad_switch_shows_the_usage_in_a_box_and_writes_nothing(self, run):
        run.install_location(run.game_windows)
        package = run.prefix.windows_path(built.rar5)
        for cmdline in ('"%s" /x' % package, '"%s"  what ever' % package):
            with self.subTest(cmdline):
                skip = run.log_files()
                before = drive_state(run.prefix, skip=skip)
                result = self.probe(run, ["box:OK"], cmdline)
                self.assertFalse(result.timed_out, result)
                self.assertEqual(result.exit_code, 2, result)
                self.assertEqual(result.texts(), [run.text["usage"]], result)
                box = result.boxes()[0]
                self.assertEqual(box["caption"], run.text["caption"], result)
                self.assertEqual(len(box["buttons"]), 1, result)
                self.assertEqual(drive_state(run.prefix, skip=skip), before)

    @both_languages
    def test_s_shows_nothing_even_where_there_is_a_display(self, run):
        run.install_location(run.game_windows)
        result = self.probe(run, [], '"%s" /S' % run.prefix.windows_path(built.rar5))
        self.assertFalse(result.timed_out, result)
        self.assertEqual(result.exit_code, 0, result)
        self.assertEqual(result.boxes(), [], result)
        self.assertIsNone(result.first("dialog"), result)
        self.assertTrue(os.path.isfile(os.path.join(run.game, "Config.exe")))

    @both_languages
    def test_d_takes_the_place_of_the_entry_and_the_picker(self, run):
        package = run.prefix.windows_path(built.rar5)
        result = self.probe(run, ["box:Yes", "box:OK"],
                            '"%s" /D=%s' % (package, run.game_windows))
        self.assertFalse(result.timed_out, result)
        self.assertEqual(result.exit_code, 0, result)
        self.assertEqual(result.texts(), [run.text["confirm"], run.text["complete"]], result)
        self.assertIsNone(result.first("picker"), result)
        self.assertTrue(os.path.isfile(os.path.join(run.game, "Config.exe")))
        # A folder that is not there: "not found", and still no picker.
        result = self.probe(run, ["box:Yes", "box:OK"],
                            '"%s" /D=C:\\Games\\Nowhere' % package)
        self.assertEqual(result.exit_code, 1, result)
        self.assertEqual(result.texts(), [run.text["confirm"], run.text["no_install"]], result)
        self.assertIsNone(result.first("picker"), result)


if __name__ == "__main__":
    runner = unittest.TextTestRunner(verbosity=2)
    result = runner.run(unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__]))
    print(summary.of_unittest(result))
    sys.exit(0 if result.wasSuccessful() else 1)
