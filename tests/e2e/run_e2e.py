#!/usr/bin/env python3
"""End-to-end runs of the real package under Wine and Xvfb, driven as a player
would drive it: boxes read and answered, Cancel, Esc and the close box pressed,
Shift held, then the game folder, the shortcut, the temp folder and the exit
status checked, in English and Russian."""
import filecmp
import os
import shutil
import subprocess
import sys
import unittest

from tests.e2e import packages
from tests.fixtures import signing_certificate
from tools import paths
from tools.wine import LANGUAGES, Display, Game, Prefix, disk, run_probe
from tools.wine.game import UNINSTALL_KEY, folder_state

WORK = os.path.join(paths.BUILD, "e2e")

display = None
built = None
prefixes = {}


def setUpModule():
    global display, built
    built = packages.Packages(os.path.join(WORK, "packages"))
    display = Display(reuse=False)
    display_name = display.__enter__()
    for lang in LANGUAGES:
        prefixes[lang] = Prefix(os.path.join(WORK, "prefix-" + lang), lang=lang,
                                display=display_name).create()


def tearDownModule():
    for prefix in prefixes.values():
        prefix.kill()
    if display is not None:
        display.__exit__(None, None, None)


class Run:
    """One language's Wine prefix with the game installed afresh for a run; each test sets the
    uninstall entry it needs."""

    def __init__(self, lang, folder=None):
        self.lang = lang
        self.text = LANGUAGES[lang]
        self.prefix = prefixes[lang]
        self.game_setup = Game(self.prefix, lang, folder=folder)
        self.game_setup.reset(register=False)
        self.game_windows = self.game_setup.folder_windows
        self.game = self.game_setup.folder
        self.temp = self.game_setup.temp
        self.staged = self.game_setup.staged
        self.programs = self.game_setup.programs
        self.shortcut = self.game_setup.shortcut
        self.hostile_mark = self.prefix.unix_path(paths.HOSTILE_MARK)

    def install_location(self, path):
        """The uninstall entry's value; None removes the key."""
        self.game_setup.install_location(path)

    def run(self, steps, package, timeout_s=90, **kwargs):
        return run_probe(self.prefix, paths.PROBE, steps, package, lang=self.lang,
                         timeout_s=timeout_s, **kwargs)

    def place(self, package, windows):
        """The package copied to a Windows path of the prefix (its folder made afresh)."""
        path = self.prefix.unix_path(windows)
        shutil.rmtree(os.path.dirname(path), ignore_errors=True)
        os.makedirs(os.path.dirname(path))
        shutil.copy(package, path)
        return path


class E2E(unittest.TestCase):
    def check(self, run, result, exit_code, texts):
        """The run ended by itself with this status, having shown exactly these boxes,
        each under the caption of the run's language."""
        self.assertFalse(result.timed_out, result)
        self.assertEqual(result.exit_code, exit_code, result)
        self.assertEqual(result.texts(), texts, result)
        self.assertEqual(result.unexpected(), [], result)
        for box in result.boxes():
            self.assertEqual(box.get("caption"), run.text["caption"], result)

    def patched(self, run, result, tree):
        """The whole patch went into the game folder itself, the shortcut names its Config.exe
        and nothing is left staged or in a look-alike folder."""
        self.check(run, result, 0, [run.text["confirm"], run.text["complete"]])
        self.assertTreeEqual(tree, run.game)
        self.assertTrue(run.game_setup.original_intact(), run.game)
        self.assertEqual(read_link(run, run.shortcut), run.game_windows + "\\Config.exe")
        self.assertFalse(os.path.exists(run.staged))
        if run.game_setup.twin:
            self.assertFalse(os.path.exists(run.game_setup.twin), run.game_setup.twin)

    def assertTreeEqual(self, tree, folder):
        for base, _, files in os.walk(tree):
            for name in files:
                source = os.path.join(base, name)
                target = os.path.join(folder, os.path.relpath(source, tree))
                self.assertTrue(os.path.isfile(target), target)
                self.assertTrue(filecmp.cmp(source, target, shallow=False), target)


