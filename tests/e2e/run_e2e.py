#!/usr/bin/env python3
"""End-to-end runs of the real package under Wine and Xvfb, driven as a player
would drive it: boxes read and answered, Cancel, Esc and the close box pressed,
Shift held, then the game folder, the shortcut, the temp folder and the exit
status checked, in English and Russian."""
import contextlib
import filecmp
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from tests import summary
from tests.e2e import packages
from tests.e2e.game_runs import Run, both_languages, prefixes
from tests.fixtures import signing_certificate
from tools import paths, tables
from tools.wine import (LANGUAGES, Display, Game, Prefix, Swapper, busy, disk, power, process,
                        run_log, run_probe)
from tools.wine.game import (GAMES, OLD_RUN_LOG_NAME, RECORDS_KEY, RUN_LOG_NAME, RUNS_KEY,
                             STAGED_NAME, UNINSTALL_KEY, SpoiledSign, backup_folders,
                             delete_a_backup_copy, drive_state, folder_state, is_journal_name,
                             is_run_log_name, is_staging_name, log_causes, log_end,
                             move_the_backup_away, patch_leftovers, read_run_log, staging_folders)
from tools.wine.moments import RunMoments, act_at, steps_to

WORK = os.path.join(paths.BUILD, "e2e")

display = None
built = None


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
    if built is not None:
        built.remove_large()


class E2E(unittest.TestCase):
    def check(self, run, result, exit_code, texts, unexpected_ok=False):
        """The run ended by itself with this status, having shown exactly these boxes,
        each under the caption of the run's language."""
        self.assertFalse(result.timed_out, result)
        self.assertEqual(result.exit_code, exit_code, result)
        self.assertEqual(result.texts(), texts, result)
        if not unexpected_ok:
            self.assertEqual(result.unexpected(), [], result)
        for box in result.boxes():
            self.assertEqual(box.get("caption"), run.text["caption"], result)

    def patched(self, run, result, tree, planted=None, unexpected_ok=False):
        """The whole patch went into the game folder itself, the shortcut names its Config.exe
        and nothing is left staged or in a look-alike folder."""
        self.check(run, result, 0, [run.text["confirm"], run.text["complete"]], unexpected_ok)
        self.assertTreeEqual(tree, run.game)
        self.assertTrue(run.game_setup.original_intact(), run.game)
        # The target may spell a component the ANSI code page cannot hold in 8.3: it must
        # name this Config.exe all the same.
        self.assertEqual(run.game_setup.read_link_resolved(run.shortcut),
                         run.game_windows + "\\Config.exe")
        self.assertEqual(patch_leftovers(run.game), [])
        self.nothing_staged(run, planted)
        if run.game_setup.twin:
            self.assertFalse(os.path.exists(run.game_setup.twin), run.game_setup.twin)

    def nothing_staged(self, run, planted=None):
        """No staging folder left in %TEMP% or the system's temporary folder, and
        %TEMP%\\unpack.dll as it was: absent, or the bytes planted there."""
        self.assertEqual(staging_folders(run.temp), [])
        self.assertEqual(staging_folders(run.system_temp), [])
        if planted is None:
            self.assertFalse(os.path.exists(run.staged), run.staged)
        else:
            self.assertTrue(os.path.isfile(run.staged), "the planted file was removed")
            with open(run.staged, "rb") as f:
                self.assertEqual(f.read(), planted, "the planted file was changed")
        self.assertFalse(os.path.exists(run.hostile_mark))

    def undone(self, run, result, before, texts):
        """The run failed or was cancelled with exit 1 and these boxes, and the game folder is
        byte-identical to before it: names and sha256, no journal, no backup folder."""
        self.check(run, result, 1, texts)
        self.assertEqual(patch_leftovers(run.game), [])
        self.assertEqual(folder_state(run.game), before)
        self.assertFalse(os.path.exists(run.shortcut))
        self.nothing_staged(run)

    def assertTreeEqual(self, tree, folder):
        for base, _, files in os.walk(tree):
            for name in files:
                source = os.path.join(base, name)
                target = os.path.join(folder, os.path.relpath(source, tree))
                self.assertTrue(os.path.isfile(target), target)
                self.assertTrue(filecmp.cmp(source, target, shallow=False), target)


def written_state(path):
    """What a file's writer decides of it: its bytes, modification time, Unix mode (Wine keeps
    read-only as the absence of write bits) and the DOS attributes Wine keeps beside it."""
    st = os.stat(path)
    try:
        dos = os.getxattr(path, "user.DOSATTRIB")
    except OSError:
        dos = None
    with open(path, "rb") as f:
        return f.read(), st.st_mtime_ns, st.st_mode & 0o7777, dos


@contextlib.contextmanager
def game_running(test, run):
    """The game's own Tarvens.exe running in the run's prefix, showing its window, for the
    block; killed at its end."""
    with run.helper(run.game_windows + "\\Tarvens.exe") as game:
        try:
            deadline = time.monotonic() + 30
            while not process.wine_pids(run.prefix.path, "Tarvens.exe"):
                test.assertLess(time.monotonic(), deadline, "the game did not start")
                time.sleep(0.05)
            yield
        finally:
            process.kill_group(game)
            for pid in process.wine_pids(run.prefix.path, "Tarvens.exe"):
                os.kill(pid, 9)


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
        self.nothing_staged(run)
        self.assertEqual(os.listdir(run.game), ["original.txt"])

    @both_languages
    def test_a_package_without_a_library_image_reports_it(self, run):
        result = run.run(["box:OK"], built.no_library)
        self.check(run, result, 1, [run.text["not_found"]])
        self.assertEqual(len(result.boxes()[0]["buttons"]), 1)
        self.nothing_staged(run)

    @both_languages
    def test_staging_failures_say_not_found_exit_1_and_leave_the_staged_file(self, run):
        run.install_location(run.game_windows)
        # An elevated run (every run under Wine) stages in the system's temporary folder:
        # that folder missing is what a missing temporary folder is to it.
        hidden = run.system_temp.rstrip("/") + "-hidden"
        for name, package, hide in (
                ("unsealed package cut inside the library", built.cut_in_library, False),
                ("temp folder missing", built.demo, True)):
            with self.subTest(name):
                with open(run.staged, "wb") as f:
                    f.write(b"left by someone")
                if hide:
                    os.rename(run.system_temp, hidden)
                try:
                    result = run.run(["box:OK"], package)
                finally:
                    if hide:
                        os.rename(hidden, run.system_temp)
                self.check(run, result, 1, [run.text["not_found"]])
                # A file at the staged path is neither used nor deleted by a failed staging.
                with open(run.staged, "rb") as f:
                    self.assertEqual(f.read(), b"left by someone")
                self.assertEqual(os.listdir(run.game), ["original.txt"])
                self.assertEqual(staging_folders(run.temp), [])
                self.assertEqual(staging_folders(run.system_temp), [])
        os.remove(run.staged)

    def test_the_command_line_does_not_matter(self):
        run = Run("en")
        folder = "C:\\My Games"
        run.place(built.demo, folder + "\\patch package.exe")
        shutil.copy(built.demo, run.prefix.unix_path(folder + "\\patch.exe"))
        # Words behind the name are switches, read where there are any (run_unattended.py).
        for name, cmdline in (
                ("a quoted first word with blanks", '"C:\\My Games\\patch package.exe"'),
                ("the first word without the extension", '"C:\\My Games\\patch"'),
                ("another case", '"C:\\MY GAMES\\PATCH.EXE"  '),
                ("the program's own path unquoted, blanks and all", "C:\\My Games\\patch.exe")):
            with self.subTest(name):
                result = run.run(["box:No"], None, cmdline=cmdline)
                self.check(run, result, 0, ["Patch Tarvens?"])

    def test_a_planted_unpack_dll_is_never_loaded_nor_touched(self):
        with open(paths.HOSTILE, "rb") as f:
            hostile = f.read()
        for name, steps, texts, code in (
                ("answered No", ["box:No"], ["confirm"], 0),
                ("patched", ["box:Yes", "box:OK"], ["confirm", "complete"], 0)):
            with self.subTest(name):
                run = Run("en")
                shutil.copy(paths.HOSTILE, run.staged)
                run.install_location(run.game_windows)
                result = run.run(steps, built.rar5)
                self.check(run, result, code, [run.text[t] for t in texts])
                self.nothing_staged(run, planted=hostile)


# Only these may hold the staging folder when the patch runs elevated, as its manifest asks.
ADMINISTRATORS = "S-1-5-32-544"
SYSTEM = "S-1-5-18"
ACCESS_ALLOWED = "00"


def read_report(path):
    """A helper's report: NAME=VALUE lines, a name seen more than once kept as a list."""
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            name, _, value = line.partition("=")
            if name in out:
                out[name] = (out[name] if isinstance(out[name], list) else [out[name]]) + [value]
            else:
                out[name] = value
    return out


def keeps_descriptors(run):
    """Whether this Wine reads back the protected DACL a folder was made with."""
    with tempfile.TemporaryDirectory(prefix="e2e-keeps-") as work:
        report = os.path.join(work, "keeps.txt")
        run.prefix.wine(paths.STAGING_ACL, "--keeps",
                        run.prefix.windows_path(os.path.join(work, "folder")),
                        run.prefix.windows_path(report), lang=run.lang)
        facts = read_report(report)
    sids = sorted(a.split()[3] for a in as_list(facts.get("ace")))
    return facts.get("protected") == "1" and sids == sorted([ADMINISTRATORS, SYSTEM])


def as_list(value):
    return value if isinstance(value, list) else [] if value is None else [value]


