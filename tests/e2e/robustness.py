#!/usr/bin/env python3
"""The robustness matrix under Wine and Xvfb: packages cut and damaged, sealed and with their
seal zeroed, at the layout's boundaries and at bytes drawn with fixed seeds; a game folder that
cannot be written, a disk too small or filled at a moment of the run; long paths, odd registry
values, a planted library, hostile entry names, storms of Cancel, Cancel at seeded points, runs
killed at seeded moments then run again, and the power cut at moments of a run. Every case runs
the real package through probe.exe with a deadline, and is checked for its boxes and exit
status, for the files in the game folder (byte for byte, where nothing may be written), for the
staged library, and for writes anywhere else in the prefix (drive_c listed before and after).

    python3 tests/e2e/robustness.py [--only SUBSTRING]... [--list] [--write-doc] [-v]

Prints "N passed, N failed, N skipped", exits non-zero on any failure, and (on a full run, or
with --write-doc) writes the table of what was tried and what held to build/robustness/robustness.md
(scripts/update-docs takes it into docs/). Runs as root: a tmpfs is mounted (and always
unmounted) for the full-disk case.
"""
import argparse
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

from tests import summary
from tests.e2e import robustness_cases as rc
from tests.e2e import robustness_packages
from tools import layout, paths, tables
from tools.wine import LANGUAGES, Display, Game, Prefix, disk, process, run_probe
from tools.wine.game import (NO_VALUE, SHELL_FOLDERS_KEY, clear_run_logs, folder_state,
                             is_journal_name, is_run_log_name, is_staging_name, log_causes,
                             log_end, OLD_RUN_LOG_NAME, patch_leftovers, read_run_log,
                             RUN_LOG_NAME, staging_folders)
from tools.wine.registry import reg_data

WORK = os.path.join(paths.BUILD, "e2e")
PREFIX = os.path.join(WORK, "robust-prefix-ru")
PACKAGES = os.path.join(WORK, "robust-packages")
SPOTS = os.path.join(WORK, "robust-spots")
REPORT = os.path.join(paths.BUILD, "robustness", "robustness.md")

LANG = rc.LANG
TEXT = LANGUAGES[LANG]
ENGLISH = LANGUAGES["en"]
# The case table's InstallLocation values as Game.install_location takes them.
INSTALL_VALUES = {"sz": str, "binary": bytes, "dword": int}


# ------------------------------------------------------------------------------ the bench