def both_languages(test):
    """Runs the test once per language, as subtests."""
    def each(self):
        for lang in LANGUAGES:
            with self.subTest(lang=lang):
                test(self, Run(lang))
    each.__name__ = test.__name__
    return each


class StartTest(E2E):
    @both_languages
    def test_no_releases_and_deletes_the_library_and_touches_nothing(self, run):
        run.install_location(run.game_windows)
        result = run.run(["box:No"], built.demo)
        self.check(run, result, 0, [run.text["confirm"]])
        self.assertEqual(result.boxes()[0]["caption"], run.text["caption"])
        if run.text["yes_no"]:
            self.assertEqual(result.boxes()[0]["buttons"], run.text["yes_no"])
        self.assertEqual(len(result.boxes()[0]["buttons"]), 2)
        self.assertFalse(os.path.exists(run.staged))
        self.assertEqual(os.listdir(run.game), ["original.txt"])

    @both_languages
    def test_a_package_without_a_library_image_reports_it(self, run):
        result = run.run(["box:OK"], built.no_library)
        self.check(run, result, 1, [run.text["not_found"]])
        self.assertEqual(len(result.boxes()[0]["buttons"]), 1)
        self.assertFalse(os.path.exists(run.staged))

    @both_languages
    def test_staging_failures_say_not_found_exit_1_and_leave_the_staged_file(self, run):
        run.install_location(run.game_windows)
        missing = "C:\\no-such-temp"
        for name, package, env in (
                ("unsealed package cut inside the library", built.cut_in_library, None),
                ("temp folder missing", built.demo, {"TMP": missing, "TEMP": missing})):
            with self.subTest(name):
                with open(run.staged, "wb") as f:
                    f.write(b"left by someone")
                result = run.run(["box:OK"], package, env=env)
                self.check(run, result, 1, [run.text["not_found"]])
                # A file at the staged path is neither used nor deleted by a failed staging.
                with open(run.staged, "rb") as f:
                    self.assertEqual(f.read(), b"left by someone")
                self.assertFalse(os.path.exists(run.prefix.unix_path(missing)))
                self.assertEqual(os.listdir(run.game), ["original.txt"])
        os.remove(run.staged)

    def test_the_command_line_does_not_matter(self):
        run = Run("en")
        folder = "C:\\My Games"
        run.place(built.demo, folder + "\\patch package.exe")
        shutil.copy(built.demo, run.prefix.unix_path(folder + "\\patch.exe"))
        for name, cmdline in (
                ("a quoted first word with blanks", '"C:\\My Games\\patch package.exe" /x'),
                ("the first word without the extension", '"C:\\My Games\\patch"'),
                ("another case and trailing words", '"C:\\MY GAMES\\PATCH.EXE"  what ever')):
            with self.subTest(name):
                result = run.run(["box:No"], None, cmdline=cmdline)
                self.check(run, result, 0, ["Patch Tarvens?"])

    def test_a_planted_unpack_dll_is_never_loaded(self):
        run = Run("en")
        shutil.copy(paths.HOSTILE, run.staged)
        run.install_location(run.game_windows)
        result = run.run(["box:No"], built.demo)
        self.check(run, result, 0, ["Patch Tarvens?"])
        self.assertFalse(os.path.exists(run.hostile_mark))
        self.assertFalse(os.path.exists(run.staged))