class StagingTest(E2E):
    """The library is staged where no other program of the user can steer it: a folder of the
    run's own in %TEMP% with a protected DACL, loaded by full path, and the package held open
    against renaming and writing for the whole run."""

    def staging_facts(self, run):
        """What the DACL reader saw of the staging folder while a run of the 1 GiB package
        showed its dialog; the run is cancelled once it has, and must be undone."""
        before = folder_state(run.game)
        package = built.gib()
        with tempfile.TemporaryDirectory(prefix="e2e-acl-") as work:
            report = os.path.join(work, "acl.txt")
            with run.helper(paths.STAGING_ACL, run.prefix.windows_path(run.system_temp),
                            run.prefix.windows_path(report), os.path.basename(package.path)):
                # The reader finds the folder as soon as it holds the library; the probe keeps
                # the dialog up until it has, then cancels.
                result = run.run(["box:Yes", "dialog", "until:" + run.prefix.windows_path(report),
                                  "cancel@0"], package.path, timeout_s=120)
            facts = read_report(report)
        self.undone(run, result, before, [run.text["confirm"]])
        return facts

    def test_the_library_is_staged_in_a_folder_of_its_own_by_an_elevated_run(self):
        run = Run("en")
        run.install_location(run.game_windows)
        facts = self.staging_facts(run)
        self.assertTrue(is_staging_name(facts.get("folder", "")), facts)
        # The manifest asks for administrator, and Wine's token for it is elevated.
        self.assertEqual(facts.get("elevated"), "1", facts)

    def test_the_staging_folder_grants_administrators_and_system_only(self):
        run = Run("en")
        if not keeps_descriptors(run):
            self.skipTest("this Wine reads back a DACL made from the Unix mode, not the one set "
                          "(measured with staging_acl.exe --keeps)")
        run.install_location(run.game_windows)
        facts = self.staging_facts(run)
        self.assertEqual(facts.get("protected"), "1", facts)
        aces = [a.split() for a in as_list(facts.get("ace"))]
        self.assertEqual(sorted(a[3] for a in aces), sorted([ADMINISTRATORS, SYSTEM]), facts)
        for kind, _, mask, sid in aces:
            self.assertEqual(kind, ACCESS_ALLOWED, facts)
            self.assertNotEqual(int(mask, 16), 0, facts)

    def test_the_staging_folder_is_asked_for_with_administrators_and_system_only(self):
        # What the program hands CreateDirectoryW, read by Windows' own security calls from
        # the program's own code: where Wine keeps no descriptor on disk, the one asked for
        # is what can be checked.
        run = Run("en")
        with tempfile.TemporaryDirectory(prefix="e2e-descriptor-") as work:
            report = os.path.join(work, "report.txt")
            run.prefix.wine(paths.PRIVATE_DESCRIPTOR, run.prefix.windows_path(report), lang="en")
            with open(report) as f:
                lines = [line.split() for line in f.read().splitlines()]
        facts = {}
        for kind, what, *rest in lines:
            facts.setdefault((kind, what), []).append(rest)
        token = facts[("user", "token")][0][0]
        # Allowed, for the folder and all in it (object and container inherit), full access.
        full = ["0", "3", "001f01ff"]
        for kind, sids in (("elevated", [ADMINISTRATORS, SYSTEM]), ("user", [token])):
            with self.subTest(kind):
                self.assertEqual(facts[(kind, "protected")], [["1"]], lines)
                aces = facts[(kind, "ace")]
                self.assertEqual(sorted(a[3] for a in aces), sorted(sids), lines)
                for ace in aces:
                    self.assertEqual(ace[:3], full, lines)

    def test_no_staging_folder_or_library_outlives_any_outcome(self):
        run = Run("en")
        for name, package, steps, texts, code in (
                ("No", built.rar5, ["box:No"], ["confirm"], 0),
                ("success", built.rar5, ["box:Yes", "box:OK"], ["confirm", "complete"], 0),
                ("damaged", built.flipped, ["box:Yes", "box:OK"], ["confirm", "damaged"], 1),
                ("cancelled", built.many, ["box:Yes", "dialog", "cancel@2"], ["confirm"], 1)):
            with self.subTest(name):
                run = Run("en")
                run.install_location(run.game_windows)
                result = run.run(steps, package)
                self.check(run, result, code, [run.text[t] for t in texts])
                self.nothing_staged(run)

    def test_a_racer_copying_a_library_over_temp_unpack_dll_changes_nothing(self):
        run = Run("en")
        run.install_location(run.game_windows)
        with open(paths.HOSTILE, "rb") as f:
            hostile = f.read()
        with tempfile.TemporaryDirectory(prefix="e2e-racer-") as work:
            ready, stop, report = (os.path.join(work, n) for n in ("ready", "stop", "report"))
            win = run.prefix.windows_path
            with run.helper(paths.LIBRARY_RACER, win(paths.HOSTILE),
                            win(run.staged), win(ready), win(stop), win(report)) as racer:
                wait_for(ready, racer)
                try:
                    result = run.run(["box:Yes", "dialog", "box:OK"], built.many, timeout_s=120)
                finally:
                    open(stop, "w").close()
            copies = read_report(report)
        self.patched(run, result, built.many_tree, planted=hostile)
        self.assertGreater(int(copies["copies"].split()[0]), 1, copies)

    def test_a_file_held_at_temp_unpack_dll_changes_nothing(self):
        run = Run("ru")
        run.install_location(run.game_windows)
        held = b"held open by another program"
        with open(run.staged, "wb") as f:
            f.write(held)
        with tempfile.TemporaryDirectory(prefix="e2e-held-") as work:
            ready, stop = os.path.join(work, "ready"), os.path.join(work, "stop")
            win = run.prefix.windows_path
            with run.helper(paths.LOCK_FILE, win(run.staged), win(ready), win(stop)) as holder:
                wait_for(ready, holder)
                try:
                    result = run.run(["box:Yes", "box:OK"], built.rar5)
                finally:
                    open(stop, "w").close()
        self.patched(run, result, built.tree, planted=held)

    def test_the_package_cannot_be_renamed_or_written_while_it_runs(self):
        run = Run("en")
        run.install_location(run.game_windows)
        package = run.place(built.many, "C:\\Patches\\patch.exe")
        digest = packages.file_digest(package)
        with tempfile.TemporaryDirectory(prefix="e2e-share-") as work:
            go, report = os.path.join(work, "go"), os.path.join(work, "report")
            win = run.prefix.windows_path
            with run.helper(paths.SHARE_CHECK, win(package), win(go), win(report)):
                # Tried while the dialog shows; a run already done waits in its last box.
                result = run.run(["box:Yes", "dialog", "mark:" + win(go), "until:" + win(report),
                                  "box:OK"], package, timeout_s=120)
            tries = read_report(report)
        self.patched(run, result, built.many_tree)
        self.assertEqual(packages.file_digest(package), digest)
        for name in ("rename", "write", "truncate", "delete_access"):
            self.assertTrue(tries.get(name, "").startswith("denied"), (name, tries))
        self.assertEqual(tries.get("read"), "done", tries)


def foreign_package(path):
    """Another package as someone else could join it by hand: the same program, the marker
    library (its header marked so the program finds it) and the many-entries archive."""
    with open(paths.HOSTILE, "rb") as f:
        hostile = bytearray(f.read())
    signature = packages.layout.read().library_signature
    hostile[2:len(signature)] = signature[2:]
    with open(paths.PROGRAM, "rb") as f:
        program = f.read()
    with open(built.path("many.rar"), "rb") as f:
        archive = f.read()
    return packages.write(path, program + bytes(hostile)
                          + bytes(packages.library_region() - len(hostile)) + archive)