class Bench:
    """The prefix and everything set up once: mapped drives for escape checks, helpers."""

    def __init__(self, display):
        missing = [p for p in (paths.PROBE, paths.LINK_READER, paths.HOSTILE, paths.LOCK_FILE)
                   if not os.path.exists(p)]
        if missing:
            raise SystemExit("missing %s: run scripts/build first" % ", ".join(missing))
        self.prefix = Prefix(PREFIX, lang=LANG, display=display).create()
        self.drive_c = os.path.join(PREFIX, "drive_c")
        self.temp = self.prefix.temp_dir()
        self.registry = {}
        # Places a name could escape to besides C:. D: and the UNC share are mapped to empty
        # folders of ours, Z: is the whole Unix tree (its target folder is watched).
        self.spot_d = os.path.join(SPOTS, "drive-d")
        self.spot_unc = os.path.join(SPOTS, "unc-share")
        self.spot_z = os.path.join(PACKAGES, "outside")
        for d in (self.spot_d, self.spot_unc, self.spot_z):
            os.makedirs(d, exist_ok=True)
        dosdevices = os.path.join(PREFIX, "dosdevices")
        _symlink(self.spot_d, os.path.join(dosdevices, "d:"))
        os.makedirs(os.path.join(dosdevices, "unc", "server"), exist_ok=True)
        _symlink(self.spot_unc, os.path.join(dosdevices, "unc", "server", "share"))
        # What staging writes: the library region as the package holds it, zeros and all.
        with open(paths.LIBRARY, "rb") as f:
            image = f.read()
        self.library_image = image + bytes(layout.read().library_image_size - len(image))

    def unix(self, windows):
        return self.prefix.unix_path(windows)

    def wine(self, *args, timeout_s=60):
        return self.prefix.wine(*args, lang=LANG, timeout_s=timeout_s)

    def set_install(self, game, value):
        """The uninstall key made afresh: value None leaves it out, ("missing",) holds it
        without InstallLocation, else (kind, data). Imports only on a change: each costs a
        Wine start."""
        if self.registry.get("install", "?") == value:
            return
        if value is None:
            game.install_location(None)
        elif value == ("missing",):
            game.install_location(NO_VALUE)
        else:
            kind, data = value
            game.install_location(INSTALL_VALUES[kind](data))
        self.registry["install"] = value

    def set_programs(self, path):
        if self.registry.get("programs") == path:
            return
        self.prefix.reg_import('[%s]\n"Programs"=%s\n' % (SHELL_FOLDERS_KEY, reg_data(path)))
        self.registry["programs"] = path

    def attrib(self, windows, flags):
        rc_, out, err = self.wine("cmd", "/c", "attrib", flags, windows)
        if rc_ != 0:
            raise RuntimeError("attrib %s %s failed: %s %s" % (flags, windows, out, err))

    @contextlib.contextmanager
    def locked(self, windows):
        """The file held open without sharing and byte-locked by another process of the
        prefix for as long as the block runs."""
        with tempfile.TemporaryDirectory(prefix="robust-lock-") as work:
            ready, stop = os.path.join(work, "ready"), os.path.join(work, "stop")
            env = self.prefix.env(LANG)
            proc = subprocess.Popen(
                ["wine", paths.LOCK_FILE, windows, self.prefix.windows_path(ready),
                 self.prefix.windows_path(stop), "120000"],
                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True)
            try:
                deadline = time.monotonic() + 30
                while not os.path.exists(ready):
                    if proc.poll() is not None or time.monotonic() > deadline:
                        raise RuntimeError("lock_file.exe did not take the lock on " + windows)
                    time.sleep(0.05)
                yield
            finally:
                with open(stop, "w"):
                    pass
                try:
                    proc.wait(20)
                except subprocess.TimeoutExpired:
                    process.kill_group(proc)

    def small_disk(self, letter, size):
        """A tmpfs of the given size mapped as a drive letter; unmounted whatever happens."""
        return disk.small_disk(self.prefix, letter, size, os.path.join(SPOTS, "disk-" + letter))


def _symlink(target, link):
    if os.path.islink(link) and os.readlink(link) == target:
        return
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(target, link)


# ------------------------------------------------------------------------------ one run


def snapshot(roots):
    """Every file and folder under the roots with its size and time, Wine's own churn left
    out: windows/ and the users' Temp folders (the staged file is checked on its own)."""
    seen = {}
    for root in roots:
        if not os.path.isdir(root):
            continue
        for base, dirs, files in os.walk(root):
            rel = os.path.relpath(base, root)
            parts = [] if rel == "." else rel.split(os.sep)
            if root.endswith("drive_c"):
                if parts == []:
                    dirs[:] = [d for d in dirs if d.lower() != "windows"]
                if len(parts) == 2 and parts[0] == "users":
                    dirs[:] = [d for d in dirs if d.lower() != "temp"]
            for name in dirs + files:
                path = os.path.join(base, name)
                try:
                    st = os.lstat(path)
                except OSError:
                    continue
                seen[path] = (name in dirs, st.st_size, st.st_mtime_ns)
    return seen


def _inside(path, folder):
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