class PatchTest(E2E):
    @both_languages
    def test_the_demo_patch_extracts_writes_the_shortcut_and_reports(self, run):
        run.install_location(run.game_windows)
        result = run.run(["box:Yes", "dialog", "watch", "box:OK"], built.demo)
        self.check(run, result, 0, [run.text["confirm"], run.text["complete"]])
        dialog = result.first("dialog")
        self.assertEqual(dialog["title"], run.text["caption"])
        self.assertEqual(dialog["button"], "Cancel")
        self.assertEqual(dialog["range"], [0, 100])
        positions = result.progress()
        self.assertEqual(positions, sorted(positions))
        # Under English, code page 437 lacks the name's letters: the files still land in the
        # game folder itself (through its short name), never in a best-fit look-alike.
        self.patched(run, result, built.demo_tree)

    @both_languages
    def test_cmd_c_patch_in_the_package_folder_patches(self, run):
        run.install_location(run.game_windows)
        folder = "C:\\Patches"
        run.place(built.rar5, folder + "\\patch.exe")
        result = run.run(["box:Yes", "box:OK"], None, cmdline="cmd /c patch", cwd=folder)
        self.patched(run, result, built.tree)

    @both_languages
    def test_a_sealed_package_with_a_block_appended_patches(self, run):
        run.install_location(run.game_windows)
        result = run.run(["box:Yes", "box:OK"], built.appended)
        self.patched(run, result, built.tree)

    def test_a_package_in_a_folder_outside_the_code_page_patches(self):
        run = Run("ru")
        run.install_location(run.game_windows)
        package = run.place(built.rar5, "C:\\Łódź dir\\patch.exe")
        result = run.run(["box:Yes", "box:OK"], package)
        self.patched(run, result, built.tree)

    def test_an_em_dash_game_folder_is_patched_in_place(self):
        # The em dash has no form in code page 866: the folder's short name takes the files.
        run = Run("ru", folder="C:\\Игры — Zantor\\Тарвены")
        run.install_location(run.game_windows)
        result = run.run(["box:Yes", "box:OK"], built.rar5)
        self.patched(run, result, built.tree)
        self.assertEqual(os.listdir(run.prefix.unix_path("C:\\Игры — Zantor")), ["Тарвены"])

    def test_an_archive_of_the_old_format_extracts_folders_first(self):
        run = Run("ru")
        run.install_location(run.game_windows)
        result = run.run(["box:Yes", "box:OK"], built.rar2)
        self.check(run, result, 0, [LANGUAGES["ru"]["confirm"], LANGUAGES["ru"]["complete"]])
        for entry in built.rar2_entries:
            path = os.path.join(run.game, *entry.name.split("\\"))
            if entry.folder:
                self.assertTrue(os.path.isdir(path), path)
            else:
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), entry.data, path)

    def test_a_rar5_tree_extracts_byte_identical(self):
        run = Run("ru")
        run.install_location(run.game_windows + "\\")
        result = run.run(["box:Yes", "box:OK"], built.rar5)
        self.check(run, result, 0, [LANGUAGES["ru"]["confirm"], LANGUAGES["ru"]["complete"]])
        self.assertTreeEqual(built.tree, run.game)
        # The program sets the target with two backslashes in a row; Wine's shell
        # link stores it normalised, as a full path.
        self.assertEqual(read_link(run, run.shortcut), run.game_windows + "\\Config.exe")

    def test_a_missing_shortcut_folder_still_reports_completion(self):
        run = Run("ru")
        shutil.rmtree(os.path.join(run.programs, "Zantor"))
        run.install_location(run.game_windows)
        result = run.run(["box:Yes", "box:OK"], built.rar5)
        self.check(run, result, 0, [LANGUAGES["ru"]["confirm"], LANGUAGES["ru"]["complete"]])
        self.assertFalse(os.path.exists(os.path.join(run.programs, "Zantor")))