class StartedPackageTest(E2E):
    """The file at the package's path is checked against the program that was started, and
    the library the run stages is held from its writing to its loading: another user who swaps
    the package or races the staging folder gets neither his archive extracted nor his library
    loaded, and a killed run leaves nothing in %TEMP% once the next run has started."""

    REPETITIONS = 20

    def test_a_package_swapped_after_its_start_is_refused_as_damaged(self):
        foreign = foreign_package(built.path("foreign.exe"))
        for i in range(self.REPETITIONS):
            lang = ("en", "ru")[i % 2]
            # Half the time the planted package is another sealed one, half the time one
            # joined by hand around the marker library.
            other = (built.many, foreign)[i // 2 % 2]
            with self.subTest(run=i, lang=lang, other=os.path.basename(other)):
                run = Run(lang)
                run.install_location(run.game_windows)
                with contextlib.suppress(FileNotFoundError):
                    os.remove(run.hostile_mark)
                before = folder_state(run.game)
                package = run.place(built.rar5, "C:\\Patches\\patch.exe")
                away = os.path.join(os.path.dirname(package), "renamed.exe")
                result = run.run(["box:OK"], package, swap=(away, other))
                swap = result.first("swap")
                self.assertTrue(swap and swap.get("moved") and swap.get("planted"), result)
                self.undone(run, result, before, [run.text["damaged"]])
                self.assertFalse(os.path.exists(run.hostile_mark), "the planted library ran")

    def race_private_folder(self, mode):
        """REPETITIONS runs of the smallest package against a racer going for the run's own
        folder; each ends patched or, when the racer got in before the run held its file,
        as a library not found, and the racer's library never loads."""
        outcomes = {"patched": 0, "not found": 0}
        raced = 0
        for i in range(self.REPETITIONS):
            run = Run("en")
            run.install_location(run.game_windows)
            with contextlib.suppress(FileNotFoundError):
                os.remove(run.hostile_mark)
            before = folder_state(run.game)
            with tempfile.TemporaryDirectory(prefix="e2e-private-racer-") as work:
                ready, stop, report = (os.path.join(work, n) for n in ("ready", "stop", "report"))
                win = run.prefix.windows_path
                with run.helper(paths.LIBRARY_RACER, "--private", mode, win(paths.HOSTILE),
                                win(run.system_temp), win(ready), win(stop), win(report)) as racer:
                    wait_for(ready, racer)
                    try:
                        result = run.run(["box:Yes", "box:OK"], built.rar5, timeout_s=120)
                    finally:
                        open(stop, "w").close()
                with open(report) as f:
                    tries = dict(field.split("=") for field in f.read().split())
            raced += int(tries["copies"]) + int(tries["failures"])
            with self.subTest(mode=mode, run=i):
                self.assertFalse(os.path.exists(run.hostile_mark), "the racer's library ran")
                if run.text["not_found"] in result.texts():
                    # Before the question: the probe, waiting for it, saw the box twice.
                    self.assertFalse(result.timed_out, result)
                    self.assertEqual(result.exit_code, 1, result)
                    self.assertEqual(set(result.texts()), {run.text["not_found"]}, result)
                    self.assertEqual(folder_state(run.game), before, result)
                    outcomes["not found"] += 1
                else:
                    self.check(run, result, 0, [run.text["confirm"], run.text["complete"]])
                    outcomes["patched"] += 1
            # What the racer moved away is its own; the run's own folder is gone.
            for name in staging_folders(run.system_temp):
                shutil.rmtree(os.path.join(run.system_temp, name), ignore_errors=True)
        print(f"\n  racer {mode}: {outcomes}, {raced} tries", file=sys.stderr)
        self.assertGreater(raced, 0, "the racer never found a run's folder")

    def test_a_racer_copying_over_the_staged_library_never_gets_loaded(self):
        self.race_private_folder("copy")

    def test_a_racer_writing_into_the_staged_library_never_gets_loaded(self):
        self.race_private_folder("write")

    def test_a_racer_replanting_the_staging_folder_never_gets_loaded(self):
        self.race_private_folder("replant")

    @both_languages
    def test_a_run_killed_at_the_question_leaves_nothing_once_the_next_has_run(self, run):
        run.install_location(run.game_windows)
        before = folder_state(run.game)
        package = run.place(built.rar5, "C:\\Patches\\killed.exe")
        with tempfile.TemporaryDirectory(prefix="e2e-kill-") as work:
            never = os.path.join(work, "never")

            def kill_once_staged(events):
                pids = process.wine_pids(run.prefix.path, "killed.exe")
                if not library_staged(run) or not pids:
                    return False
                for pid in pids:
                    os.kill(pid, 9)
                open(never, "w").close()
                return True

            run.run(["until:" + run.prefix.windows_path(never)], package,
                    during=kill_once_staged, timeout_s=60)
        # Killed, its handles closed: the library went with them, the empty folder stays.
        deadline = time.monotonic() + 10
        left = staging_folders(run.system_temp)
        while any(os.listdir(os.path.join(run.system_temp, n)) for n in left):
            self.assertLess(time.monotonic(), deadline, left)
            time.sleep(0.05)
        self.assertEqual(len(left), 1, left)
        result = run.run(["box:No"], built.rar5)
        self.check(run, result, 0, [run.text["confirm"]])
        self.assertEqual(staging_folders(run.system_temp), [])
        self.assertEqual(folder_state(run.game), before)

    @both_languages
    def test_a_killed_wine_server_leaves_nothing_in_the_temporary_folders_after_the_next_run(
            self, run):
        # The whole session ended at once: by `wineserver -k`, or the server itself killed as
        # a power cut or a forced log-off ends it, when no handle closes and the
        # delete-on-close library stays in its folder.
        for how, moment, package in (("wineserver -k", "question", built.rar5),
                                     ("wineserver -k", "extraction", built.thousands),
                                     ("server killed", "question", built.rar5),
                                     ("server killed", "extraction", built.thousands)):
            with self.subTest(how=how, moment=moment):
                started = time.monotonic()
                run = Run(run.lang)
                run.install_location(run.game_windows)
                left = []

                def kill_at_the_moment(events):
                    due = library_staged(run) and (moment == "question" or
                                                   count_files(run.game) > 200)
                    if due:
                        end_wine_session(run, package, how == "server killed")
                        left.extend(sorted(os.listdir(os.path.join(run.system_temp, n)))
                                    for n in staging_folders(run.system_temp))
                    return bool(due)

                never = run.prefix.windows_path(os.path.join(run.temp, "never"))
                steps = ["until:" + never] if moment == "question" else ["box:Yes", "box:OK"]
                run.run(steps, package, timeout_s=120, during=kill_at_the_moment)
                self.assertTrue(left, "the run ended before the moment")
                print(f"\n  {run.lang}, {how} at the {moment}: the staging folders held {left}",
                      file=sys.stderr)
                # The killed server may not have saved the uninstall entry, nor the run's record.
                run.install_location(run.game_windows)
                result = run.run(["box:No"], built.rar5)
                self.check(run, result, 0, [run.text["confirm"]])
                self.assertEqual(staging_folders(run.system_temp), [])
                self.assertEqual(staging_folders(run.temp), [])
                run.prefix.reg_delete(RUNS_KEY)
                print(f"  ({time.monotonic() - started:.1f} s)", file=sys.stderr)

    def test_a_link_named_like_a_dead_runs_folder_never_removes_its_target(self):
        # An empty folder elsewhere, which a removal that followed the link would take.
        run = Run("en")
        run.install_location(run.game_windows)
        with tempfile.TemporaryDirectory(prefix="e2e-link-target-") as target:
            link = os.path.join(run.system_temp, "tarvens-0123456789abcdef")
            os.symlink(target, link)
            try:
                result = run.run(["box:No"], built.rar5)
            finally:
                with contextlib.suppress(FileNotFoundError):
                    os.remove(link)
            self.check(run, result, 0, [run.text["confirm"]])
            self.assertTrue(os.path.isdir(target), "the folder behind the link was removed")

class Seen:
    """Called while a run goes on: gathers the names of the patch's own that show up in the
    game folder."""

    def __init__(self, folder):
        self.folder = folder
        self.names = set()

    def __call__(self, events):
        self.names.update(patch_leftovers(self.folder))
        return False


def wait_for(path, proc, timeout_s=30):
    deadline = time.monotonic() + timeout_s
    while not os.path.exists(path):
        if proc.poll() is not None or time.monotonic() > deadline:
            raise AssertionError("the helper did not get ready: %s" % path)
        time.sleep(0.05)


class PatchTest(E2E):
    @both_languages
    def test_the_demo_patch_extracts_writes_the_shortcut_and_reports(self, run):
        run.install_location(run.game_windows)
        result = run.run(["box:Yes", "dialog", "watch", "box:OK"], built.demo)
        self.check(run, result, 0, [run.text["confirm"], run.text["complete"]])
        dialog = result.first("dialog")
        self.assertEqual(dialog["title"], run.text["caption"])
        self.assertEqual(dialog["button"], run.text["cancel"])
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

    def test_game_folders_the_code_page_cannot_hold_are_patched_in_place(self):
        # Read as wide text, the folder is reached through its short name; a best-fit ANSI form
        # (Cafe, Renee, ss, К, ?) would name another folder, which no run may make. A folder
        # whose best fit looks like a name (Café, Renée) may instead be refused as not found.
        for folder, may_refuse in (("C:\\Games\\Café\\Тарвены", True),
                                   ("C:\\Games\\Renée\\Тарвены", True),
                                   ("C:\\Games\\Игры \U0001F600\\Тарвены", False),
                                   ("C:\\Games\\Straße\\Тарвены", False),
                                   ("C:\\Games\\Қазақ\\Тарвены", False)):
            with self.subTest(folder=folder):
                run = Run("ru", folder=folder)
                run.install_location(run.game_windows)
                games = run.prefix.unix_path("C:\\Games")
                names_before = sorted(os.listdir(games))
                before = folder_state(run.game)
                # Whatever comes after the first box is answered by the probe: OK, or Cancel
                # for a picker.
                result = run.run(["box:Yes"], built.rar5)
                if may_refuse and result.exit_code == 1:
                    self.assertFalse(result.timed_out, result)
                    self.assertEqual(result.texts(), [run.text["confirm"], run.text["no_install"]],
                                     result)
                    self.assertEqual(folder_state(run.game), before)
                    self.nothing_staged(run)
                else:
                    self.assertEqual([e.get("answer") for e in result.unexpected()], ["OK"],
                                     result)
                    self.patched(run, result, built.tree, unexpected_ok=True)
                self.assertEqual(sorted(os.listdir(games)), names_before)
                self.assertEqual(sorted(os.listdir(os.path.dirname(run.game))),
                                 [os.path.basename(run.game)])

    @both_languages
    def test_a_location_that_does_not_exist_brings_the_picker_and_creates_nothing(self, run):
        missing = "C:\\Games\\Nowhere\\" + run.text["title"]
        run.install_location(missing)
        games = run.prefix.unix_path("C:\\Games")
        before = sorted(os.listdir(games))
        result = run.run(["box:Yes", "picker:Cancel", "box:OK"], built.rar5)
        self.check(run, result, 1, [run.text["confirm"], run.text["no_install"]])
        self.assertEqual(result.first("picker")["title"], run.text["select"])
        self.assertEqual(sorted(os.listdir(games)), before)
        self.assertEqual(os.listdir(run.game), ["original.txt"])
        self.nothing_staged(run)

    def test_the_bar_follows_the_bytes_written_through_a_package_over_4_gib(self):
        run = Run("en")
        run.install_location(run.game_windows)
        # Stored, two entries past 2 GiB: every count of bytes needs 64 bits.
        big = packages.LargePackage(WORK, "over-4-gib", {"Data/first.bin": 2200 * packages.MIB,
                                                         "Data/second.bin": 2100 * packages.MIB})
        try:
            self.assertGreater(big.total, 4 << 30)
            baseline = allocated(run.game)
            result = run.run(["box:Yes", "dialog", "watch:" + run.game_windows, "box:OK"],
                             big.path, timeout_s=600)
            self.check(run, result, 0, [run.text["confirm"], run.text["complete"]])
            for name, (size, digest) in big.files.items():
                path = os.path.join(run.game, *name.split("/"))
                self.assertEqual(os.path.getsize(path), size, name)
                self.assertEqual(packages.file_digest(path), digest, name)
            samples = [(e["pos"], e["allocated"] - baseline) for e in result.of("progress")]
            self.assertEqual([p for p, _ in samples], sorted(p for p, _ in samples))
            # The bar shows the share of bytes written, give or take the library's last block.
            for pos, written in samples:
                self.assertLess(abs(pos - 100 * written / big.total), 3,
                                (pos, written, samples))
            first = big.files["Data/first.bin"][0]
            inside_first = {p for p, w in samples if 0 < w < first}
            self.assertGreater(len(inside_first), 10, samples)
            self.assertEqual(patch_leftovers(run.game), [])
            self.nothing_staged(run)
        finally:
            big.remove()
            shutil.rmtree(os.path.join(run.game, "Data"), ignore_errors=True)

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

    def test_times_and_attributes_are_those_the_library_itself_wrote(self):
        # The old way: the same library writing the same archive itself (RAR_EXTRACT), through
        # the bench's bare loop.
        bare = os.path.join(paths.WIN32, "bare_extract.exe")
        for package, archive in ((built.stamped, "stamped.rar"), (built.stamped5, "stamped5.rar")):
            with self.subTest(archive=archive):
                run = Run("en")
                run.install_location(run.game_windows)
                result = run.run(["box:Yes", "box:OK"], package)
                self.check(run, result, 0, [run.text["confirm"], run.text["complete"]])
                old_way = run.prefix.unix_path("C:\\")
                old_way = os.path.join(old_way, "old-way")
                shutil.rmtree(old_way, ignore_errors=True)
                os.makedirs(old_way)
                report = os.path.join(WORK, "old-way.txt")
                rc, out, err = run.prefix.wine(
                    bare, run.prefix.windows_path(paths.LIBRARY_LINKED),
                    run.prefix.windows_path(built.path(archive)), "C:\\old-way",
                    run.prefix.windows_path(report), lang=run.lang)
                self.assertEqual(rc, 0, (out, err))
                compared = 0
                for base, _, files in os.walk(old_way):
                    for name in files:
                        theirs = os.path.join(base, name)
                        ours = os.path.join(run.game, os.path.relpath(theirs, old_way))
                        self.assertEqual(written_state(ours), written_state(theirs), ours)
                        compared += 1
                self.assertGreater(compared, 0)
                if archive == "stamped5.rar":
                    # RAR5 keeps the source's modification time as it was, to the 100 ns.
                    for name in built.stamped_tree:
                        source = os.stat(os.path.join(built.stamped_tree_root, *name.split("/")))
                        landed = os.stat(os.path.join(run.game, *name.split("/")))
                        self.assertEqual(landed.st_mtime_ns, source.st_mtime_ns // 100 * 100, name)

    @both_languages
    def test_paths_past_windows_260_characters_are_written_replaced_and_undone(self, run):
        run.install_location(run.game_windows)
        # The game's older copy at a long path: moved aside and put back, then replaced.
        run.fill({built.long_replaced: b"the game's older copy"})
        before = folder_state(run.game)
        result = run.run(["box:Yes", "box:OK"], built.long_damaged)
        self.undone(run, result, before, [run.text["confirm"], run.text["damaged"]])
        result = run.run(["box:Yes", "box:OK"], built.long_paths)
        self.check(run, result, 0, [run.text["confirm"], run.text["complete"]])
        longest = max(len(entry.name) for entry in built.long_entries)
        self.assertGreater(len(run.game_windows) + 1 + longest, 260)
        for entry in built.long_entries:
            with open(os.path.join(run.game, *entry.name.split("\\")), "rb") as f:
                self.assertEqual(f.read(), entry.data, entry.name[:40])
        self.assertEqual(patch_leftovers(run.game), [])
        self.nothing_staged(run)

    def test_a_missing_shortcut_folder_still_reports_completion(self):
        run = Run("ru")
        shutil.rmtree(os.path.join(run.programs, "Zantor"))
        run.install_location(run.game_windows)
        result = run.run(["box:Yes", "box:OK"], built.rar5)
        self.check(run, result, 0, [LANGUAGES["ru"]["confirm"], LANGUAGES["ru"]["complete"]])
        self.assertFalse(os.path.exists(os.path.join(run.programs, "Zantor")))


class DamageTest(E2E):
    @both_languages
    def test_a_damaged_entry_undoes_the_run(self, run):
        run.install_location(run.game_windows)
        # Older copies of the entries before the damaged one: moved aside, then put back.
        run.fill(built.damaged_old)
        before = folder_state(run.game)
        result = run.run(["box:Yes", "box:OK"], built.damaged_entry)
        self.undone(run, result, before, [run.text["confirm"], run.text["damaged"]])

    @both_languages
    def test_a_damaged_header_is_a_failure_that_undoes_the_run(self, run):
        run.install_location(run.game_windows)
        run.fill({"Config.exe": b"MZ the game's older config"})
        before = folder_state(run.game)
        result = run.run(["box:Yes", "box:OK"], built.bad_header)
        self.undone(run, result, before, [run.text["confirm"], run.text["damaged"]])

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
    def test_a_disk_too_small_writes_nothing(self, run):
        if not disk.can_mount():
            self.skipTest("mounting the small disk needs root")
        lang = run.lang
        title = LANGUAGES[lang]["title"]
        for name, size, package, old in (
                # The tree unpacks to about 68 KiB.
                ("sealed size past the room", "32k", built.rar5, {}),
                # 400,000 bytes, but 2,000 clusters of 4 KiB: 8,000 KiB.
                ("entries counted in whole clusters", "3m", built.small, {}),
                # The older 2 MiB copy stays in the backup until the end: its room is not free.
                ("the replaced file's room not free", "3m", built.replace_big,
                 {"Data\\big.bin": bytes(2 * packages.MIB)})):
            with self.subTest(name):
                with disk.small_disk(run.prefix, "G", size, os.path.join(WORK, "small-disk")) \
                        as mount:
                    os.makedirs(os.path.join(mount, "Games", title))
                    run = Run(lang, folder="G:\\Games\\" + title)
                    run.install_location(run.game_windows)
                    run.fill(old)
                    before = folder_state(run.game)
                    seen = Seen(run.game)
                    result = run.run(["box:Yes", "box:OK"], package, during=seen)
                    self.undone(run, result, before, [run.text["confirm"],
                                                      run.text["write_failed"]])
                    # Refused before the first write: not even the journal was made.
                    self.assertEqual(seen.names, set(), result)

    @both_languages
    def test_the_game_running_undoes_the_run(self, run):
        run.install_location(run.game_windows)
        # The patch replaces Tarvens.exe; the game's own copy is running, showing its window.
        game_exe = os.path.join(run.game, "Tarvens.exe")
        shutil.copy(paths.CONFIG, game_exe)
        before = folder_state(run.game)
        with game_running(self, run):
            result = run.run(["box:Yes", "box:OK"], built.rar5)
        self.undone(run, result, before, [run.text["confirm"], run.text["write_failed"]])

    @both_languages
    def test_a_locked_file_among_thousands_undoes_the_run(self, run):
        run.install_location(run.game_windows)
        # Every entry has an older copy to move aside; the one in the middle is held open.
        names = sorted(n for n in built.thousands_files if n.startswith("Bulk/"))
        run.fill({n.replace("/", "\\"): b"older " + n.encode() for n in names})
        middle = names[len(names) // 2].replace("/", "\\")
        before = folder_state(run.game)
        with tempfile.TemporaryDirectory(prefix="e2e-lock-") as work:
            ready, stop = os.path.join(work, "ready"), os.path.join(work, "stop")
            win = run.prefix.windows_path
            with run.helper(paths.LOCK_FILE, run.game_windows + "\\" + middle, win(ready),
                            win(stop)) as holder:
                wait_for(ready, holder)
                try:
                    result = run.run(["box:Yes", "box:OK"], built.thousands, timeout_s=180)
                finally:
                    open(stop, "w").close()
        self.undone(run, result, before, [run.text["confirm"], run.text["write_failed"]])

    @both_languages
    def test_two_names_that_land_as_one_are_refused_before_anything_is_written(self, run):
        # Today's library hands a decomposed name over composed: both twins reach the program
        # as one name, and either kind would leave one of the two files lost.
        run.install_location(run.game_windows)
        for package in (built.case_twins, built.composed_twins):
            with self.subTest(package=os.path.basename(package)):
                before = folder_state(run.game)
                result = run.run(["box:Yes", "box:OK"], package)
                self.undone(run, result, before, [run.text["confirm"], run.text["damaged"]])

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

    @both_languages
    def test_the_genuine_folder_by_its_8_3_name_or_in_another_case_is_patched_in_place(self, run):
        for value in (short_path(run, run.game_windows), run.game_windows.upper(),
                      run.game_windows.lower()):
            with self.subTest(value=value):
                run = Run(run.lang)
                run.install_location(value)
                games = run.prefix.unix_path(GAMES)
                names_before = sorted(os.listdir(games))
                result = run.run(["box:Yes", "box:OK"], built.rar5)
                self.patched(run, result, built.tree)
                self.assertEqual(sorted(os.listdir(games)), names_before)

    @both_languages
    def test_another_edition_is_refused_on_its_stored_name_whatever_the_value_says(self, run):
        # The folder as the file system holds it is not the title; the uninstall entry that
        # spells it as the title names the same folder, and is refused all the same.
        other = GAMES + "\\" + run.text["title"].lower()
        for value in (GAMES + "\\" + run.text["title"], other.upper()):
            with self.subTest(value=value):
                run = Run(run.lang, folder=other)
                run.install_location(value)
                before = folder_state(run.game)
                result = run.run(["box:Yes", "box:OK"], built.rar5)
                self.check(run, result, 1, [run.text["confirm"], run.text["russian_only"]])
                self.assertEqual(folder_state(run.game), before)

    def test_a_registry_value_of_260_bytes_without_a_nul_brings_up_the_picker(self):
        run = Run("en")
        value = ",".join(["61"] * 260)
        run.prefix.reg_import('[%s]\n"InstallLocation"=hex:%s\n' % (UNINSTALL_KEY, value))
        result = run.run(["box:Yes", "picker:Cancel", "box:OK"], built.rar5)
        self.check(run, result, 1, ["Patch Tarvens?", "Tarvens Installation Not Found!"])


class LinkTest(E2E):
    """Another user plants links (Unix symlinks, which Wine code sees as junctions) where the
    elevated run writes: nothing outside the game folder may change."""

    VICTIM = "C:\\victim"

    def victim(self, run):
        """Another user's folder with files in it, made afresh."""
        folder = run.prefix.unix_path(self.VICTIM)
        shutil.rmtree(folder, ignore_errors=True)
        for name in ("precious.txt", "Data\\items.cfg", "Menu\\keep.txt"):
            path = os.path.join(folder, *name.split("\\"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"not the game's: " + name.encode())
        return folder

    def refused(self, run, result, game_before, drive_before):
        """The run ended with the write failure before its first change: the game folder and
        everything else on the drive as they were."""
        self.check(run, result, 1, [run.text["confirm"], run.text["write_failed"]])
        self.assertEqual(folder_state(run.game), game_before)
        self.assertEqual(drive_state(run.prefix, [run.game, run.temp]), drive_before)
        self.assertFalse(os.path.exists(run.shortcut))
        self.nothing_staged(run)

    @both_languages
    def test_links_named_like_backup_folders_are_left_alone(self, run):
        # Each run makes its backup folder new under its own random tag, so a link planted
        # under the old fixed name, or under a guessed tag, is another user's and untouched.
        victim = self.victim(run)
        planted = [os.path.join(run.game, name)
                   for name in ("~tarvens-patch.backup", "~tarvens-patch-00000000.backup")]
        for path in planted:
            os.symlink(victim, path)
        run.install_location(run.game_windows)
        outside = [run.game, run.temp, run.programs]
        drive_before = drive_state(run.prefix, outside)
        result = run.run(["box:Yes", "box:OK"], built.rar5)
        self.check(run, result, 0, [run.text["confirm"], run.text["complete"]])
        self.assertTreeEqual(built.tree, run.game)
        self.assertTrue(all(os.path.islink(path) for path in planted), planted)
        self.assertEqual(drive_state(run.prefix, outside), drive_before)
        self.nothing_staged(run)

    @both_languages
    def test_a_game_folder_the_patch_writes_into_as_a_link_is_refused(self, run):
        victim = self.victim(run)
        os.symlink(os.path.join(victim, "Data"), os.path.join(run.game, "Data"))
        run.install_location(run.game_windows)
        game_before = folder_state(run.game)
        drive_before = drive_state(run.prefix, [run.game, run.temp])
        result = run.run(["box:Yes", "box:OK"], built.rar5)
        self.refused(run, result, game_before, drive_before)

    @both_languages
    def test_the_start_menu_folder_as_a_link_gets_no_shortcut_and_completes(self, run):
        victim = self.victim(run)
        shutil.rmtree(run.game_setup.menu)
        os.symlink(os.path.join(victim, "Menu"), run.game_setup.menu)
        run.install_location(run.game_windows)
        drive_before = drive_state(run.prefix, [run.game, run.temp])
        result = run.run(["box:Yes", "box:OK"], built.rar5)
        self.check(run, result, 0, [run.text["confirm"], run.text["complete"]])
        self.assertTreeEqual(built.tree, run.game)
        self.assertEqual(patch_leftovers(run.game), [])
        self.assertEqual(sorted(os.listdir(os.path.join(victim, "Menu"))), ["keep.txt"])
        self.assertEqual(drive_state(run.prefix, [run.game, run.temp]), drive_before)
        self.nothing_staged(run)

    @both_languages
    def test_forward_slashes_and_a_trailing_separator_patch_the_genuine_edition(self, run):
        for value in (run.game_windows.replace("\\", "/"), run.game_windows + "\\",
                      run.game_windows.replace("\\", "/") + "/"):
            with self.subTest(value=value):
                run = Run(run.lang)
                run.install_location(value)
                outside = [run.game, run.temp, run.programs]
                drive_before = drive_state(run.prefix, outside)
                result = run.run(["box:Yes", "box:OK"], built.rar5)
                self.patched(run, result, built.tree)
                self.assertEqual(drive_state(run.prefix, outside), drive_before)

    @both_languages
    def test_dot_dot_in_the_location_patches_and_undoes_the_folder_it_names(self, run):
        title = run.text["title"]
        named = self.VICTIM + "\\" + title
        value = "C:\\Games\\%s\\..\\..\\victim\\%s" % (title, title)
        self.victim(run)
        for package, patches in ((built.damaged_entry, False), (built.rar5, True)):
            with self.subTest(patches=patches):
                run = Run(run.lang, folder=named)
                run.install_location(value)
                if not patches:
                    run.fill(built.damaged_old)
                game_before = folder_state(run.game)
                drive_before = drive_state(run.prefix, [run.game, run.temp, run.programs])
                result = run.run(["box:Yes", "box:OK"], package)
                if patches:
                    self.patched(run, result, built.tree)
                else:
                    # The journal named the files the library wrote: all of them undone.
                    self.undone(run, result, game_before,
                                [run.text["confirm"], run.text["damaged"]])
                self.assertEqual(drive_state(run.prefix, [run.game, run.temp, run.programs]),
                                 drive_before)
                self.assertFalse(os.path.exists(run.prefix.unix_path("C:\\Games")))


class LinkRaceTest(E2E):
    """Another user on the Linux side swaps a folder for a link while the run goes on, as Wine
    lets it: share modes do not bind a Unix rename, and inotify sees a folder the moment it is
    made. A folder the run makes, at its making or once its first file is written; one flipping
    between itself and a link while the run is undone; the game folder or the folder above it,
    before the run and during it. In each, 20 tries in both languages: nothing outside the game
    folder changes (SHA-256 of the whole drive), and no run claims success over anything but the
    game folder itself, fully patched."""

    TRIES = 20
    VICTIM = "C:\\victim-race"

    def victim(self, run, names):
        """Another user's folder, holding files by the names the patch writes."""
        folder = run.prefix.unix_path(self.VICTIM)
        shutil.rmtree(folder, ignore_errors=True)
        for name in names:
            path = os.path.join(folder, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"the other user's " + name.encode())
        return folder

    def race(self, package, where, when, victim_names, failures):
        """Runs package TRIES times in each language with the folder where(run) gives (its
        parent, its name, the folder whose first file sets the swap off) swapped for a link
        into the victim (holding victim_names(run)) `when`; gives the tally of each language's
        outcomes."""
        tally = {}
        for lang in LANGUAGES:
            counts = {"swapped and refused": 0, "not swapped, patched": 0,
                      "swapped after the last entry, patched": 0}
            for attempt in range(self.TRIES):
                with self.subTest(lang=lang, attempt=attempt):
                    run = Run(lang)
                    run.install_location(run.game_windows)
                    run.prefix.reg_delete(RUNS_KEY)
                    victim = self.victim(run, victim_names(run))
                    parent, name, trigger = where(run)
                    outside = [run.game, run.temp, run.programs]
                    before = drive_state(run.prefix, outside)
                    aside = os.path.join(WORK, "race-aside", lang)
                    swapper = Swapper(parent, name, victim, aside, when, trigger)
                    try:
                        with swapper:
                            result = run.run(["box:Yes", "box:OK"], package)
                    finally:
                        # What the other user did is undone before anything is compared.
                        swapper.undo()
                    self.assertEqual(swapper.errors, [], result)
                    self.assertFalse(result.timed_out, result)
                    if swapper.swaps == 0:
                        # The run was done before the swap: the whole patch, in place.
                        self.assertEqual(result.exit_code, 0, result)
                        for file_name, data in built.modules_files.items():
                            with open(os.path.join(run.game, *file_name.split("/")), "rb") as f:
                                self.assertEqual(f.read(), data, file_name)
                        counts["not swapped, patched"] += 1
                    elif result.exit_code == 0:
                        # A swap after the last entry may come after the run's last look at
                        # its folders: then the folder it held, back in place now, is the one
                        # patched, whole. Before it, the run had to refuse.
                        log = run_log.read(run.temp)
                        last = [line.utc_us for line in log
                                if line.text == run_log.marks()["MarkLastEntryWritten"]]
                        self.assertTrue(last, log)
                        # The log counts whole milliseconds.
                        self.assertGreaterEqual(swapper.first_swap_us, last[0], (log, result))
                        for file_name, data in built.modules_files.items():
                            with open(os.path.join(run.game, *file_name.split("/")), "rb") as f:
                                self.assertEqual(f.read(), data, file_name)
                        counts["swapped after the last entry, patched"] += 1
                    else:
                        self.assertEqual(result.exit_code, 1, result)
                        self.assertIn(result.texts()[-1], [run.text[f] for f in failures],
                                      result)
                        counts["swapped and refused"] += 1
                    self.assertEqual(drive_state(run.prefix, outside), before)
                    run.prefix.reg_delete(RUNS_KEY)
            tally[lang] = counts
        print("\n%s, %s: %s" % (where.__doc__, when, tally))
        return tally

    @staticmethod
    def made_folder(run):
        """Modules, a folder the run makes"""
        return run.game, "Modules", None

    @staticmethod
    def game_folder(run):
        """the game folder"""
        return os.path.dirname(run.game), os.path.basename(run.game), run.game

    @staticmethod
    def games_folder(run):
        """the folder above the game folder"""
        games = os.path.dirname(run.game)
        return os.path.dirname(games), os.path.basename(games), run.game

    @staticmethod
    def other_files(run):
        """A victim for the writes: none of its names is the patch's, so a file made through
        the link would be new there."""
        return ["precious.txt", "Saves/slot1.sav"]

    @staticmethod
    def modules_victim(run):
        """A victim for the undo: files by the names the undo removes."""
        return [n.replace("Modules/", "") for n in built.modules_files]

    @staticmethod
    def game_victim(run):
        return list(built.modules_files) + ["Tarvens.exe", "version.txt"]

    @staticmethod
    def games_victim(run):
        return [os.path.basename(run.game) + "/" + n for n in LinkRaceTest.game_victim(run)]

    def test_a_folder_the_run_makes_swapped_for_a_link_at_its_making(self):
        self.race(built.modules, self.made_folder, Swapper.AT_MAKING, self.other_files,
                  ["write_failed"])

    def test_a_folder_the_run_makes_swapped_for_a_link_after_its_first_file(self):
        self.race(built.modules, self.made_folder, Swapper.AFTER_FIRST_FILE, self.other_files,
                  ["write_failed"])

    def test_the_undo_raced_by_a_made_folder_flipping_between_itself_and_a_link(self):
        tally = self.race(built.modules_damaged, self.made_folder, Swapper.FLIPPING,
                          self.modules_victim, ["damaged", "write_failed"])
        for counts in tally.values():
            self.assertEqual(counts["not swapped, patched"], 0, tally)

    def test_the_game_folder_or_the_folder_above_it_replaced_by_a_link(self):
        for where, names in ((self.game_folder, self.game_victim),
                             (self.games_folder, self.games_victim)):
            for when in (Swapper.NOW, Swapper.AFTER_FIRST_FILE):
                with self.subTest(where=where.__doc__, when=when):
                    self.race(built.modules, where, when, names, ["write_failed"])


# Beyond this, only a hang: the time from a press to the worker's stop and to the dialog's end
# is printed, not judged.
HANG_S = 30


class CancelJudged(E2E):
    """Runs with a press of Cancel, Esc or the close box, each judged by its own log's marks
    against the probe's time of the press: a press made before the last entry was written
    must stop the run, the game folder put back as it was."""

    def stopped(self, run, result, before):
        """The run was cancelled by the press and undone: its log shows the press's claim won,
        the worker stopped and the folder put back, and the folder is as it was. Gives the
        marks."""
        marks = run_log.CancelMarks(result, run_log.read(run.temp))
        self.assertIsNotNone(marks.first_press_us, result)
        self.assertFalse(marks.came_after_the_end, (marks.last_entry_text(), result))
        self.undone(run, result, before, [run.text["confirm"]])
        self.assertEqual(marks.problems(cancelled=True), [], result)
        self.assertTrue(marks.undo_whole, log_text(run))
        for mark in (marks.stopped_us, marks.dialog_end_us):
            self.assertIsNotNone(mark, log_text(run))
            self.assertLess(marks.ms_after_press(mark), HANG_S * 1000, log_text(run))
        return marks


class CancelTest(CancelJudged):
    @both_languages
    def test_cancel_esc_and_the_close_box_stop_the_extraction(self, run):
        for how in ("cancel", "esc", "closebox"):
            with self.subTest(how=how):
                run = Run(run.lang)
                run.install_location(run.game_windows)
                run.fill(built.many_old)
                before = folder_state(run.game)
                result = run.run(["box:Yes", "dialog", how + "@3"], built.many)
                self.assertFalse(os.path.exists(run.staged))
                self.assertFalse(os.path.exists(run.shortcut))
                # And the run is undone: the older copies are back, nothing new stays.
                marks = self.stopped(run, result, before)
                print("\n%s %s at %d %%: %s" % (run.lang, how, result.first("cancel")["pos"],
                                              marks.summary()))

    def test_a_storm_of_cancels_ends_once(self):
        run = Run("en")
        run.install_location(run.game_windows)
        before = folder_state(run.game)
        result = run.run(["box:Yes", "dialog", "cancel*5@1", "esc*5@0", "closebox*5@0"],
                         built.many)
        self.stopped(run, result, before)

    @both_languages
    def test_cancel_inside_a_1_gib_entry_ends_within_seconds_and_undoes_the_run(self, run):
        run.install_location(run.game_windows)
        package = built.gib()
        run.fill({"Data\\big.bin": b"the game's older big.bin"})
        before = folder_state(run.game)
        result = run.run(["box:Yes", "dialog", "cancel@10"], package.path, timeout_s=300)
        marks = self.stopped(run, result, before)
        # The worker stopped inside the entry, at the library's next report: it never wrote
        # the entry's end.
        self.assertIsNone(marks.last_entry_us, log_text(run))
        print("\n%s Cancel at %d %% of a 1 GiB entry: %s" % (
            run.lang, result.first("cancel")["pos"], marks.summary()))


class BusyCancelTest(CancelJudged):
    """On a busy small machine: the prefix's Wine processes (but the probe, which stands for the
    player) held to one processor, then to two, with a hog spinning beside them on each. In both
    languages, Cancel at 10, 50 and 90 % of 600
    entries, and Esc at 50 and 90 % of a package whose last entry is 200 MiB, stop the run with
    the folder as it was, every time. The time from the press to the dialog's handling, the
    worker's stop and the dialog's end is printed."""

    def test_cancel_stops_the_run_on_one_processor_and_on_two(self):
        large = built.last_large()
        presses = [(built.six_hundred, built.six_hundred_old, "cancel", at) for at in (10, 50, 90)]
        presses += [(large.path, {"Data\\last.bin": b"the game's older last.bin"}, "esc", at)
                    for at in (50, 90)]
        rows = []
        for lang in LANGUAGES:
            for count in (1, 2):
                for package, old, how, at in presses:
                    with self.subTest(lang=lang, processors=count, how=how, at=at):
                        run = Run(lang)
                        run.install_location(run.game_windows)
                        run.fill(old)
                        before = folder_state(run.game)
                        with busy.Cores(run.prefix, count):
                            result = run.run(["box:Yes", "dialog", "%s@%d" % (how, at)], package,
                                             timeout_s=180)
                        marks = self.stopped(run, result, before)
                        rows.append((lang, count, how, at, result.first("cancel")["pos"],
                                     marks.ms_after_press(marks.handled[0][0]),
                                     marks.ms_after_press(marks.stopped_us),
                                     marks.ms_after_press(marks.dialog_end_us)))
        print("\nCancel on a busy machine (ms after the press, on the log's millisecond):")
        print("lang  processors  press       bar  handled  stopped  dialog ended")
        for lang, count, how, at, pos, handled, stopped, ended in rows:
            print("%-5s %10d  %-6s@%2d  %4d  %7.0f  %7.0f  %12.0f" % (
                lang, count, how, at, pos, handled, stopped, ended))


def log_text(run):
    """The run's log, for a failure's message."""
    return "\n".join(map(repr, run_log.read(run.temp)))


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
        subprocess.run([paths.BUILD_PACKAGE, "--sign", signer.cert, signer.key,
                        built.demo_tree, package], check=True,
                       stdout=subprocess.DEVNULL)
        self.assertEqual(signer.verify(package).returncode, 0)
        run.install_location(run.game_windows)
        result = run.run(["box:Yes", "dialog", "watch", "box:OK"], package)
        self.check(run, result, 0, [run.text["confirm"], run.text["complete"]])
        self.assertTreeEqual(built.demo_tree, run.game)


def allocated(folder):
    """The bytes the file system holds for the files under folder."""
    return sum(os.lstat(os.path.join(base, n)).st_blocks * 512
               for base, _, files in os.walk(folder) for n in files)


def journal_bytes(mark, tag, targets):
    """A journal's head as a run writes it: mark, tag, count, then each target's kind (1 new
    file, 2 replaced file, 3 new folder), name length and UTF-16 name, then the end mark."""
    data = mark + struct.pack("<II", tag, len(targets))
    for kind, name in targets:
        wide = name.encode("utf-16-le")
        data += struct.pack("<BH", kind, len(wide) // 2) + wide
    return data + b"TPJ."


def recorded_runs(run):
    """The game folders' records the machine's key holds, as the text of their keys."""
    text = run.prefix.reg_export(RUNS_KEY) or ""
    return [line for line in text.splitlines() if line.startswith("[") and "Runs\\" in line]


def library_staged(run):
    """A run's library is staged in its folder in the system's temporary folder (the run is
    elevated): the question comes next."""
    return any(os.path.exists(os.path.join(run.system_temp, n, STAGED_NAME))
               for n in staging_folders(run.system_temp))


def kill_package(run, package):
    pids = process.wine_pids(run.prefix.path, os.path.basename(package))
    for pid in pids:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)
    return pids


def backup_count(run):
    return sum(len(files) for b in backup_folders(run.game) for _, _, files in os.walk(b))


class PlantedJournalTest(E2E):
    """Journals planted in the game folder by another user: no run acts on one that it did not
    write, so nothing outside the game folder changes and the patch goes on."""

    @both_languages
    def test_planted_journals_naming_files_outside_the_folder_are_left_alone(self, run):
        run.install_location(run.game_windows)
        drive = run.prefix.unix_path("C:\\")
        victim = os.path.join(drive, "victim", "x.txt")
        dll = os.path.join(drive, "windows", "system32", "hb-victim.dll")
        folder = os.path.join(drive, "hb-victim-folder")
        os.makedirs(os.path.dirname(victim), exist_ok=True)
        os.makedirs(folder, exist_ok=True)
        for path, data in ((victim, b"the victim's file"), (dll, b"MZ the system's dll")):
            with open(path, "wb") as f:
                f.write(data)
        targets = [(1, "..\\..\\victim\\x.txt"), (2, "..\\..\\windows\\system32\\hb-victim.dll"),
                   (3, "..\\..\\hb-victim-folder")]
        planted = {
            # The name an older program used, in its format, with its backup's layout.
            "~tarvens-patch.journal": journal_bytes(b"TPJ1", 0x0BADF00D, targets),
            "~tarvens-patch.backup/0badf00d-0/1": b"MZ the attacker's dll",
            # A run's name and format, with no record of any run behind it.
            "~tarvens-patch-0badf00d.journal": journal_bytes(b"TPJ2", 0x0BADF00D, targets)
            + b"TPM\xb2" + struct.pack("<I", 3),
            "~tarvens-patch-0badf00d.backup/0/1": b"MZ the attacker's dll",
        }
        for name, data in planted.items():
            path = os.path.join(run.game, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        outside = drive_state(run.prefix, [run.game, run.temp, run.programs])
        result = run.run(["box:Yes", "box:OK"], built.demo)
        self.check(run, result, 0, [run.text["confirm"], run.text["complete"]])
        self.assertTreeEqual(built.demo_tree, run.game)
        self.assertEqual(drive_state(run.prefix, [run.game, run.temp, run.programs]), outside)
        self.assertTrue(os.path.isdir(folder))
        for name, data in planted.items():
            with open(os.path.join(run.game, *name.split("/")), "rb") as f:
                self.assertEqual(f.read(), data, name)
        self.assertEqual(recorded_runs(run), [])
        for path in (victim, dll):
            os.unlink(path)
        os.rmdir(folder)


class TwoCopiesTest(E2E):
    """Two copies of the package on one game folder: one patches it and the other refuses with
    nothing changed, or both refuse; never a mixed folder, never a false success."""

    @both_languages
    def test_two_copies_started_together_or_apart_never_mix_the_folder(self, run):
        names = [n for n in built.thousands_files if n.startswith("Bulk/")]
        success = (0, [run.text["confirm"], run.text["complete"]])
        refused = (1, [run.text["confirm"], run.text["write_failed"]])
        for delay in (0, 1, 3, 5):
            with self.subTest(delay=delay):
                run = Run(run.lang)
                run.install_location(run.game_windows)
                run.fill({n.replace("/", "\\"): b"older " + n.encode() for n in names})
                before = folder_state(run.game)
                results = [None, None]

                def copy(i):
                    results[i] = run.run(["box:Yes", "box:OK"], built.thousands, timeout_s=240)

                first = threading.Thread(target=copy, args=(0,))
                first.start()
                time.sleep(delay)
                copy(1)
                first.join()
                outcomes = [(r.exit_code, r.texts()) for r in results]
                for r, outcome in zip(results, outcomes):
                    self.assertFalse(r.timed_out, r)
                    self.assertIn(outcome, (success, refused), r)
                # Two successes are right only one after the other: a copy answered Yes once
                # the other had ended. Both answered while both ran, one must be refused.
                answers = [r.first("box")["ms"] for r in results]
                ends = [r.first("exit")["ms"] for r in results]
                if max(answers) < min(ends):
                    self.assertNotEqual(outcomes, [success, success], results)
                if success in outcomes:
                    for name, data in built.thousands_files.items():
                        with open(os.path.join(run.game, *name.split("/")), "rb") as f:
                            self.assertEqual(f.read(), data, name)
                    self.assertTrue(run.game_setup.original_intact())
                else:
                    self.assertEqual(folder_state(run.game), before, outcomes)
                self.assertFalse([n for n in patch_leftovers(run.game) if is_journal_name(n)])


class TwoSpellingsTest(E2E):
    """One folder under two spellings, C:\\Игры\\Тарвены and C:\\ИГРЫ\\Тарвены: its lock and its
    record fold every letter to one case, not ASCII's alone, so a second copy started on the
    other spelling while the first runs is refused, never a second run in the same folder."""

    GAMES = "C:\\\u0418\u0433\u0440\u044b"

    @both_languages
    def test_two_copies_on_two_spellings_of_the_folder_never_mix_it(self, run):
        title = run.text["title"]
        run = Run(run.lang, folder=self.GAMES + "\\" + title)
        names = [n for n in built.thousands_files if n.startswith("Bulk/")]
        run.fill({n.replace("/", "\\"): b"older " + n.encode() for n in names})
        other = self.GAMES.upper() + "\\" + title
        run.install_location(run.game_windows)
        results = {}
        first = threading.Thread(target=lambda: results.setdefault(
            "first", run.run(["box:Yes", "box:OK"], built.thousands, timeout_s=240)))
        first.start()
        deadline = time.monotonic() + 60
        while not [n for n in patch_leftovers(run.game) if is_journal_name(n)]:
            self.assertTrue(first.is_alive() and time.monotonic() < deadline,
                            "the first copy wrote no journal")
            time.sleep(0.01)
        run.install_location(other)
        second = run.run(["box:Yes", "box:OK"], built.thousands, timeout_s=240)
        first.join()
        self.check(run, results["first"], 0, [run.text["confirm"], run.text["complete"]])
        self.check(run, second, 1, [run.text["confirm"], run.text["write_failed"]])
        for name, data in built.thousands_files.items():
            with open(os.path.join(run.game, *name.split("/")), "rb") as f:
                self.assertEqual(f.read(), data, name)
        self.assertFalse([n for n in patch_leftovers(run.game) if is_journal_name(n)])
        # No later run comes to this folder to clear what the first copy's end cut short.
        run.prefix.reg_delete(RUNS_KEY)
        shutil.rmtree(run.prefix.unix_path(self.GAMES), ignore_errors=True)


class FailedUndoTest(E2E):
    """An undo that cannot finish stops with the journal, its record and the backup left: the
    player sees Cannot Write, every later run refuses before it changes anything, and once the
    backup is whole again the next run restores the folder and patches it."""

    @both_languages
    def test_a_read_only_running_game_stops_the_run(self, run):
        run.install_location(run.game_windows)
        game_exe = os.path.join(run.game, "Tarvens.exe")
        shutil.copy(paths.CONFIG, game_exe)
        os.chmod(game_exe, 0o444)
        before = folder_state(run.game)
        with game_running(self, run):
            result = run.run(["box:Yes", "box:OK"], built.rar5)
        self.undone(run, result, before, [run.text["confirm"], run.text["write_failed"]])
        # The mark the game's file had is still there.
        self.assertFalse(os.stat(game_exe).st_mode & 0o222)
        os.chmod(game_exe, 0o644)

    @both_languages
    def test_a_backup_spoiled_before_cancel_is_reported_and_kept_for_the_next_run(self, run):
        for spoil in (delete_a_backup_copy, move_the_backup_away):
            with self.subTest(spoil=spoil.__name__), \
                    tempfile.TemporaryDirectory(prefix="e2e-spoil-") as work:
                run = Run(run.lang)
                run.install_location(run.game_windows)
                run.fill(built.many_old)
                before = folder_state(run.game)
                spoiled = SpoiledSign(work)
                mend = []

                def during(events):
                    if backup_count(run) < len(built.many_old):
                        return False
                    mend.append(spoil(run.game, work))
                    spoiled.give()
                    return True

                # Cancel once the backup is spoiled, never before.
                result = run.run(["box:Yes", "dialog", spoiled.step(run.prefix), "cancel@30",
                                  "box:OK"], built.many, during=during)
                self.check(run, result, 1, [run.text["confirm"], run.text["write_failed"]])
                self.assertTrue(mend, result)
                self.assertTrue(any(map(is_journal_name, patch_leftovers(run.game))))
                self.assertTrue(recorded_runs(run))
                # No game file is missing: where an old one could not come back, the new
                # one stays.
                for name in before:
                    self.assertTrue(os.path.exists(os.path.join(run.game, name)), name)
                spoiled = folder_state(run.game)
                again = run.run(["box:Yes", "box:OK"], built.many)
                self.check(run, again, 1, [run.text["confirm"], run.text["write_failed"]])
                self.assertEqual(folder_state(run.game), spoiled)
                mend[0]()
                last = run.run(["box:Yes", "box:OK"], built.many)
                self.check(run, last, 0, [run.text["confirm"], run.text["complete"]])
                self.assertTreeEqual(built.many_tree, run.game)
                self.assertEqual(recorded_runs(run), [])


def large_game(count, own=0):
    """Older copies of the first count of the thousands package's files, and own files of the
    player's that the package does not hold, by name with backslashes."""
    names = sorted(n for n in built.thousands_files if n.startswith("Bulk/"))[:count]
    files = {n.replace("/", "\\"): b"older " + n.encode() for n in names}
    files.update({"Saves\\save%04d.sav" % i: b"the player's own save %d" % i
                  for i in range(own)})
    return files


class LargeRun(E2E):
    """Runs of the thousands package over a game folder holding older copies of part of it."""

    def moments(self, run, game):
        """The moments of a run over game (large_game's files), told from its folder."""
        replaced = sum(1 for n in game if n.startswith("Bulk"))
        new = [os.path.join(run.game, *n.split("/")) for n in sorted(built.thousands_files)
               if n.replace("/", "\\") not in game]
        return RunMoments(run.game, replaced, new[::97], run.text["complete"])

    def fully_patched(self, run, result, own):
        """The run succeeded: every file of the package in place, the player's own files as
        they were, and nothing of the patch's left in the game folder, the temporary folders
        or the registry."""
        self.check(run, result, 0, [run.text["confirm"], run.text["complete"]])
        for name, data in built.thousands_files.items():
            with open(os.path.join(run.game, *name.split("/")), "rb") as f:
                self.assertEqual(f.read(), data, name)
        for name, data in own.items():
            with open(os.path.join(run.game, *name.split("\\")), "rb") as f:
                self.assertEqual(f.read(), data, name)
        self.assertTrue(run.game_setup.original_intact())
        self.nothing_left(run)

    def nothing_left(self, run, temp_before=None):
        """No journal or backup in the game folder, no record in the registry (nor the keys
        that held one), no staging folder in either temporary folder; with temp_before (the
        names %TEMP% held before), nothing new in %TEMP% but the run's log."""
        self.assertEqual(patch_leftovers(run.game), [])
        self.assertIsNone(run.prefix.reg_export(RECORDS_KEY))
        self.assertEqual(staging_folders(run.temp), [])
        self.assertEqual(staging_folders(run.system_temp), [])
        if temp_before is not None:
            self.assertEqual({n for n in set(os.listdir(run.temp)) - temp_before
                              if not is_run_log_name(n)}, set())


class CompletionTest(LargeRun):
    """After a success over 4,000 replaced files with OK pressed at once, nothing of the patch's
    is left once the process has ended: the backup's removal, begun at the commit, is finished
    after the answer, with no window left."""

    @both_languages
    def test_nothing_of_the_patch_is_left_when_the_process_ends(self, run):
        run.install_location(run.game_windows)
        run.fill(large_game(4000))
        temp_before = set(os.listdir(run.temp))
        result = run.run(["box:Yes", "box:OK"], built.thousands, timeout_s=240)
        self.fully_patched(run, result, {})
        self.nothing_left(run, temp_before)
        answered = [b for b in result.boxes() if b.get("text") == run.text["complete"]][0]
        ended = result.first("exit")
        print("\n4,000 replaced files (%s): the process ended %d ms after the completion box "
              "was answered" % (run.lang, ended["ms"] - answered["ms"]))


class FullDiskTest(LargeRun):
    """Another program fills the game folder's disk at three moments of a run over 2,000 older
    copies and 500 files of the player's: during the moves aside, mid-extraction, and during
    the undo that Cancel starts, taking whatever room is freed until the run ends. The undo
    needs no room: the folder ends byte-identical (sha256 of every file), and once the room is
    given back the next run patches it."""

    @both_languages
    def test_a_disk_filled_at_any_moment_ends_as_it_was_and_then_patches(self, run):
        if not disk.can_mount():
            self.skipTest("mounting the small disk needs root")
        lang, title = run.lang, LANGUAGES[run.lang]["title"]
        game = large_game(2000, own=500)
        for moment in ("moves", "extraction", "undo"):
            with self.subTest(moment=moment), \
                    disk.small_disk(run.prefix, "G", "40m", os.path.join(WORK, "small-disk")) \
                    as mount:
                os.makedirs(os.path.join(mount, "Games", title))
                run = Run(lang, folder="G:\\Games\\" + title)
                # A record an earlier moment failed to settle names a folder this one is not.
                run.prefix.reg_delete(RECORDS_KEY)
                run.install_location(run.game_windows)
                run.fill(game)
                before = folder_state(run.game)
                filler = disk.Filler(os.path.join(mount, "filler.bin"))
                try:
                    result = run.run(steps_to(moment), built.thousands, timeout_s=240,
                                     during=act_at(self.moments(run, game), moment, filler.start))
                finally:
                    filler.stop()
                self.assertTrue(filler.filled, "the run ended before the disk was filled")
                told = [] if moment == "undo" else [run.text["write_failed"]]
                self.undone(run, result, before, [run.text["confirm"]] + told)
                self.assertIsNone(run.prefix.reg_export(RECORDS_KEY))
                filler.remove()
                again = run.run(["box:Yes", "box:OK"], built.thousands, timeout_s=240)
                self.fully_patched(run, again, {n: d for n, d in game.items()
                                                if n.startswith("Saves")})


class PowerCutTest(LargeRun):
    """The power cut at three moments of a run over 1,500 older copies (during the moves,
    mid-extraction, during the backup's removal), then two runs: fully patched, with nothing of
    the cut run left in the game folder, the temporary folders or the registry. The server's
    registry reaches its disk only every 30 s, so the cut comes once the server has saved what
    the stopped program had set, as a flushed record is on Windows; a cut before that save is
    the next test's."""

    def cut_at(self, run, moment, durable, game):
        """A run of the thousands package over game, with the power cut at the moment."""
        run.install_location(run.game_windows)
        run.fill(game)
        if not durable:
            # What the set-up wrote reaches the disk first: only the run's own writes are lost.
            power.wait_for_save(run.prefix)
        package = os.path.basename(built.thousands)
        cut = []
        run.run(steps_to(moment), built.thousands, timeout_s=240,
                during=act_at(self.moments(run, game), moment, lambda: cut.append(
                    power.cut(run.prefix, durable, stop=(package, "probe.exe")))))
        self.assertTrue(cut, "the run ended before the moment")
        return cut[0]

    @both_languages
    def test_after_a_power_cut_at_any_moment_two_runs_patch_and_leave_nothing(self, run):
        game = large_game(1500)
        for moment in ("moves", "extraction", "clean-up"):
            with self.subTest(moment=moment):
                run = Run(run.lang)
                run.prefix.reg_delete(RECORDS_KEY)
                self.cut_at(run, moment, True, game)
                for _ in range(2):
                    result = run.run(["box:Yes", "box:OK"], built.thousands, timeout_s=240)
                    self.fully_patched(run, result, {})

    def test_a_cut_before_the_server_saves_leaves_the_journal_alone_and_named_in_the_log(self):
        run = Run("ru")
        game = large_game(1500)
        self.cut_at(run, "moves", False, game)
        saved = power.saved_key(run.prefix, RUNS_KEY)
        left = patch_leftovers(run.game)
        result = run.run(["box:Yes", "box:OK"], built.thousands, timeout_s=240)
        self.check(run, result, 0, [run.text["confirm"], run.text["complete"]])
        for name, data in built.thousands_files.items():
            with open(os.path.join(run.game, *name.split("/")), "rb") as f:
                self.assertEqual(f.read(), data, name)
        journals = [n for n in left if is_journal_name(n)]
        print("\na cut before the server's save: the record %s on disk; the cut run left %s"
              % ("was" if saved else "was not", ", ".join(left)))
        if saved:
            # The server happened to save in the moment between: the run recovers as after any
            # cut, and nothing is left.
            self.nothing_left(run)
            return
        # No record names it: the journal and its backup are another's as far as the run can
        # know, so they stay, and the log says where.
        self.assertEqual(patch_leftovers(run.game), left)
        self.assertEqual(len(journals), 1, left)
        self.assertTrue(any(journals[0] in line for line in log_causes(read_run_log(run.temp))),
                        read_run_log(run.temp))
        for name in left:
            path = os.path.join(run.game, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)


class KilledRunTest(E2E):
    """A run killed at the question, in the moves or in the extraction: the next run puts the
    folder back and patches it; where a cleaner removed the killed run's backup, it refuses."""

    @both_languages
    def test_the_next_run_after_a_kill_restores_or_refuses(self, run):
        names = sorted(n for n in built.thousands_files if n.startswith("Bulk/"))[:1500]
        old = {n.replace("/", "\\"): b"older " + n.encode() for n in names}
        cases = (("question", False, 0), ("moves", False, 0), ("extraction", False, 0),
                 ("extraction", True, 1))
        for moment, clean, status in cases:
            with self.subTest(moment=moment, backup_removed=clean):
                run = Run(run.lang)
                run.install_location(run.game_windows)
                run.fill(old)
                package = built.thousands
                killed = []

                def during(events):
                    if moment == "question":
                        # The library staged, the question comes; nothing answers it. Judged by
                        # what the run has done, not by a time: a small machine starts slowly.
                        due = library_staged(run) and bool(
                            process.wine_pids(run.prefix.path, os.path.basename(package)))
                    elif moment == "moves":
                        due = 0 < backup_count(run) < len(old) // 2
                    else:
                        due = backup_count(run) >= len(old) and os.path.isfile(
                            os.path.join(run.game, *names[-1].split("/")))
                    if due:
                        killed.append(kill_package(run, package))
                    return due

                never = run.prefix.windows_path(os.path.join(run.temp, "never"))
                steps = ["box:Yes", "box:OK"] if moment != "question" else ["until:" + never]
                run.run(steps, package, timeout_s=20 if moment == "question" else 120,
                        during=during)
                self.assertTrue(killed and killed[0], "the run ended before the moment")
                if clean:
                    for backup in backup_folders(run.game):
                        shutil.rmtree(backup)
                after_kill = folder_state(run.game)
                result = run.run(["box:Yes", "box:OK"], package, timeout_s=180)
                if status == 0:
                    self.check(run, result, 0, [run.text["confirm"], run.text["complete"]])
                    for name, data in built.thousands_files.items():
                        with open(os.path.join(run.game, *name.split("/")), "rb") as f:
                            self.assertEqual(f.read(), data, name)
                    # The run ends once the backup's removal is done: nothing is left.
                    self.assertEqual(patch_leftovers(run.game), [])
                else:
                    self.check(run, result, 1, [run.text["confirm"], run.text["write_failed"]])
                    self.assertEqual(folder_state(run.game), after_kill)
                    self.assertTrue(recorded_runs(run))
                    # The lead's way out for such a folder: the record removed by hand.
                    run.prefix.reg_delete(RUNS_KEY)


def prefix_pids(prefix_path):
    """Unix ids of every process started in this prefix (its WINEPREFIX), the server first."""
    servers, clients = [], []
    for pid, argv in process.prefix_processes(prefix_path):
        if pid != os.getpid():
            image = argv[0].rsplit(b"/", 1)[-1]
            (servers if image.startswith(b"wineserver") else clients).append(pid)
    return servers + clients


def end_wine_session(run, package, hard):
    """Every Wine process of the run's prefix ended at once: by `wineserver -k`, or (hard) as a
    power cut ends them, the server first, before it can close a handle; then waits until the
    package is gone."""
    if hard:
        for pid in prefix_pids(run.prefix.path):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
    else:
        run.prefix.kill()
    deadline = time.monotonic() + 30
    while process.wine_pids(run.prefix.path, os.path.basename(package)):
        if time.monotonic() > deadline:
            raise AssertionError("the package outlived its Wine server")
        time.sleep(0.05)


def short_path(run, windows):
    """The 8.3 form of an existing Windows path, as Wine makes it (winepath -s)."""
    rc, out, err = process.run(["winepath", "-s", windows], run.prefix.env(run.lang), 60)
    lines = [line.strip() for line in out.splitlines() if line.strip()]
    if rc != 0 or not lines:
        raise RuntimeError(f"winepath -s {windows} failed ({rc}): {err}")
    return lines[-1]


def count_files(folder):
    return sum(len(files) for _, _, files in os.walk(folder)) if os.path.isdir(folder) else 0


class RunLogTest(E2E):
    """The run's log, %TEMP%\\Tarvens Patch.log, as support reads it, for ends the driver, the
    dialog and the package's checks decide: the package, each line's time, the cause in plain
    words, the end in run_ends.tsv's words; the run before's kept as Tarvens Patch.old.log."""

    @both_languages
    def test_five_ends_each_name_their_cause(self, run):
        latin = "C:\\Games\\Tarvens"

        def installed(r):
            r.install_location(r.game_windows)

        def another_edition(r):
            shutil.rmtree(r.prefix.unix_path(latin), ignore_errors=True)
            os.makedirs(r.prefix.unix_path(latin))
            r.install_location(latin)

        cases = [
            # (what, package, set-up, steps, end, words of its cause)
            ("the library region cut", built.cut_in_library, installed, ["box:OK"],
             "LibraryNotFound", "the package's library region is cut short"),
            ("no uninstall entry, the picker cancelled", built.rar5,
             lambda r: r.install_location(None), ["box:Yes", "picker:Cancel", "box:OK"],
             "InstallationNotFound", "the folder picker was cancelled"),
            ("another edition", built.rar5, another_edition, ["box:Yes", "box:OK"],
             "AnotherEdition", latin + " is not the Russian edition's folder"),
            ("a sealed archive damaged", built.flipped, installed, ["box:Yes", "box:OK"],
             "Damaged", "the archive's SHA-256 is not the seal's"),
            ("Cancel", built.many, installed, ["box:Yes", "dialog", "cancel@2"],
             "Cancelled", "the player cancelled"),
            ("No", built.rar5, installed, ["box:No"], "Declined", "the player answered No"),
        ]
        before = None
        for what, package, arrange, steps, end, cause in cases:
            with self.subTest(what):
                arrange(run)
                result = run.run(steps, package)
                row = tables.end(end)
                self.assertEqual(result.exit_code, int(row["exit status"]), result)
                lines = read_run_log(run.temp)
                self.assertIsNotNone(lines, "no %s in %s" % (RUN_LOG_NAME, run.temp))
                self.assertRegex(lines[0], r"^\d\d:\d\d:\d\d\.\d{3} Tarvens Patch v\.1\.02, "
                                           r"\d{4}-\d\d-\d\d \(times UTC\)$")
                for line in lines:
                    self.assertRegex(line, r"^\d\d:\d\d:\d\d\.\d{3} ")
                self.assertTrue(lines[1].endswith(os.path.basename(package)), lines)
                self.assertTrue(any(cause in c for c in log_causes(lines)), lines)
                self.assertEqual(log_end(lines), row["log"], lines)
                self.assertTrue(lines[-1].endswith(", exit status " + row["exit status"]), lines)
                # The run before's log is kept beside it, as it was.
                if before is not None:
                    with open(os.path.join(run.temp, OLD_RUN_LOG_NAME), encoding="utf-8",
                              newline="") as f:
                        self.assertEqual(f.read().split("\r\n")[:-1], before)
                before = lines


def read_link(run, path):
    return run.game_setup.read_link(path)


if __name__ == "__main__":
    runner = unittest.TextTestRunner(verbosity=2)
    result = runner.run(unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__]))
    print(summary.of_unittest(result))
    sys.exit(0 if result.wasSuccessful() else 1)