class Run:
    """What one run of a case sets up and what its checks need."""

    def __init__(self, bench, case, package):
        self.bench = bench
        self.case = case
        self.package = package
        self.game_windows = case.game
        self.temp = bench.unix(case.temp) if case.temp else bench.temp
        self.notes = []

    def prepare(self):
        b = self.bench
        self.game_setup = Game(b.prefix, LANG, folder=self.game_windows,
                               programs=self.case.programs)
        self.game_setup.clear()
        shutil.rmtree(b.unix("C:\\robust"), ignore_errors=True)
        for spot in (b.spot_d, b.spot_unc, b.spot_z):
            for name in os.listdir(spot):
                path = os.path.join(spot, name)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        b.set_programs(self.game_setup.programs_windows)
        self.programs = self.game_setup.programs
        self.game_setup.install_menu()
        install = self.case.install or ("sz", self.game_windows)
        b.set_install(self.game_setup, None if install == "delete" else install)

    def after_arrange(self):
        """The game folder is made by the case's own set-up when it is not on C:."""
        self.game_setup.install_folder()
        self.game = self.game_setup.folder
        if self.case.temp and self.case.make_temp:
            os.makedirs(self.temp, exist_ok=True)
        self.original = os.path.join(self.game, "original.txt")
        self.shortcut = self.game_setup.shortcut

    def roots(self):
        b = self.bench
        extra = [b.spot_d, b.spot_unc, b.spot_z]
        if not self.game.startswith(b.drive_c):
            extra.append(os.path.dirname(os.path.dirname(self.game)))
        return [b.drive_c] + extra


def run_case(bench, built, case, index):
    base_name, maker = case.package
    base = getattr(built, base_name)
    package = maker(built, base, "case-%02d" % index) if maker else base
    run = Run(bench, case, package)
    run.prepare()
    arrange = case.arrange(bench, run) if case.arrange else contextlib.nullcontext()
    try:
        with arrange:
            run.after_arrange()
            # What the log says after the run is this run's.
            clear_run_logs(run.temp)
            before = snapshot(run.roots())
            # Every run that fails or is cancelled must leave the folder as it found it.
            run.state_before = folder_state(run.game)
            temp_before = _temp_listing(run)
            kept = _staged_state(run) if case.staged_kept == "kept" else None
            env = dict(case.env)
            if case.temp:
                env.update({"TMP": case.temp, "TEMP": case.temp})
            meddler = case.during(bench, run) if case.during else None
            try:
                result = run_probe(bench.prefix, paths.PROBE, case.steps_for_run(), package.path,
                                   lang=LANG, timeout_s=case.timeout_s, env=env, during=meddler)
            finally:
                if meddler is not None:
                    meddler.undo()
            after = snapshot(run.roots())
            problems, seen = check(bench, run, result, before, after, temp_before, kept)
            if case.verify:
                more, notes = case.verify(bench, run, result)
                problems += more
                run.notes += notes
    finally:
        if maker and os.path.exists(package.path):
            os.remove(package.path)
    return problems, seen, run.notes, result, getattr(run, "causes", [])


def _temp_listing(run):
    """The temp folder's names but the planted library's and the run's log (the one file a
    run means to leave there), and the staging folders in the system's temporary folder, where
    an elevated run stages. A staging folder that a killed run left may be cleared by a later
    one; none may be added."""
    if not os.path.isdir(run.temp):
        return None
    system = run.game_setup.system_temp
    staging = [os.path.join("<system temp>", n) for n in staging_folders(system)]
    return sorted([n for n in os.listdir(run.temp)
                   if n.lower() != "unpack.dll" and not is_run_log_name(n)] + staging)


def _temp_changed(before, now):
    if before is None or now is None:
        return before != now
    gone = set(before) - set(now)
    return set(now) - set(before) != set() or any(not is_staging_name(os.path.basename(n))
                                                  for n in gone)


def _staged_names(run):
    if not os.path.isdir(run.temp):
        return []
    return [n for n in os.listdir(run.temp) if n.lower() == "unpack.dll"]


def _staged_state(run):
    """What sits at the staged path: None, "folder", or the file's bytes."""
    names = _staged_names(run)
    if not names:
        return None
    path = os.path.join(run.temp, names[0])
    if os.path.isdir(path):
        return "folder"
    with open(path, "rb") as f:
        return f.read()


def observed(result):
    """The outcome's name, from the exit status and the boxes shown (answered or not)."""
    texts = tuple(_key(t) for t in result.texts())
    for name, (code, keys) in rc.OUTCOMES.items():
        if result.exit_code == code and texts == keys:
            return name
    return None


def _key(text):
    for key, value in TEXT.items():
        if value == text:
            return key
    return text