class DamageTest(E2E):
    @both_languages
    def test_a_damaged_entry_keeps_earlier_files_and_exits_1(self, run):
        run.install_location(run.game_windows)
        result = run.run(["box:Yes", "box:OK"], built.damaged_entry)
        self.check(run, result, 1, [run.text["confirm"], run.text["damaged"]])
        with open(os.path.join(run.game, "Data", "good.cfg"), "rb") as f:
            self.assertEqual(f.read(), b"good")
        self.assertFalse(os.path.exists(os.path.join(run.game, "Data", "after.cfg")))
        self.assertFalse(os.path.exists(run.shortcut))
        self.assertFalse(os.path.exists(run.staged))

    def test_a_damaged_header_is_a_failure_not_a_success(self):
        run = Run("en")
        run.install_location(run.game_windows)
        result = run.run(["box:Yes", "box:OK"], built.bad_header)
        self.check(run, result, 1, ["Patch Tarvens?", "Archive Damadged!"])
        self.assertFalse(os.path.exists(run.shortcut))

    @both_languages
    def test_a_sealed_archive_that_fails_its_crc_writes_nothing(self, run):
        run.install_location(run.game_windows)
        before = folder_state(run.game)
        result = run.run(["box:Yes", "box:OK"], built.flipped)
        self.check(run, result, 1, [run.text["confirm"], run.text["damaged"]])
        self.assertEqual(folder_state(run.game), before)
        self.assertFalse(os.path.exists(run.shortcut))
        self.assertFalse(os.path.exists(run.staged))

    @both_languages
    def test_a_disk_too_small_for_the_sealed_size_writes_nothing(self, run):
        if not disk.can_mount():
            self.skipTest("mounting the small disk needs root")
        lang = run.lang
        # The tree unpacks to about 68 KiB.
        with disk.small_disk(run.prefix, "G", "32k", os.path.join(WORK, "small-disk")) as mount:
            os.makedirs(os.path.join(mount, "Games", LANGUAGES[lang]["title"]))
            run = Run(lang, folder="G:\\Games\\" + LANGUAGES[lang]["title"])
            run.install_location(run.game_windows)
            before = folder_state(run.game)
            result = run.run(["box:Yes", "box:OK"], built.rar5)
            self.check(run, result, 1, [run.text["confirm"], run.text["write_failed"]])
            self.assertEqual(folder_state(run.game), before)
        self.assertFalse(os.path.exists(run.shortcut))
        self.assertFalse(os.path.exists(run.staged))

    def test_a_package_ending_after_the_library_fails_before_the_dialog(self):
        run = Run("ru")
        run.install_location(run.game_windows)
        result = run.run(["box:Yes", "box:OK"], built.no_archive)
        self.check(run, result, 1, [LANGUAGES["ru"]["confirm"], LANGUAGES["ru"]["damaged"]])
        self.assertIsNone(result.first("dialog"))
        self.assertFalse(os.path.exists(run.staged))


class LocationTest(E2E):
    @both_languages
    def test_without_an_uninstall_entry_the_picker_asks_and_cancel_ends(self, run):
        run.install_location(None)
        result = run.run(["box:Yes", "picker:Cancel", "box:OK"], built.rar5)
        self.check(run, result, 1, [run.text["confirm"], run.text["no_install"]])
        self.assertEqual(result.first("picker")["title"], run.text["select"])
        self.assertFalse(os.path.exists(run.staged))

    def test_a_picked_folder_of_another_edition_is_warned_about(self):
        run = Run("en")
        run.install_location(None)
        result = run.run(["box:Yes", "picker:OK", "box:OK"], built.rar5)
        self.check(run, result, 1, ["Patch Tarvens?", "Russian Version Only!"])

    @both_languages
    def test_the_edition_warning_and_the_shift_override(self, run):
        latin = "C:\\Games\\Tarvens"
        for step, exit_code, patched in (("box:OK", 1, False), ("box:OK+tap", 1, False),
                                         ("box:OK+shift", 0, True)):
            with self.subTest(step=step):
                shutil.rmtree(run.prefix.unix_path(latin), ignore_errors=True)
                os.makedirs(run.prefix.unix_path(latin))
                run.install_location(latin)
                steps = ["box:Yes", step] + (["box:OK"] if patched else [])
                result = run.run(steps, built.rar5)
                texts = [run.text["confirm"], run.text["russian_only"]]
                self.check(run, result, exit_code, texts + ([run.text["complete"]] if patched else []))
                self.assertEqual(len(result.boxes()[1]["buttons"]), 1)
                self.assertEqual(
                    os.path.exists(os.path.join(run.prefix.unix_path(latin), "Config.exe")),
                    patched)

    def test_a_registry_value_of_260_bytes_without_a_nul_brings_up_the_picker(self):
        run = Run("en")
        value = ",".join(["61"] * 260)
        run.prefix.reg_import('[%s]\n"InstallLocation"=hex:%s\n' % (UNINSTALL_KEY, value))
        result = run.run(["box:Yes", "picker:Cancel", "box:OK"], built.rar5)
        self.check(run, result, 1, ["Patch Tarvens?", "Tarvens Installation Not Found!"])