def describe(result):
    if result.timed_out:
        return "TIMED OUT after %.0f s" % result.duration_s
    boxes = [ENGLISH.get(_key(t), t) for t in result.texts()]
    picker = " picker," if result.of("picker") else ""
    return "exit %s,%s %s" % (result.exit_code, picker,
                              " → ".join(boxes) if boxes else "no box")


def check(bench, run, result, before, after, temp_before, kept):
    case, pkg = run.case, run.package
    problems = []
    if result.timed_out:
        # How far the run got, from its own log, is what tells a hang from a slow machine.
        lines = read_run_log(run.temp) or ["(no log)"]
        return ["the run did not end within %d s (killed); its log: %s"
                % (case.timeout_s, " | ".join(lines[-6:]))], "timed out"
    if not result.started:
        return ["the program did not start: %r" % result], "not started"
    got = observed(result)
    if got not in case.expect:
        problems.append("outcome %s, expected %s" % (describe(result), " or ".join(
            _outcome_text(o) for o in case.expect)))
    if not case.tolerant:
        if result.unexpected():
            problems.append("boxes the steps did not expect: %s" % [
                e.get("text") or e.get("title") for e in result.unexpected()])
        if result.errors():
            problems.append("probe steps failed: %s" % [e.get("msg") for e in result.errors()])
    for box in result.boxes():
        if box.get("caption") != TEXT["caption"]:
            problems.append("box %r under caption %r" % (box.get("text"), box.get("caption")))
    picker_expected = got == rc.NO_INSTALL or (got is None and rc.NO_INSTALL in case.expect)
    if bool(result.of("picker")) != picker_expected:
        problems.append("folder picker %s" % ("shown" if result.of("picker") else "not shown"))
    for p in result.of("picker"):
        if p.get("title") != TEXT["select"]:
            problems.append("picker line %r" % p.get("title"))

    problems += check_log(run, got)

    success = got in (rc.SUCCESS, rc.SUCCESS_ESC)
    extracts = case.extracts if case.extracts is not None else got in (
        rc.SUCCESS, rc.SUCCESS_ESC, rc.DAMAGED, rc.WRITE_FAILED, rc.CANCELLED)
    if pkg.fault_at is not None:
        run.notes.append("at byte %d" % pkg.fault_at)
    want_shortcut = success if case.shortcut is None else (success and case.shortcut)

    # Writes: the game folder (when extraction is reached) and the shortcut, nothing else.
    allowed = [run.game] if extracts else []
    if want_shortcut:
        allowed.append(run.shortcut)
    allowed.append(os.path.join(run.temp, "unpack.dll"))
    # The run's log and the one before it, in a temporary folder of the case's own too.
    allowed += [os.path.join(run.temp, name) for name in (RUN_LOG_NAME, OLD_RUN_LOG_NAME)]
    changed = sorted(p for p in set(before) | set(after)
                     if before.get(p) != after.get(p) and not any(_inside(p, a) for a in allowed)
                     and not _only_touched(p, before, after, allowed))
    if changed:
        problems.append("changed outside the game folder and the shortcut: %s" % [
            os.path.relpath(p, PREFIX) if p.startswith(PREFIX) else p for p in changed[:8]])
    if _temp_changed(temp_before, _temp_listing(run)):
        problems.append("temp folder listing changed: %s -> %s" % (temp_before,
                                                                    _temp_listing(run)))

    # The staged library: gone, or what was there before when staging is meant to fail.
    now = _staged_state(run)
    if case.staged_kept == "image":
        if now != bench.library_image:
            problems.append("the staged path holds %s, not the library's image" % (
                "nothing" if now is None else "other bytes"))
    elif kept is not None:
        if now != kept:
            problems.append("the file at the staged path was %s" % (
                "deleted" if now is None else "changed"))
    elif now is not None:
        problems.append("staged library left behind: %s" % _staged_names(run))
    if os.path.exists(bench.unix(paths.HOSTILE_MARK)):
        problems.append("the planted library was loaded")

    # The shortcut.
    if os.path.exists(run.shortcut) != want_shortcut:
        problems.append("shortcut %s" % ("written" if os.path.exists(run.shortcut)
                                         else "missing"))

    # The game folder.
    # Whatever the outcome, a run that ended by itself leaves no journal and no backup: a
    # success removes its backup before the process ends. A run that refused a folder an
    # earlier run could not restore leaves that run's journal and backup as they were.
    left = patch_leftovers(run.game)
    if case.kept_journal:
        if not any(map(is_journal_name, left)):
            problems.append("the earlier run's journal is gone")
    elif left:
        problems.append("left in the game folder: %s" % ", ".join(left))
    if case.unchanged or got in rc.UNDONE:
        now_state = folder_state(run.game)
        if now_state != run.state_before:
            diff = sorted(n for n in set(now_state) | set(run.state_before)
                          if now_state.get(n, "-") != run.state_before.get(n, "-"))
            problems.append("the game folder is not byte-identical to before the run: %s" % (
                [d.replace(os.sep, "\\") for d in diff[:6]]))
    if os.path.isdir(run.game):
        if not os.path.exists(run.original):
            problems.append("the game's own file is gone")
        else:
            with open(run.original, "rb") as f:
                if f.read() != b"the game's own file\r\n":
                    problems.append("the game's own file was changed")
    intact = case.intact(pkg) if callable(case.intact) else case.intact
    if intact is None:
        intact = pkg.file_names() if success else []
    elif intact == rc.ALL:
        intact = pkg.file_names()
    absent = case.absent(pkg) if callable(case.absent) else case.absent
    if got in rc.UNDONE:
        intact, absent = [], []
    if got in case.expect:
        for name in intact:
            data = _read(run.game, name)
            if data != pkg.files[name]:
                problems.append("%s %s" % (name, "missing" if data is None else "differs"))
        for name in absent:
            if os.path.lexists(os.path.join(run.game, *name.split("\\"))):
                problems.append("%s extracted, but it comes after the fault" % name)
    if extracts and got in (rc.DAMAGED, rc.WRITE_FAILED) and pkg.files:
        present = [n for n in pkg.file_names() if _read(run.game, n) == pkg.files[n]]
        run.notes.append("%d of %d files intact" % (len(present), len(pkg.file_names())))
        # Written by this run but not the entry's bytes: what the fault left behind.
        for n in pkg.file_names():
            path = os.path.join(run.game, *n.split("\\"))
            data = _read(run.game, n)
            if data not in (None, pkg.files[n]) and before.get(path) != after.get(path):
                run.notes.append("%s left with %d of %d bytes" % (n, len(data),
                                                                  len(pkg.files[n])))
        known = {os.path.join(run.game, *n.split("\\")) for n in pkg.file_names()}
        others = sorted(os.path.relpath(p, run.game) for p in after
                        if _inside(p, run.game) and p not in before and p not in known
                        and not after[p][0])
        if others:
            run.notes.append("also written: %s" % ", ".join(
                o.replace(os.sep, "\\") for o in others[:3]))
    return problems, describe(result)


def cause_expected(got):
    """Whether the log must say why this run ended: every end but a success says why."""
    return got not in (rc.SUCCESS, rc.SUCCESS_ESC)


def check_log(run, got):
    """The run's log: its end is the one seen, in run_ends.tsv's words, and it says why where
    the cause is wired. Its causes go into the report."""
    lines = read_run_log(run.temp)
    run.causes = log_causes(lines)
    if lines is None:
        # A temporary folder of the case's own may hold none (missing, or too long for it).
        return [] if run.case.temp else ["no log in %s" % run.temp]
    problems = []
    if got in rc.ENDS:
        words = tables.end(rc.ENDS[got][0])["log"]
        if log_end(lines) != words:
            problems.append("the log's end is %r, not %r" % (log_end(lines), words))
        if cause_expected(got) and not run.causes:
            problems.append("the log names no cause: %s" % " | ".join(lines[1:]))
    return problems


def _only_touched(path, before, after, allowed):
    """A folder holding an allowed path gets a new time when that path is written."""
    a, b = before.get(path), after.get(path)
    return (a is not None and b is not None and a[0] and b[0]
            and any(_inside(x, path) for x in allowed))


def _read(folder, name):
    path = os.path.join(folder, *name.split("\\"))
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def _outcome_text(name):
    if name == rc.SUCCESS_ESC:
        return "exit 0, Patch Tarvens? → Patching Complete! closed by the storm's Esc"
    code, keys = rc.OUTCOMES[name]
    boxes = [ENGLISH[k] for k in keys]
    picker = " picker," if name == rc.NO_INSTALL else ""
    return "exit %d,%s %s" % (code, picker, " → ".join(boxes) if boxes else "no box")