class CancelTest(E2E):
    @both_languages
    def test_cancel_esc_and_the_close_box_stop_the_extraction(self, run):
        for how in ("cancel", "esc", "closebox"):
            with self.subTest(how=how):
                run = Run(run.lang)
                run.install_location(run.game_windows)
                result = run.run(["box:Yes", "dialog", how + "@3"], built.many)
                self.check(run, result, 1, [run.text["confirm"]])
                pressed = result.first("cancel")
                self.assertIsNotNone(pressed, result)
                # Pressed at 3 % (about 70 entries in): the worker stops before its next
                # entry, so far fewer than a tenth of the entries are there.
                extracted = count_files(run.game)
                self.assertLess(extracted, built.many_count // 10)
                self.assertFalse(os.path.exists(run.staged))
                self.assertFalse(os.path.exists(run.shortcut))

    def test_a_storm_of_cancels_ends_once(self):
        run = Run("en")
        run.install_location(run.game_windows)
        result = run.run(["box:Yes", "dialog", "cancel*5@1", "esc*5@0", "closebox*5@0"],
                         built.many)
        self.check(run, result, 1, ["Patch Tarvens?"])


class ReleaseTest(E2E):
    """The package as it is released: its manifest takes effect, and signed, it
    still patches."""

    def test_the_manifest_brings_common_controls_6_from_winsxs(self):
        run = Run("en")
        run.install_location(run.game_windows)
        result = run.run(["box:No"], built.demo, env={"WINEDEBUG": "+loaddll"})
        self.check(run, result, 0, ["Patch Tarvens?"])
        loads = [line for line in result.stderr.splitlines()
                 if "comctl32" in line.lower() and "Loaded" in line]
        self.assertTrue(loads, result.stderr[-2000:])
        self.assertTrue(all("winsxs" in line.lower() for line in loads), loads)

    @both_languages
    def test_a_signed_package_patches(self, run):
        work = os.path.join(WORK, "signed")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        signer = signing_certificate.SigningCertificate(work, "test only")
        package = os.path.join(work, "tarvens-patch.exe")
        subprocess.run([os.path.join(paths.ROOT, "tools", "build-package"), "--sign", signer.cert,
                        signer.key, built.demo_tree, package], check=True,
                       stdout=subprocess.DEVNULL)
        self.assertEqual(signer.verify(package).returncode, 0)
        run.install_location(run.game_windows)
        result = run.run(["box:Yes", "dialog", "watch", "box:OK"], package)
        self.check(run, result, 0, [run.text["confirm"], run.text["complete"]])
        self.assertTreeEqual(built.demo_tree, run.game)


def count_files(folder):
    return sum(len(files) for _, _, files in os.walk(folder)) if os.path.isdir(folder) else 0


def read_link(run, path):
    return run.game_setup.read_link(path)


if __name__ == "__main__":
    runner = unittest.TextTestRunner(verbosity=2)
    result = runner.run(unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__]))
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed} passed, {failed} failed")
    sys.exit(0 if result.wasSuccessful() else 1)