# ------------------------------------------------------------------------------ the report


def measure_environment(bench):
    """Facts of this Wine the matrix leans on, measured afresh on every run."""
    notes = []
    folder = bench.unix("C:\\robust\\chmod")
    shutil.rmtree(bench.unix("C:\\robust"), ignore_errors=True)
    os.makedirs(folder)
    os.chmod(folder, 0o555)
    bench.wine("cmd", "/c", "echo x> C:\\robust\\chmod\\probe.txt")
    wrote = os.path.exists(os.path.join(folder, "probe.txt"))
    os.chmod(folder, 0o755)
    notes.append("A folder chmod 0555 on the Unix side %s written by Wine running as root%s." % (
        "was" if wrote else "was not", ", so permission bits cannot make the game folder "
        "read-only here" if wrote else ""))
    made = []
    for length in (259, 260, 300, 1000):
        path = rc.long_path("C:\\robust\\mk", length)
        bench.wine("cmd", "/c", "mkdir", path)
        made.append("%d: %s" % (length, "yes" if os.path.isdir(bench.unix(path)) else "no"))
    notes.append("Folders Wine's cmd /c mkdir could create, by length of the Windows path: %s "
                 "(the matrix makes its long folders on the Unix side)." % ", ".join(made))
    shutil.rmtree(bench.unix("C:\\robust"), ignore_errors=True)
    return notes



def write_doc(rows, seconds, environment):
    lines = [
        "# Robustness matrix",
        "",
        "Written by `python3 tests/e2e/robustness.py` (after `scripts/build`; as root, for the "
        "tmpfs) on its last full run: %d cases, %d runs, %.0f s, Wine under Xvfb in the "
        "Russian locale (the boxes' Russian texts were checked; their English names are shown "
        "here). Every run had a deadline, and every run was checked for writes outside the game "
        "folder, the temp file and the shortcut (drive_c less windows/ and users/*/Temp, the "
        "mapped D: drive, a mapped UNC share, a Unix folder behind Z:), for a staged library "
        "left behind and for the planted library's mark. Sealed packages are the assembler's; "
        "unsealed ones are the same packages with the seal's bytes zeroed, which the program "
        "runs unchecked. After every run that failed or was cancelled, and where a sealed "
        "package's fault must write nothing, the game folder's names, sizes and sha256 were "
        "compared before and after the run; no run that ended by itself may leave a journal "
        "or a backup folder in it (a success removes its backup before the process ends), but "
        "for one that refused a folder an earlier run could not restore, where that run's "
        "journal must stay. Each run's log "
        "(`%%TEMP%%\\Tarvens Patch.log`) was read: its end had to be the one seen, and where "
        "the driver, the dialog or the package's checks decide the end (the library, the "
        "started file, the game folder, the edition, Cancel, the seal, the archive's opening) "
        "it had to say why; its cause lines are the last column." % (
            len(rows), sum(r["runs"] for r in rows), seconds),
        "",
        "| faults tried | cases | runs | held |",
        "|---|---|---|---|",
    ]
    lines += ["| %s | %d | %d | %d of %d |" % (_cell(name), cases, runs, held, cases)
              for name, (cases, runs, held) in groups(rows).items()]
    lines += [
        "",
        "| case | runs | fault | outcome seen | expected | held | the log's cause |",
        "|---|---|---|---|---|---|---|",
    ]
    group = None
    for row in rows:
        if row["group"] != group:
            group = row["group"]
            lines.append("| **%s** | | | | | | |" % group)
        lines.append("| %s | %d | %s | %s | %s | %s | %s |" % (
            _cell(row["name"]), row["runs"], _cell(row["fault"]), _cell(row["seen"]),
            _cell(row["expected"]), "yes" if row["held"] else "**no**",
            _cell("; ".join(row["causes"]))))
    failed = [r for r in rows if not r["held"]]
    lines += ["", "## Did not hold", ""]
    if failed:
        for r in failed:
            lines.append("- **%s**: %s" % (r["name"], _cell("; ".join(r["problems"]))))
    else:
        lines.append("Every case held.")
    lines += ["", "## Measured along the way", ""]
    lines += ["- " + e for e in environment]
    os.makedirs(os.path.dirname(REPORT), exist_ok=True)
    with open(REPORT, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def _cell(text):
    return str(text).replace("|", "\\|").replace("\n", " ")


# ------------------------------------------------------------------------------ main


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--only", action="append", default=[],
                    help="run the cases whose name holds this text (repeatable)")
    ap.add_argument("--list", action="store_true", help="list the cases and exit")
    ap.add_argument("--write-doc", action="store_true", help="write the table on a partial run")
    ap.add_argument("-v", "--verbose", action="store_true", help="print every run's events")
    args = ap.parse_args()

    cases = rc.all_cases(paths.HOSTILE)
    if args.only:
        cases = [c for c in cases if any(o.lower() in c.name.lower() for o in args.only)]
    if args.list:
        for c in cases:
            print("%-45s %s" % (c.name, c.fault))
        return 0

    started = time.monotonic()
    built = robustness_packages.Built(PACKAGES)
    rows = []
    with Display() as display:
        bench = Bench(display)
        try:
            for i, case in enumerate(cases):
                rows.append(run_row(bench, built, case, i, args.verbose))
            environment = measure_environment(bench)
        finally:
            bench.prefix.kill()
            built.remove_large()
    seconds = time.monotonic() - started
    passed = sum(r["held"] for r in rows)
    failed = len(rows) - passed
    if not args.only or args.write_doc:
        write_doc(rows, seconds, environment)
    print_groups(rows)
    print("time: %.0f s" % seconds)
    # Every case runs and holds or not: none is skipped.
    print(summary.line(passed, failed, 0))
    return 0 if failed == 0 else 1


def groups(rows):
    """The matrix by group, in order: cases, runs and how many held."""
    found = {}
    for row in rows:
        g = found.setdefault(row["group"], [0, 0, 0])
        g[0] += 1
        g[1] += row["runs"]
        g[2] += row["held"]
    return found


def print_groups(rows):
    print("%-62s %5s %5s %5s" % ("group", "cases", "runs", "held"))
    for name, (cases, runs, held) in groups(rows).items():
        print("%-62s %5d %5d %5d" % (name, cases, runs, held))


def run_row(bench, built, case, index, verbose):
    seen, problems, notes, causes = [], [], [], []
    for n in range(case.runs):
        t = time.monotonic()
        try:
            p, s, nt, result, cs = run_case(bench, built, case, index)
        except Exception as e:  # a broken set-up fails its case, not the matrix
            p, s, nt, result, cs = ["set-up or check raised %s: %s" % (type(e).__name__, e)], \
                "error", [], None, []
        causes += [c for c in cs if c not in causes]
        problems += ["run %d: %s" % (n + 1, x) for x in p] if case.runs > 1 else p
        seen.append(s + ("; " + "; ".join(nt) if nt else ""))
        if result is not None and (verbose or p):
            print(result if verbose else "\n".join(repr(result).splitlines()[:40]))
        print("%-4s %-48s %5.1fs  %s" % ("ok" if not p else "FAIL", case.name,
                                         time.monotonic() - t, seen[-1]), flush=True)
        for x in p:
            print("       - " + x, flush=True)
    counts = {}
    for s in seen:
        counts[s] = counts.get(s, 0) + 1
    seen_text = "; ".join(s if c == 1 else "%s (×%d)" % (s, c) for s, c in counts.items())
    return {"name": case.name, "group": case.group, "fault": case.fault, "runs": case.runs,
            "seen": seen_text, "expected": " or ".join(_outcome_text(o) for o in case.expect)
            + (" (%s)" % case.note if case.note else ""),
            "held": not problems, "problems": problems, "causes": causes}


if __name__ == "__main__":
    sys.exit(main())
