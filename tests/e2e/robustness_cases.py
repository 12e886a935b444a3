"""The robustness matrix's table of cases.

robustness.py is the harness and robustness_packages.py makes the packages; this file only says
what each case breaks and what must hold. Package offsets are those of the whole package file
(program image, library region, archive).
"""
import contextlib
import copy
import os
import random
import shutil
import signal
import struct
import tempfile
import time

from tests.e2e.robustness_packages import append, cut, flip, seeded
from tools import layout, paths, tables
from tools.wine import LANGUAGES, Swapper, disk, power, process, run_log, run_probe
from tools.wine.game import (RECORDS_KEY, RUNS_KEY, STAGED_NAME, STAGING_PREFIX, backup_files,
                             backup_folders, delete_a_backup_copy, drive_state, folder_state,
                             game_folder_windows, is_journal_name, move_the_backup_away,
                             patch_leftovers, shortcut_tail, SpoiledSign, staging_folders)
from tools.wine.moments import RunMoments, act_at, steps_to

# Outcomes as the player sees them: exit status and the boxes' message keys, in order.
SUCCESS = "success"
DAMAGED = "damaged"
WRITE_FAILED = "write_failed"
NOT_FOUND = "not_found"
NO_INSTALL = "no_install"
RUSSIAN_ONLY = "russian_only"
CANCELLED = "cancelled"
SUCCESS_ESC = "success_box_closed_by_esc"
# The file at the package's path is not the program that runs: damaged, before the question.
NOT_STARTED_FILE = "damaged_before_the_question"

# Outcomes after which the game folder must be byte-identical to before the run.
UNDONE = (DAMAGED, WRITE_FAILED, CANCELLED, NOT_STARTED_FILE)

# Each outcome's end of the run (resources/run_ends.tsv), and whether the question came first.
ENDS = {
    SUCCESS: ("Completed", True),
    DAMAGED: ("Damaged", True),
    WRITE_FAILED: ("WriteFailed", True),
    NOT_FOUND: ("LibraryNotFound", False),
    NOT_STARTED_FILE: ("Damaged", False),
    NO_INSTALL: ("InstallationNotFound", True),
    RUSSIAN_ONLY: ("AnotherEdition", True),
    CANCELLED: ("Cancelled", True),
    SUCCESS_ESC: ("Completed", True),
}
QUESTION = tables.texts().tools_keys["ConfirmPatch"]


def _seen(outcome):
    """The exit status and the boxes' keys, in order, of a run that ends so: the question
    when it was asked, then the box that stands for its end, whether the end tells it or it
    came before (the edition's warning). The storm's Esc closes the completion box before the
    probe sees it."""
    end, asked = ENDS[outcome]
    row = tables.end(end)
    boxes = [QUESTION] if asked else []
    if row["message"] not in (tables.NONE, "ConfirmPatch") and outcome != SUCCESS_ESC:
        boxes.append(tables.texts().tools_keys[row["message"]])
    return int(row["exit status"]), tuple(boxes)


OUTCOMES = {outcome: _seen(outcome) for outcome in ENDS}

# The steps that walk each outcome through; a run that goes another way leaves its boxes to
# the probe, which answers them with the least committal button and reports them.
STEPS = {
    # Not "dialog" and "watch": a small archive is done before the probe sees the dialog.
    SUCCESS: ["box:Yes", "box:OK"],
    DAMAGED: ["box:Yes", "box:OK"],
    WRITE_FAILED: ["box:Yes", "box:OK"],
    NOT_FOUND: ["box:OK"],
    NOT_STARTED_FILE: ["box:OK"],
    NO_INSTALL: ["box:Yes", "picker:Cancel", "box:OK"],
    RUSSIAN_ONLY: ["box:Yes", "box:OK"],
}

LANG = "ru"
TEXTS = LANGUAGES[LANG]
GAME = game_folder_windows(LANG)
# What follows the programs folder in the shortcut's name, in Windows-1251 bytes:
# \Zantor\Тарвены\Установки.lnk
SHORTCUT_SUFFIX = len(shortcut_tail(LANG))
TARGET_SUFFIX = len("\\Config.exe")
# intact=ALL: every file of the package, whatever the outcome.
ALL = "all"

# What the library reports decides these outcomes; the program only follows it.
CLEAN_END = ("library limitation: an archive cut there reads as a clean end (10), so the entries "
             "before the cut are a complete patch")
READ_ONLY = ("library: in overwrite-all mode it clears a file's attributes before replacing "
             "it, so the DOS read-only attribute is no obstacle (on Windows either)")
HEADER_AT_END = ("library: the damaged header is reported by the last header read (12), after "
                 "the entries were extracted")
SEALED = "the seal finds it before anything is written"


# ------------------------------------------------------------------------------ the table


class Case:
    """One row of the matrix.

    expect: the outcome, or a list of outcomes any of which is right (a race).
    package: (name of a Built package, optional maker of a variant of it).
    intact: file entries that must be in the game folder byte for byte (None: every file of
    the package on success, none otherwise); absent: entries that must not be there.
    arrange(bench, run): a context manager for the case's own set-up around the run.
    verify(bench, run, result): extra checks; returns (problems, notes).
    install: the InstallLocation registry value, as (kind, data); None: the game folder.
    game: the game folder the case prepares (Windows form); writes go only there.
    extracts: whether the dialog's extraction is reached (writes in the game folder allowed).
    sealed: what the same fault gives in a sealed package, when the case has a sealed twin.
    unchanged: the game folder must be byte-identical after the run (names, sizes, sha256).
    during(bench, run): another program's doing while the run goes on: called with the events
    so far (True once done), and undo() right after the run, before anything is compared.
    """

    def __init__(self, name, fault, expect, package=("rar5", None), steps=None, intact=None,
                 absent=(), arrange=None, verify=None, install=None, game=GAME, env=None,
                 extracts=None, shortcut=None, staged_kept=None, runs=1, timeout_s=60,
                 tolerant=False, group="", note="", temp=None, make_temp=True, programs=None,
                 sealed=DAMAGED, unchanged=False, during=None, kept_journal=False):
        self.name = name
        self.fault = fault
        self.expect = expect if isinstance(expect, list) else [expect]
        self.package = package
        self.steps = steps
        self.intact = intact
        self.absent = absent if callable(absent) else list(absent)
        self.arrange = arrange
        self.verify = verify
        self.install = install
        self.game = game
        self.env = env or {}
        self.extracts = extracts
        self.shortcut = shortcut
        self.staged_kept = staged_kept
        self.runs = runs
        self.timeout_s = timeout_s
        self.tolerant = tolerant
        self.group = group
        self.note = note
        self.temp = temp
        self.make_temp = make_temp
        self.programs = programs
        self.sealed = sealed
        self.unchanged = unchanged
        self.during = during
        # The run refuses a folder an earlier run could not restore: that run's journal and
        # backup must still be there after it.
        self.kept_journal = kept_journal

    def steps_for_run(self):
        if self.steps is not None:
            return list(self.steps)
        if len(self.expect) == 1:
            return list(STEPS[self.expect[0]])
        return ["box:Yes"]


def twins(cases):
    """Each case of a cut or flipped package twice: on the package with its seal zeroed (what a
    package joined by other means gives, as it always did) and on the sealed package, where
    the seal turns every fault past the program region into its message before anything is
    written."""
    unsealed, sealed = [], []
    for case in cases:
        base, maker = case.package
        u = copy.copy(case)
        u.package = (base + "_unsealed", maker)
        u.name = "unsealed " + case.name
        u.group = "unsealed: " + case.group
        unsealed.append(u)
        s = copy.copy(case)
        s.name = "sealed " + case.name
        s.group = "sealed: " + case.group
        s.expect = [case.sealed]
        if case.sealed != SUCCESS:
            s.intact, s.absent, s.extracts, s.unchanged, s.note = [], [], False, True, SEALED
        else:
            s.intact, s.absent, s.note = None, [], ""
        sealed.append(s)
    return unsealed + sealed


def image_cuts():
    """Package-level boundaries of the RAR5 package: nothing of the archive is involved yet."""
    img = layout.read().program_image_size
    signature = layout.read().library_signature
    g = "cut: package layout"
    return [
        # The held file's program region is not the whole running image: not the file that
        # was started, so damaged, before the question and with nothing staged.
        Case("cut at image end - 1",
             "package cut to %s bytes (inside the program image)" % format(img - 1, ","),
             NOT_STARTED_FILE, ("rar5", cut(lambda p: img - 1)), sealed=NOT_STARTED_FILE,
             group=g),
        Case("cut at image end", "package cut to the program image, %s bytes" % format(img, ","),
             NOT_FOUND, ("rar5", cut(lambda p: img)), sealed=NOT_FOUND, group=g),
        Case("cut at image end + 1", "one byte of the signature (4D) kept",
             NOT_FOUND, ("rar5", cut(lambda p: img + 1)), sealed=NOT_FOUND, group=g),
        Case("cut inside the signature", "4 of the signature's 5 bytes kept",
             NOT_FOUND, ("rar5", cut(lambda p: img + 4)), sealed=NOT_FOUND, group=g),
        Case("cut after the signature", "the whole signature, nothing of the library after it",
             NOT_FOUND, ("rar5", cut(lambda p: img + len(signature))), sealed=NOT_FOUND,
             group=g),
        Case("cut at library region end - 1", "the library region one byte short",
             NOT_FOUND, ("rar5", cut(lambda p: p.ao - 1)), sealed=NOT_FOUND, group=g),
        Case("cut at library region end", "the whole library region, no archive",
             DAMAGED, ("rar5", cut(lambda p: p.ao)), extracts=False, group=g),
        Case("cut at library region end + 1", "one byte of the archive marker",
             DAMAGED, ("rar5", cut(lambda p: p.ao + 1)), extracts=False, group=g),
    ]


def rar5_cases():
    g5 = "cut and flip: RAR5 (solid, -m5)"

    def block(kind):
        return lambda p: next(b for b in p.blocks if b["type"] == kind)

    main, end = block(1), block(5)
    mid = "Tarvens.exe"  # an entry in the middle of the solid stream
    comp = "Data\\items.cfg"  # compressible text: its data is really compressed
    return [
        Case("rar5 cut inside the marker", "archive marker cut to 7 of 8 bytes",
             DAMAGED, ("rar5", cut(lambda p: p.ao + 7)), extracts=False, group=g5),
        Case("rar5 cut after the marker", "marker complete, main header missing",
             SUCCESS, ("rar5", cut(lambda p: p.ao + 8)), intact=[], absent=["Config.exe"],
             note=CLEAN_END, group=g5),
        Case("rar5 cut after the marker + 1", "one byte of the main header",
             SUCCESS, ("rar5", cut(lambda p: p.ao + 9)), intact=[], absent=["Config.exe"],
             note=CLEAN_END, group=g5),
        Case("rar5 cut inside the main header", "main header one byte short",
             SUCCESS, ("rar5", cut(lambda p: main(p)["end"] - 1)), intact=[],
             absent=["Config.exe"], note=CLEAN_END, group=g5),
        Case("rar5 cut after the main header", "no entry at all after the main header",
             SUCCESS, ("rar5", cut(lambda p: main(p)["end"])), intact=[],
             absent=["Config.exe"], note=CLEAN_END, group=g5),
        Case("rar5 cut inside a file header", "archive ends in the middle of %s's header" % mid,
             SUCCESS, ("rar5", cut(lambda p: (p.entry(mid)["head"] + p.entry(mid)["data"]) // 2)),
             intact=lambda p: p.files_before(mid), absent=lambda p: p.files_from(mid),
             note=CLEAN_END, group=g5),
        Case("rar5 cut 1 byte into an entry's data", "%s's data holds 1 byte" % mid,
             DAMAGED, ("rar5", cut(lambda p: p.entry(mid)["data"] + 1)),
             intact=lambda p: p.files_before(mid), absent=lambda p: p.files_from(mid)[1:],
             group=g5),
        Case("rar5 cut mid-entry", "archive ends in the middle of %s's data" % mid,
             DAMAGED, ("rar5", cut(lambda p: (p.entry(mid)["data"] + p.entry(mid)["end"]) // 2)),
             intact=lambda p: p.files_before(mid), absent=lambda p: p.files_from(mid)[1:],
             group=g5),
        Case("rar5 cut 1 byte before an entry's end", "%s's data one byte short" % mid,
             DAMAGED, ("rar5", cut(lambda p: p.entry(mid)["end"] - 1)),
             intact=lambda p: p.files_before(mid), absent=lambda p: p.files_from(mid)[1:],
             group=g5),
        Case("rar5 cut at an entry's end", "archive ends right after %s, before the next header"
             % mid, SUCCESS, ("rar5", cut(lambda p: p.entry(mid)["end"])),
             intact=lambda p: p.files_before(mid) + [mid],
             absent=lambda p: p.files_from(mid)[1:], note=CLEAN_END, group=g5),
        Case("rar5 cut at the last byte", "the end-of-archive header's last byte missing",
             SUCCESS, ("rar5", cut(lambda p: p.size - 1)), note=CLEAN_END, group=g5),
        Case("rar5 whole package", "none (the same package uncut)", SUCCESS, ("rar5", None),
             sealed=SUCCESS, group=g5),
        Case("rar5 one byte appended", "one byte of garbage after the end-of-archive header",
             SUCCESS, ("rar5", append(b"\x00")), sealed=SUCCESS, group=g5),
        Case("rar5 4,096 bytes appended", "a code signature's worth of bytes after the archive",
             SUCCESS, ("rar5", append(bytes(range(256)) * 16)), sealed=SUCCESS, group=g5),
        Case("rar5 flip in the main header", "one byte of the main header flipped",
             DAMAGED, ("rar5", flip(lambda p: main(p)["head"] + 6)), intact=ALL,
             note=HEADER_AT_END, group=g5),
        Case("rar5 flip in a file header's name", "a letter of %s's name flipped" % mid,
             DAMAGED, ("rar5", flip(lambda p: p.entry(mid)["name_at"] + 2, 0x20)),
             intact=lambda p: _all_but(p, mid), note=HEADER_AT_END, group=g5),
        Case("rar5 flip in a file header's CRC", "the header CRC of %s flipped" % mid,
             DAMAGED, ("rar5", flip(lambda p: p.entry(mid)["head"])),
             intact=lambda p: _all_but(p, mid), note=HEADER_AT_END, group=g5),
        Case("rar5 flip in solid compressed data", "a byte in the middle of %s's compressed data"
             % comp, DAMAGED,
             ("rar5", flip(lambda p: (p.entry(comp)["data"] + p.entry(comp)["end"]) // 2)),
             intact=lambda p: p.files_before(comp), absent=lambda p: p.files_from(comp)[1:],
             group=g5),
        Case("rar5 flip in the last entry's data", "a byte in the middle of the last file's data",
             DAMAGED, ("rar5", flip(lambda p: _mid_data(_last_file(p)))),
             intact=lambda p: p.files_before(_last_file(p)["name"]), group=g5),
        Case("rar5 flip in the end-of-archive header", "a byte of the end header flipped",
             DAMAGED, ("rar5", flip(lambda p: end(p)["head"] + 6)), intact=ALL,
             note=HEADER_AT_END, group=g5),
    ]


def _all_but(p, name):
    return [n for n in p.file_names() if n != name]


def _last_file(p):
    return [e for e in p.entries if not e["folder"]][-1]


def _mid_data(e):
    return (e["data"] + e["end"]) // 2


def rar2_cases():
    g2 = "cut and flip: RAR 1.5-2.x (stored, our writer)"
    mid = "Data\\items.cfg"
    last = "Texts\\readme.txt"
    pkg = "rar2"
    return [
        Case("rar2 cut inside the marker", "marker cut to 6 of 7 bytes",
             DAMAGED, (pkg, cut(lambda p: p.ao + 6)), extracts=False, group=g2),
        Case("rar2 cut after the marker", "marker complete, main header missing",
             SUCCESS, (pkg, cut(lambda p: p.ao + 7)), intact=[], absent=["Config.exe"],
             note=CLEAN_END, group=g2),
        Case("rar2 cut after the marker + 1", "one byte of the main header",
             DAMAGED, (pkg, cut(lambda p: p.ao + 8)), extracts=False, group=g2),
        Case("rar2 cut after the main header", "no entry after the main header",
             SUCCESS, (pkg, cut(lambda p: p.ao + 20)), intact=[], absent=["Config.exe"],
             note=CLEAN_END, group=g2),
        Case("rar2 cut inside a file header", "archive ends in the middle of %s's header" % mid,
             DAMAGED, (pkg, cut(lambda p: p.entry(mid)["head"] + 16)),
             intact=lambda p: p.files_before(mid), absent=lambda p: p.files_from(mid),
             note="the old format's reader reports the short header as an error", group=g2),
        Case("rar2 cut mid-entry", "archive ends in the middle of %s's data" % mid,
             DAMAGED, (pkg, cut(lambda p: _mid_data(p.entry(mid)))),
             intact=lambda p: p.files_before(mid), absent=lambda p: p.files_from(mid)[1:],
             group=g2),
        Case("rar2 cut at an entry's end", "archive ends right after %s" % mid,
             SUCCESS, (pkg, cut(lambda p: p.entry(mid)["end"])),
             intact=lambda p: p.files_before(mid) + [mid],
             absent=lambda p: p.files_from(mid)[1:], note=CLEAN_END, group=g2),
        Case("rar2 cut at the last byte", "the last entry's last data byte missing",
             DAMAGED, (pkg, cut(lambda p: p.size - 1)),
             intact=lambda p: p.files_before(last), group=g2),
        Case("rar2 whole package", "none (the same package uncut)", SUCCESS, (pkg, None),
             sealed=SUCCESS, group=g2),
        Case("rar2 flip in the main header", "the main header's flags flipped",
             DAMAGED, (pkg, flip(lambda p: p.ao + 7 + 3)), intact=ALL, note=HEADER_AT_END,
             group=g2),
        Case("rar2 flip in a file header", "a letter of %s's name flipped" % mid,
             DAMAGED, (pkg, flip(lambda p: p.entry(mid)["name_at"] + 2, 0x20)),
             intact=lambda p: _all_but(p, mid), note=HEADER_AT_END, group=g2),
        Case("rar2 flip in an entry's data", "a byte of %s's stored data flipped" % mid,
             DAMAGED, (pkg, flip(lambda p: _mid_data(p.entry(mid)))),
             intact=lambda p: p.files_before(mid), absent=lambda p: p.files_from(mid)[1:],
             group=g2),
        Case("rar2 flip in the last entry's data", "a byte of the last entry's data flipped",
             DAMAGED, (pkg, flip(lambda p: _mid_data(p.entry(last)))),
             intact=lambda p: p.files_before(last), group=g2),
    ]




# ------------------------------------------------------------------------------ the game folder


def _put(run, name, data):
    path = os.path.join(run.game, *name.split("\\"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


OLD = b"the old version, which must survive a failed overwrite\r\n"


def _old_items(bench, run):
    """The rar2 package's Data\\items.cfg, already there from the game's own install."""
    _put(run, "Data\\items.cfg", OLD)
    return run.game_windows + "\\Data\\items.cfg"


@contextlib.contextmanager
def read_only_file(bench, run):
    run.after_arrange()
    bench.attrib(_old_items(bench, run), "+r")
    yield


@contextlib.contextmanager
def locked_file(bench, run):
    run.after_arrange()
    with bench.locked(_old_items(bench, run)):
        yield


@contextlib.contextmanager
def folder_in_the_way(bench, run):
    run.after_arrange()
    _put(run, "Data\\items.cfg\\inside.txt", OLD)
    yield


@contextlib.contextmanager
def file_in_the_way(bench, run):
    run.after_arrange()
    _put(run, "Texts", OLD)
    yield


@contextlib.contextmanager
def locked_file_in_the_way(bench, run):
    run.after_arrange()
    _put(run, "Texts", OLD)
    with bench.locked(run.game_windows + "\\Texts"):
        yield


@contextlib.contextmanager
def full_disk(bench, run):
    with bench.small_disk("G", "192k") as mount:
        os.makedirs(os.path.join(mount, "Games", "Тарвены"))
        yield


class DiskFiller:
    """Fills the small disk with a file of its own once the dialog shows, as another program
    could after the room was checked, and keeps it full; the file goes once the run is over."""

    def __init__(self, bench, run):
        self.filler = disk.Filler(os.path.join(os.path.dirname(os.path.dirname(run.game)),
                                               "filler.bin"))
        self.started = False
        run.filler = self

    def __call__(self, events):
        if not any(e.get("event") == "dialog" for e in events):
            return False
        self.filler.start()
        self.started = True
        return True

    def undo(self):
        self.filler.remove()


def filler_verify(bench, run, result):
    if not run.filler.started:
        return ["the run ended before the disk was filled"], []
    return [], ["another program took the last %d KiB" % (run.filler.filler.filled // 1024)]


@contextlib.contextmanager
def filled_disk(bench, run):
    with bench.small_disk("G", "16m") as mount:
        os.makedirs(os.path.join(mount, "Games", "Тарвены"))
        run.after_arrange()
        for name in run.package.file_names()[::3]:
            _put(run, name, b"the game's older " + name.encode())
        yield


def kept_old(path_name, kind="file"):
    """The pre-existing thing at path_name is still what the case put there."""
    def verify(bench, run, result):
        path = os.path.join(run.game, *path_name.split("\\"))
        if kind == "folder":
            ok = os.path.isfile(os.path.join(path, "inside.txt"))
        else:
            ok = os.path.isfile(path) and open(path, "rb").read() == OLD
        return ([] if ok else ["%s was not left as it was" % path_name]), []
    return verify


def read_only_verify(bench, run, result):
    path = os.path.join(run.game, "Data", "items.cfg")
    if not os.path.isfile(path):
        return ["Data\\items.cfg is gone"], []
    # Wine keeps the read-only attribute as the absence of write bits.
    writable = bool(os.stat(path).st_mode & 0o200)
    return [], ["overwritten, attribute %s" % ("cleared" if writable else "still set")]


UNDONE_NOTE = "the run is undone: the game folder byte-identical to before it"
LONG_TARGETS = ("paths below the game folder pass 260 characters: the program writes them "
                "through \\\\?\\ paths")
LONG_TARGETS_NO_SHORTCUT = LONG_TARGETS + ("; the shortcut's target would not fit its 260 "
                                           "characters, so there is none")
NO_SUCH_FOLDER = ("the value, read as wide text, names no folder that exists: the picker "
                  "is shown (and cancelled here)")
STORED_NAME = ("the edition check and all after it take the folder's name as the file system "
               "holds it: each component's long name in its stored case")


def write_cases():
    g = "game folder not writable"
    return [
        Case("read-only file to overwrite", "Data\\items.cfg already there with the DOS "
             "read-only attribute (wine attrib +r)", SUCCESS, ("rar2", None),
             arrange=read_only_file, verify=read_only_verify, note=READ_ONLY, group=g),
        Case("file locked by another process", "Data\\items.cfg held open without sharing and "
             "byte-locked by lock_file.exe in the same prefix", WRITE_FAILED, ("rar2", None),
             arrange=locked_file, verify=kept_old("Data\\items.cfg"), note=UNDONE_NOTE,
             group=g),
        Case("folder where a file goes", "a non-empty folder named Data\\items.cfg",
             WRITE_FAILED, ("rar2", None), arrange=folder_in_the_way,
             verify=kept_old("Data\\items.cfg", "folder"), note=UNDONE_NOTE, group=g),
        Case("file where a folder goes", "a file named Texts where the folder entry Texts goes",
             WRITE_FAILED, ("rar2", None), arrange=file_in_the_way, verify=kept_old("Texts"),
             note="found by the list pass before anything moves; the library would have deleted "
             "the file to make the folder", group=g),
        Case("locked file where a folder goes", "the file Texts, held by lock_file.exe, where "
             "the folder entry Texts goes", WRITE_FAILED, ("rar2", None),
             arrange=locked_file_in_the_way, verify=kept_old("Texts"), note=UNDONE_NOTE,
             group=g),
        Case("full disk", "install location G:\\Games\\Тарвены on a 192 KiB tmpfs mapped as G:, "
             "archive of 353 KiB, its seal zeroed", WRITE_FAILED,
             ("disk_unsealed", None), game="G:\\Games\\Тарвены", arrange=full_disk,
             note="the entries listed first are counted against the room, sealed or not",
             group=g),
        Case("disk filled while it extracts", "install location on a 16 MiB tmpfs with room for "
             "the 600 entries of 12 KiB; once the dialog shows, another program fills the disk",
             WRITE_FAILED, ("many", None), game="G:\\Games\\Тарвены", arrange=filled_disk,
             during=DiskFiller, verify=filler_verify, steps=["box:Yes", "dialog", "box:OK"],
             timeout_s=120,
             note=UNDONE_NOTE, group=g),
        Case("disk too small for the sealed size", "the same disk and archive, sealed: it "
             "unpacks to 353 KiB", WRITE_FAILED, ("disk", None), game="G:\\Games\\Тарвены",
             intact=[], extracts=False, unchanged=True, arrange=full_disk,
             note="the seal's unpacked size is compared with the room first", group=g),
    ]


# ------------------------------------------------------------------------------ long paths


def long_path(head, length, tail=""):
    """head + filler folders + tail, exactly length characters (all single-byte in ANSI)."""
    room = length - len(head) - len(tail)
    parts = []
    while room > 0:
        n = min(room - 1, 100) if room - 1 > 0 else 0
        if n <= 0:
            # A single leftover character cannot be a separator and a name: widen the last.
            parts[-1] += "b"
            room -= 1
            continue
        parts.append("a" * n)
        room -= n + 1
    path = head + "".join("\\" + p for p in parts) + tail
    assert len(path) == length, (len(path), length)
    return path


# What the staged library's path adds to the temp folder's: \\tarvens-<16 hex>\\unpack.dll.
STAGED_TAIL = len("\\" + STAGING_PREFIX + "0" * 16 + "\\" + STAGED_NAME)


def _temp_fits(bench, run, result):
    return [], ["staged path %d bytes with its NUL" % (len(run.case.temp) + STAGED_TAIL + 1)]


def link_target(expected):
    def verify(bench, run, result):
        if not os.path.exists(run.shortcut):
            return [], []
        target = run.game_setup.read_link()
        if target is None:
            return ["the shortcut could not be read back"], []
        want = expected(run)
        return ([] if target == want else ["shortcut target %r, expected %r" % (target, want)]), [
            "shortcut target %d bytes" % len(target)]
    return verify


def long_path_cases():
    g = "long paths"
    t_fits = long_path("C:\\robust\\tmp", 259 - STAGED_TAIL)
    t_over = long_path("C:\\robust\\tmp", 260 - STAGED_TAIL)
    p230 = long_path("C:\\robust\\programs", 259 - SHORTCUT_SUFFIX)
    p231 = long_path("C:\\robust\\programs", 260 - SHORTCUT_SUFFIX)
    p300 = long_path("C:\\robust\\programs", 300)
    i248 = long_path("C:\\robust\\inst", 259 - TARGET_SUFFIX, "\\Тарвены")
    i249 = long_path("C:\\robust\\inst", 260 - TARGET_SUFFIX, "\\Тарвены")
    return [
        # An elevated run, as every run under Wine is, stages in the system's temporary
        # folder and never reads TMP/TEMP: a player's temporary folder of any length, or
        # none, changes nothing.
        Case("temp folder too long by one", "TMP/TEMP a %d-character folder: with the staging "
             "folder, unpack.dll and the NUL, 261 bytes; not the elevated run's" % len(t_over),
             SUCCESS, temp=t_over, group=g),
        Case("temp folder that just fits", "TMP/TEMP a %d-character folder: the staged path "
             "takes exactly 260 bytes with its NUL" % len(t_fits), SUCCESS, temp=t_fits,
             verify=_temp_fits, group=g),
        Case("temp folder missing", "TMP/TEMP name a folder that does not exist; not the "
             "elevated run's", SUCCESS, temp="C:\\robust\\no-such-temp",
             make_temp=False,
             group=g),
        Case("programs folder that just fits", "Programs (Shell Folders) %d characters: the "
             "shortcut's name takes 259 bytes + NUL" % len(p230), SUCCESS, programs=p230,
             verify=link_target(lambda r: r.game_windows + "\\Config.exe"), group=g),
        Case("programs folder too long by one", "Programs %d characters: the shortcut's name "
             "needs 261 bytes" % len(p231), SUCCESS, programs=p231, shortcut=False,
             group=g),
        Case("programs value longer than 260", "Programs a %d-character value (the folder "
             "exists)" % len(p300), SUCCESS, programs=p300, shortcut=False, group=g),
        Case("install folder that just fits", "InstallLocation a %d-byte folder ending in "
             "\\Тарвены: the shortcut's target takes 259 bytes + NUL" % len(i248),
             SUCCESS, game=i248, note=LONG_TARGETS,
             verify=link_target(lambda r: r.game_windows + "\\Config.exe"), group=g),
        Case("install folder too long by one", "InstallLocation %d bytes: the target needs 261"
             % len(i249), SUCCESS, game=i249, shortcut=False, note=LONG_TARGETS_NO_SHORTCUT,
             group=g),
    ]


# ------------------------------------------------------------------------------ registry


# The genuine folder's 8.3 name, as Wine makes it for C:\\Games\\Тарвены under LANG's locale.
GAME_SHORT = "C:\\Games\\____~BEU"


def short_name_verify(bench, run, result):
    """The case's value is the game folder's 8.3 name: Wine's naming has not moved on."""
    rc, out, _ = process.run(["winepath", "-s", GAME], bench.prefix.env(LANG), 60)
    given = out.strip().splitlines()[-1] if rc == 0 and out.strip() else "nothing"
    return ([] if given == GAME_SHORT else ["winepath -s gives %s, not %s" % (given, GAME_SHORT)],
            [])


def registry_cases():
    g = "registry: InstallLocation"
    v258 = long_path("C:\\robust\\inst", 258, "\\Тарвены")
    v259 = long_path("C:\\robust\\inst", 259, "\\Тарвены")
    v260 = long_path("C:\\robust\\inst", 260, "\\Тарвены")
    cp = "cp1251"
    return [
        Case("install value of 259 bytes", "REG_SZ of 258 characters + NUL, an existing "
             "folder", SUCCESS, game=v258, shortcut=False, note=LONG_TARGETS_NO_SHORTCUT,
             group=g),
        Case("install value of 260 bytes", "REG_SZ of 259 characters + NUL, an existing "
             "folder", SUCCESS, game=v259, shortcut=False, note=LONG_TARGETS_NO_SHORTCUT,
             group=g),
        Case("install value of 261 bytes", "REG_SZ of 260 characters + NUL, an existing "
             "folder", NO_INSTALL, game=v260, group=g),
        Case("install value of 260 bytes, no NUL", "REG_BINARY: the 260 bytes of an existing "
             "folder's name, no NUL", NO_INSTALL, game=v260,
             install=("binary", v260.encode(cp)), group=g),
        Case("install value binary with NUL", "REG_BINARY: the game folder's bytes and a NUL",
             NO_INSTALL, install=("binary", GAME.encode(cp) + b"\0"), note=NO_SUCH_FOLDER,
             group=g),
        Case("install value binary without NUL", "REG_BINARY: the game folder's 16 bytes, no "
             "NUL", NO_INSTALL, install=("binary", GAME.encode(cp)), note=NO_SUCH_FOLDER,
             group=g),
        Case("install value DWORD", "REG_DWORD 0x00003a43 (the bytes 'C:' then NULs)",
             NO_INSTALL, install=("dword", 0x3A43), note=NO_SUCH_FOLDER, group=g),
        Case("install value empty", "REG_SZ \"\"", NO_INSTALL, install=("sz", ""),
             note=NO_SUCH_FOLDER, group=g),
        Case("install value the 8.3 name", "REG_SZ %s, the genuine folder's 8.3 name" %
             GAME_SHORT, SUCCESS, install=("sz", GAME_SHORT), verify=short_name_verify,
             note=STORED_NAME, group=g),
        Case("install value in upper case", "REG_SZ %s" % GAME.upper(), SUCCESS,
             install=("sz", GAME.upper()), note=STORED_NAME, group=g),
        Case("install value in lower case", "REG_SZ %s" % GAME.lower(), SUCCESS,
             install=("sz", GAME.lower()), note=STORED_NAME, group=g),
        Case("install value the title, the folder another edition's", "REG_SZ %s naming the "
             "folder C:\\Games\\тарвены" % GAME, RUSSIAN_ONLY, install=("sz", GAME),
             game="C:\\Games\\тарвены", note=STORED_NAME, group=g),
        Case("install value missing", "the key without InstallLocation", NO_INSTALL,
             install=("missing",), group=g),
        Case("uninstall key missing", "no ...\\Uninstall\\Tarvens key", NO_INSTALL,
             install="delete", group=g),
    ]


# ------------------------------------------------------------------------------ planted library


@contextlib.contextmanager
def planted(bench, run, data, name="unpack.dll", attrib=None, lock=False, folder=False):
    path = os.path.join(run.temp, name)
    if folder:
        os.makedirs(os.path.join(path, "inside"))
    else:
        with open(path, "wb") as f:
            f.write(data)
    if attrib:
        bench.attrib(bench.prefix.windows_path(path), attrib)
    try:
        if lock:
            with bench.locked(bench.prefix.windows_path(path)):
                yield
        else:
            yield
    finally:
        if attrib:
            bench.attrib(bench.prefix.windows_path(path), "-r")
        if folder:
            shutil.rmtree(path, ignore_errors=True)


def plant(data_of, **kwargs):
    def arrange(bench, run):
        return planted(bench, run, data_of(bench), **kwargs)
    return arrange


def hostile_cases(hostile_path):
    g = "planted unpack.dll"

    def hostile(bench):
        with open(hostile_path, "rb") as f:
            return f.read()

    def dll(bench):
        with open(paths.LIBRARY, "rb") as f:
            return f.read()

    def image(bench):
        return bench.library_image

    # The library is staged in a folder of the run's own: whatever sits at %TEMP%\\unpack.dll
    # is never read, loaded, replaced or deleted, so none of it can stop or steer the patch.
    return [
        Case("hostile library planted", "build/win32/hostile.dll as %TEMP%\\unpack.dll; full "
             "patch", SUCCESS, arrange=plant(hostile), staged_kept="kept", group=g),
        Case("hostile library planted, other case", "the same as %TEMP%\\UNPACK.DLL", SUCCESS,
             arrange=plant(hostile, name="UNPACK.DLL"), staged_kept="kept", group=g),
        Case("hostile library planted read-only", "the same with the DOS read-only attribute",
             SUCCESS, arrange=plant(hostile, attrib="+r"), staged_kept="kept", group=g),
        Case("hostile library planted and locked", "the same, held open without sharing by "
             "lock_file.exe", SUCCESS, arrange=plant(hostile, lock=True), staged_kept="kept",
             group=g),
        Case("folder planted at the staged path", "a non-empty folder named unpack.dll",
             SUCCESS, arrange=plant(hostile, folder=True), staged_kept="kept", group=g),
        Case("library image planted", "the package's library region, byte for byte",
             SUCCESS, arrange=plant(image), staged_kept="kept", group=g),
        Case("library image planted, one byte short", "the region less its last byte",
             SUCCESS, arrange=plant(lambda b: image(b)[:-1]), staged_kept="kept", group=g),
        Case("library DLL planted unpadded", "out/unrar.dll itself, without the region's "
             "zero fill", SUCCESS, arrange=plant(dll), staged_kept="kept", group=g),
    ]


# ------------------------------------------------------------------------------ entry names


def escape_verify(bench, run, result):
    """Each entry's bytes are looked for in the game folder: they say where it went."""
    problems, notes = [], []
    found = {}
    for base, _, files in os.walk(run.game):
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                found.setdefault(f.read(), []).append(os.path.relpath(path, run.game))
    for name, data in run.package.files.items():
        where = found.get(data)
        if not where:
            problems.append("entry %r is not in the game folder" % name)
        else:
            notes.append("%s → %s" % (name, "\\".join(where[0].split(os.sep))))
    return problems, notes


def escape_cases():
    g = "entry names leaving the game folder"
    return [
        Case("entry names with ..\\, drives, UNC and roots", "entries named ..\\, "
             "..\\..\\..\\..\\, Data\\..\\..\\, C:\\, C:\\Games\\, D:\\ (mapped), Z:\\ (the Unix "
             "root), \\\\server\\share\\ (mapped), \\\\?\\C:\\, \\rooted, Data\\..\\Config.exe",
             SUCCESS, ("escape", None), intact=[], verify=escape_verify, group=g),
    ]


# ------------------------------------------------------------------------------ cancel storms


def marks_verify(racing_the_end=False):
    """A run with presses of Cancel judged by its own log's marks against the time of each
    press (run_log): a press made before the last entry was written must have stopped the
    run (the folder as it was is checked for every cancelled outcome); with racing_the_end,
    one made less than the time Cancel is given to act before the last entry may have been
    overtaken by it. The notes say, in ms after the press, when it was handled, the worker
    stopped, the undo ended and the dialog ended."""
    def verify(bench, run, result):
        marks = run_log.CancelMarks(result, run_log.read(run.temp))
        problems = marks.problems(result.exit_code != 0, racing_the_end=racing_the_end)
        # Well before the end, the bar reaches the position and the press is made.
        if marks.first_press_us is None and not racing_the_end:
            problems.append("no press was made: %s" % (
                "; ".join(e.get("msg", "") for e in result.errors()) or "the dialog had closed"))
        return problems, [marks.summary()]
    return verify


def storm_verify(racing_the_end):
    def verify(bench, run, result):
        problems, notes = _storm_verify(bench, run, result)
        more, summary = marks_verify(racing_the_end)(bench, run, result)
        return problems + more, notes + summary
    return verify


def _storm_verify(bench, run, result):
    """One end, whichever: what is in the game folder is right, and the notes say where the
    presses landed and how much was out."""
    pkg = run.package
    names = pkg.file_names()
    present = [n for n in names if os.path.exists(os.path.join(run.game, *n.split("\\")))]
    bad = [n for n in present if open(os.path.join(run.game, *n.split("\\")), "rb").read()
           != pkg.files[n]]
    problems = []
    if len(result.of("exit")) != 1:
        problems.append("%d exit events" % len(result.of("exit")))
    if bad:
        problems.append("%d extracted files differ, e.g. %s" % (len(bad), bad[0]))
    presses = result.of("cancel")
    if result.exit_code == 0 and not result.texts()[1:]:
        # Keys go to the foreground window: once the worker has ended, the storm's later Esc
        # presses land on the "Patching Complete!" box and close it before the probe reads it.
        if not any(e["how"] == "esc" for e in presses):
            problems.append("exit 0 without the completion box, and no Esc left to close it")
    notes = ["%d of %d files" % (len(present), len(names))]
    if result.exit_code == 1 and len(present) == len(names):
        notes.append("every file out, yet cancelled: the press beat the worker's end-of-archive "
                     "read")
    if result.exit_code == 0 and not result.texts()[1:]:
        notes.append("the completion box was closed by the storm's own Esc")
    if presses:
        notes.append("pressed at %s" % ", ".join("%s %s%%" % (e["how"], e["pos"])
                                                 for e in presses))
    else:
        notes.append("no press landed: the dialog had closed")
    return problems, notes


def storm_cases():
    return _storms_while_busy() + _storms_at_the_end()


def _storm(name, what, package, steps, runs, group, racing_the_end):
    # An Esc that comes once the worker has ended lands on the completion box: one alone
    # can, as well as a storm's last.
    esc_storm = any(st.startswith("esc") for st in steps)
    expect = [CANCELLED, SUCCESS] + ([SUCCESS_ESC] if esc_storm else [])
    return Case(name, what, expect, (package, None), steps=["box:Yes", "dialog"] + steps,
                verify=storm_verify(racing_the_end), tolerant=True, runs=runs, timeout_s=120,
                group=group)


def _storms_while_busy():
    """Presses while the worker is busy must stop it; those at 98 % and on race its end."""
    g = "cancel storms (600 entries of 12 KiB)"
    return [_storm("storm " + " ".join(steps), what, "many", steps, 2, g, racing)
            for steps, what, racing in (
        (["esc*25@0"], "Esc 25 times as soon as the dialog shows", False),
        (["closebox*25@0"], "the close box 25 times as soon as the dialog shows", False),
        (["cancel*25@0"], "Cancel 25 times as soon as the dialog shows", False),
        (["cancel*10@30", "esc*10@30", "closebox*10@30"],
         "Cancel, Esc and the close box 10 times each at 30 %", False),
        (["esc*25@98"], "Esc 25 times at 98 %", True),
        (["closebox*25@98"], "the close box 25 times at 98 %", True),
        (["cancel*25@99"], "Cancel 25 times at 99 %", True),
        (["cancel*5@100", "esc*5@100"], "Cancel and Esc at 100 %, as the worker ends", True))]


def _storms_at_the_end():
    """A small archive is done within a moment of the dialog showing: the presses race the
    worker's end, and both ends are right, as the marks say."""
    g = "cancel storms (12 entries: the worker is at its end)"
    return [_storm("end storm " + press, "%s as soon as the dialog of a 12-file archive shows"
                   % what, "few", [press + "@0"], 3, g, True)
            for press, what in (("cancel*25", "Cancel 25 times"), ("esc*25", "Esc 25 times"),
                                ("esc", "Esc once"), ("closebox*25", "the close box 25 times"))]


# ------------------------------------------------------------------------------ undone and resumed


def older_copies(pick=lambda names: names):
    """The game's older copies of the picked entries are there before the run: a run that is
    undone must put each back, byte for byte."""
    @contextlib.contextmanager
    def arrange(bench, run):
        run.after_arrange()
        for name in pick(run.package.file_names()):
            _put(run, name, b"the game's older " + name.encode())
        yield
    return arrange


def cancel_cases(per_package=3):
    """Cancel, Esc or the close box at a bar position drawn with a fixed seed: between small
    entries, and inside a large one. Judged by the run's marks: a press made before the last
    entry was written must undo the run; only one the log shows after it may complete."""
    cases = []
    for pkg, what in (("many", "600 stored entries of 12 KiB"),
                      ("large", "a stored entry of 1 GiB")):
        g = "cancel at seeded points: " + what
        for seed in range(per_package):
            rng = random.Random("cancel %s %d" % (pkg, seed))
            how, at = rng.choice(("cancel", "esc", "closebox")), rng.randrange(1, 90)
            cases.append(Case(
                "%s %s at %d %%, seed %d" % (pkg, how, at, seed),
                "%s pressed once the bar reaches %d %% (drawn with seed %d); older copies of "
                "every third entry there before" % (how, at, seed), [CANCELLED, SUCCESS],
                (pkg, None), steps=["box:Yes", "dialog", "%s@%d" % (how, at)],
                arrange=older_copies(lambda names: names[::3]), timeout_s=120,
                verify=marks_verify(), tolerant=True, note=UNDONE_NOTE, group=g))
    return cases


class Killer:
    """Called while a run goes on: kills the program's Wine process at the first moment of the
    given phase that a seeded draw picks, judged from what the game folder holds.

    moves: the backup folder holds k of the entries' older copies; extraction: all are aside
    and k entries are back in place; cleanup: extraction is over and the backup has lost k of
    its files, or the completion box is up."""

    def __init__(self, bench, run, moment, seed):
        self.bench, self.run, self.moment = bench, run, moment
        self.count = len(run.package.file_names())
        rng = random.Random("kill %s %d" % (moment, seed))
        # The first moment of all: the backup folder has just got its first file.
        self.k = 1 if moment == "first move" else rng.randrange(1, max(2, self.count // 2))
        self.peak = 0
        self.extracted = False
        self.at = None

    def _backup_files(self):
        return sum(len(files) for backup in backup_folders(self.run.game)
                   for _, _, files in os.walk(backup))

    def _in_place(self):
        backups = backup_folders(self.run.game)
        return sum(len([n for n in files if n != "original.txt" and not is_journal_name(n)])
                   for base, _, files in os.walk(self.run.game)
                   if not any((base + os.sep).startswith(b + os.sep) for b in backups))

    def __call__(self, events):
        aside = self._backup_files()
        self.peak = max(self.peak, aside)
        if self.moment in ("moves", "first move"):
            due = aside >= self.k
        else:
            placed = self._in_place() if self.peak >= self.count else 0
            if self.moment == "extraction":
                due = placed >= self.k
            else:
                self.extracted = self.extracted or placed >= self.count
                complete = any(e.get("event") == "box" and e.get("text") == TEXTS["complete"]
                               for e in events)
                due = self.extracted and (aside <= self.peak - self.k or complete)
        if not due:
            return False
        name = os.path.basename(self.run.package.path)
        pids = process.wine_pids(self.bench.prefix.path, name)
        for pid in pids:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        self.at = "%d aside, k=%d, %d processes killed" % (aside, self.k, len(pids))
        return True


def killed_first(moment, seed):
    """Before the case's run, a run of the same package killed at a seeded moment of the phase,
    over older copies of every entry; the case's run must then end fully patched."""
    @contextlib.contextmanager
    def arrange(bench, run):
        with older_copies()(bench, run):
            killer = Killer(bench, run, moment, seed)
            first = run_probe(bench.prefix, paths.PROBE, ["box:Yes", "box:OK"], run.package.path,
                              lang=LANG, timeout_s=180, during=killer)
            run.killed = {"at": killer.at, "left": patch_leftovers(run.game),
                          "exit": first.exit_code}
            run.moment = moment
            yield
    return arrange


def resumed_verify(bench, run, result):
    killed = run.killed
    problems = []
    if killed["at"] is None:
        problems.append("the first run ended (exit %s) before the moment came" % killed["exit"])
    elif run.moment != "cleanup" and not any(map(is_journal_name, killed["left"])):
        problems.append("the killed run left no journal (left: %s)" % (killed["left"] or "nothing"))
    elif run.moment == "cleanup" and any(map(is_journal_name, killed["left"])):
        # The journal goes first, when every file is in place: from then on the run is
        # the game's, and what is left of the backup is only cleared.
        problems.append("the killed run's journal outlived its success")
    return problems, ["killed at %s, leaving %s" % (killed["at"], ", ".join(killed["left"])
                                                    or "nothing")]


def kill_cases(per_moment=2):
    g = "killed at seeded moments, then run again (3,001 entries, older copies of all)"
    return [Case("killed during the %s, seed %d, run again" % (moment, seed),
                 "the first run's Wine process killed %s (seed %d); the second run answered Yes"
                 % (what, seed), SUCCESS, ("bulk", None), arrange=killed_first(moment, seed),
                 verify=resumed_verify, intact=ALL, timeout_s=180,
                 note="the journal rolled back first, then the patch", group=g)
            for moment, what, seeds in (
                ("first move", "as soon as the backup folder holds a file", 1),
                ("moves", "while the older copies are moved aside", per_moment),
                ("extraction", "while the entries are extracted", per_moment),
                ("cleanup", "while the backup is cleared (or ended by itself at the "
                 "completion box's answer with the backup not yet cleared)", per_moment))
            for seed in range(seeds)]


# -------------------------------------------------------------------------- full disk, power cut


def _two_of_three(names):
    return [n for i, n in enumerate(names) if i % 3 != 2]


def _moments(run, copies):
    """The moments of a run of the case's package over older copies of the names in copies.
    Where it replaces every file, the replaced names stand for the new ones: once every older
    copy is aside, none is at its name until the extraction writes it."""
    names = run.package.file_names()
    made = [n for n in names if n not in copies] or names
    new = [os.path.join(run.game, *n.split("\\")) for n in made]
    return RunMoments(run.game, len(copies), new[::97], TEXTS["complete"])


def disk_filled_first(moment):
    """Before the case's run, a run over older copies of two of every three entries on a 40 MiB
    tmpfs, whose disk another program fills at the moment (the undo: once Cancel is pressed at
    50 %) and keeps full, taking whatever room is freed, until the run ends. The room is then
    given back, and the case's run must patch."""
    @contextlib.contextmanager
    def arrange(bench, run):
        with bench.small_disk("G", "40m") as mount:
            os.makedirs(os.path.join(mount, "Games", "Тарвены"))
            run.after_arrange()
            copies = _two_of_three(run.package.file_names())
            for name in copies:
                _put(run, name, b"the game's older " + name.encode())
            before = folder_state(run.game)
            filler = disk.Filler(os.path.join(mount, "filler.bin"))
            try:
                first = run_probe(bench.prefix, paths.PROBE, steps_to(moment), run.package.path,
                                  lang=LANG, timeout_s=180,
                                  during=act_at(_moments(run, copies), moment, filler.start))
            finally:
                filler.stop()
            run.filled = {"moment": moment, "filled": filler.filled, "exit": first.exit_code,
                          "texts": first.texts(), "left": patch_leftovers(run.game),
                          "identical": folder_state(run.game) == before}
            filler.remove()
            yield
    return arrange


def filled_verify(bench, run, result):
    first, problems = run.filled, []
    told = [TEXTS["confirm"]] + ([] if first["moment"] == "undo" else [TEXTS["write_failed"]])
    if not first["filled"]:
        problems.append("the first run ended before the disk was filled")
    if first["exit"] != 1 or first["texts"] != told:
        problems.append("the run on the full disk ended with exit %s, boxes %s"
                        % (first["exit"], first["texts"]))
    if first["left"] or not first["identical"]:
        problems.append("the run on the full disk left the folder %s (left: %s)" % (
            "byte-identical" if first["identical"] else "changed",
            ", ".join(first["left"]) or "nothing"))
    return problems, ["the disk filled with %d KiB to spare taken: exit %s, the folder %s" % (
        first["filled"] // 1024, first["exit"],
        "byte-identical" if first["identical"] else "changed")]


def power_cut_first(moment):
    """Before the case's run, a run over older copies of every entry whose power is cut at the
    moment: the programs stopped, the server's registry save awaited (a flushed record, as on
    Windows), then every process of the prefix and its server killed."""
    @contextlib.contextmanager
    def arrange(bench, run):
        with older_copies()(bench, run):
            package = os.path.basename(run.package.path)
            cut = []
            run_probe(bench.prefix, paths.PROBE, steps_to(moment), run.package.path, lang=LANG,
                      timeout_s=240, during=act_at(_moments(run, run.package.file_names()), moment,
                                                   lambda: cut.append(power.cut(
                                                       bench.prefix, True,
                                                       stop=(package, "probe.exe")))))
            run.cut = {"at": cut[0] if cut else None, "left": patch_leftovers(run.game)}
            yield
    return arrange


def power_cut_verify(bench, run, result):
    """The case's run was the first after the cut; a second one must patch as well, and after
    it nothing of any run is left."""
    cut, problems = run.cut, []
    if cut["at"] is None:
        problems.append("the first run ended before the moment came")
    second = run_probe(bench.prefix, paths.PROBE, ["box:Yes", "box:OK"], run.package.path,
                       lang=LANG, timeout_s=180)
    if second.exit_code != 0 or second.texts() != [TEXTS["confirm"], TEXTS["complete"]]:
        problems.append("the second run ended with exit %s, boxes %s" % (second.exit_code,
                                                                        second.texts()))
    left = patch_leftovers(run.game)
    if left:
        problems.append("left in the game folder after two runs: %s" % ", ".join(left))
    if bench.prefix.reg_export(RECORDS_KEY) is not None:
        problems.append("a run's record is left in the registry")
    staged = staging_folders(bench.temp) + staging_folders(run.game_setup.system_temp)
    if staged:
        problems.append("staging folders left in the temporary folders: %s" % ", ".join(staged))
    return problems, ["%s; the cut run left %s" % (cut["at"], ", ".join(cut["left"])
                                                   or "nothing")]


def durability_cases():
    filled = "the disk filled at a moment, then room made (3,001 entries, 2,000 older copies)"
    cut = "the power cut at a moment, then two runs (3,001 entries, older copies of all)"
    return [Case("disk filled during the %s, room made, run again" % moment,
                 "on a 40 MiB tmpfs, another program fills the disk %s and keeps taking the room "
                 "freed until the run ends; the room given back, the second run answered Yes"
                 % what, SUCCESS, ("bulk", None), game="G:\\Games\\Тарвены",
                 arrange=disk_filled_first(moment), verify=filled_verify, intact=ALL,
                 timeout_s=180, note="the first run undone on the full disk, byte-identical",
                 group=filled)
            for moment, what in (("moves", "while the older copies are moved aside"),
                                 ("extraction", "while the entries are extracted"),
                                 ("undo", "once Cancel is pressed at 50 %, while the undo runs"))
            ] + [Case("power cut during the %s, run twice" % moment,
                      "the first run's programs stopped %s, the server's registry save awaited, "
                      "then the prefix's every process and its server killed; two runs "
                      "answered Yes" % what, SUCCESS, ("bulk", None),
                      arrange=power_cut_first(moment), verify=power_cut_verify, intact=ALL,
                      timeout_s=180, note="recovered from the durable record, then patched",
                      group=cut)
                 for moment, what in (("moves", "while the older copies are moved aside"),
                                      ("extraction", "while the entries are extracted"),
                                      ("clean-up", "while the backup is removed"))]


# ------------------------------------------------------------------------------ the journal


def _journal(mark, tag, targets):
    data = mark + struct.pack("<II", tag, len(targets))
    for kind, name in targets:
        wide = name.encode("utf-16-le")
        data += struct.pack("<BH", kind, len(wide) // 2) + wide
    return data + b"TPJ."


VICTIMS = {"victim\\x.txt": b"another user's file\r\n",
           "windows\\system32\\hb-victim.dll": b"MZ the system's library\r\n"}


def planted_journal(targets, copies=()):
    """A journal another user planted in the game folder under the name an older program
    used, naming files outside it, with the backup copies it says to put back; the files it
    names are there beforehand."""
    @contextlib.contextmanager
    def arrange(bench, run):
        run.after_arrange()
        for name, data in VICTIMS.items():
            path = os.path.join(bench.drive_c, *name.split("\\"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        os.makedirs(os.path.join(bench.drive_c, "hb-victim-folder"), exist_ok=True)
        run.planted = {"~tarvens-patch.journal": _journal(b"TPJ1", 0x0BADF00D, targets)}
        for index in copies:
            run.planted["~tarvens-patch.backup\\0badf00d-0\\%d" % index] = b"MZ the attacker's"
        for name, data in run.planted.items():
            _put(run, name, data)
        try:
            yield
        finally:
            for name in VICTIMS:
                with contextlib.suppress(OSError):
                    os.remove(os.path.join(bench.drive_c, *name.split("\\")))
            with contextlib.suppress(OSError):
                os.rmdir(os.path.join(bench.drive_c, "hb-victim-folder"))
    return arrange


def planted_verify(bench, run, result):
    problems = []
    for name, data in VICTIMS.items():
        path = os.path.join(bench.drive_c, *name.split("\\"))
        if not os.path.isfile(path) or open(path, "rb").read() != data:
            problems.append("C:\\%s was changed or removed" % name)
    if not os.path.isdir(os.path.join(bench.drive_c, "hb-victim-folder")):
        problems.append("C:\\hb-victim-folder was removed")
    for name, data in run.planted.items():
        path = os.path.join(run.game, *name.split("\\"))
        if not os.path.isfile(path) or open(path, "rb").read() != data:
            problems.append("the planted %s was touched" % name)
    return problems, ["the planted journal and its copies left as they were"]


@contextlib.contextmanager
def read_only_running_game(bench, run):
    run.after_arrange()
    exe = _put(run, "Tarvens.exe", open(paths.CONFIG, "rb").read())
    os.chmod(exe, 0o444)
    game = bench.prefix.spawn(run.game_windows + "\\Tarvens.exe", lang=LANG)
    try:
        deadline = time.monotonic() + 30
        while not process.wine_pids(bench.prefix.path, "Tarvens.exe"):
            if time.monotonic() > deadline:
                raise RuntimeError("the game did not start")
            time.sleep(0.05)
        yield
    finally:
        process.kill_group(game)
        for pid in process.wine_pids(bench.prefix.path, "Tarvens.exe"):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        os.chmod(exe, 0o644)


def spoiled_first(spoil):
    """Before the case's run, a run over older copies of every third entry, Cancelled at 30 %
    once another program has spoiled its backup (when every copy is in it: the probe waits for
    the spoiler's sign, so the two never race); the player must see Cannot Write with the
    journal kept. The backup is then mended, and the case's run must restore the folder and
    patch it."""
    @contextlib.contextmanager
    def arrange(bench, run):
        with older_copies(lambda names: names[::3])(bench, run), \
                tempfile.TemporaryDirectory(prefix="robust-spoil-") as work:
            copies = len(run.package.file_names()[::3])
            spoiled = SpoiledSign(work)
            mend = []

            def during(events):
                if len(backup_files(run.game)) < copies:
                    return False
                mend.append(spoil(run.game, work))
                spoiled.give()
                return True

            first = run_probe(bench.prefix, paths.PROBE,
                              ["box:Yes", "dialog", spoiled.step(bench.prefix), "cancel@30",
                               "box:OK"], run.package.path,
                              lang=LANG, timeout_s=120, during=during)
            run.spoiled = {"exit": first.exit_code, "texts": first.texts(), "spoiled": bool(mend),
                           "left": patch_leftovers(run.game)}
            if mend:
                mend[0]()
            yield
    return arrange


def spoiled_verify(bench, run, result):
    first, problems = run.spoiled, []
    if not first["spoiled"]:
        problems.append("the first run ended before its backup was spoiled")
    if first["exit"] != 1 or first["texts"] != [TEXTS["confirm"], TEXTS["write_failed"]]:
        problems.append("the spoiled run ended with exit %s, boxes %s" % (first["exit"],
                                                                         first["texts"]))
    if not any(map(is_journal_name, first["left"])):
        problems.append("the spoiled run kept no journal")
    return problems, ["the spoiled run: Cannot Write, leaving %s" % ", ".join(first["left"])]


def cleaned_after_kill():
    """A run killed during the extraction (seed 0), whose backup a cleaner then removed."""
    @contextlib.contextmanager
    def arrange(bench, run):
        with killed_first("extraction", 0)(bench, run):
            for backup in backup_folders(run.game):
                shutil.rmtree(backup)
            yield
    return arrange


def cleaned_verify(bench, run, result):
    problems, notes = resumed_verify(bench, run, result)
    # The folder stays refused until its record goes; the next case starts afresh.
    bench.prefix.reg_delete(RUNS_KEY)
    return problems, notes + ["the record removed by hand after the case"]


def journal_cases():
    g = "the journal: planted, spoiled, refused"
    outside = [(1, "..\\..\\victim\\x.txt"), (2, "..\\..\\windows\\system32\\hb-victim.dll"),
               (3, "..\\..\\hb-victim-folder")]
    return [
        Case("a planted journal names a file outside as new",
             "another user's ~tarvens-patch.journal names ..\\..\\victim\\x.txt as a new file",
             SUCCESS, arrange=planted_journal(outside[:1]), verify=planted_verify,
             note="no record names it: left alone", group=g),
        Case("a planted journal names a system library as replaced",
             "the same naming ..\\..\\windows\\system32\\hb-victim.dll as replaced, with the "
             "attacker's copy in its backup, and a new folder ..\\..\\hb-victim-folder",
             SUCCESS, arrange=planted_journal(outside, copies=(1,)), verify=planted_verify,
             note="no record names it: left alone", group=g),
        Case("the game running, its Tarvens.exe read-only",
             "the game's Tarvens.exe, marked read-only, running while the patch replaces it",
             WRITE_FAILED, arrange=read_only_running_game, extracts=True,
             note="the mark is lifted for the test and put back", group=g),
        Case("a backup copy deleted before Cancel, put back, run again",
             "a first run Cancelled at 30 % after another program deleted a copy from its "
             "backup; the copy put back, the second run answered Yes",
             SUCCESS, ("many", None), arrange=spoiled_first(delete_a_backup_copy),
             verify=spoiled_verify, intact=ALL, timeout_s=120,
             note="the first run kept its journal; the second restored, then patched", group=g),
        Case("the backup moved away before Cancel, put back, run again",
             "the same with the whole backup folder moved away and back",
             SUCCESS, ("many", None), arrange=spoiled_first(move_the_backup_away),
             verify=spoiled_verify, intact=ALL, timeout_s=120,
             note="the first run kept its journal; the second restored, then patched", group=g),
        Case("a killed run's backup removed by a cleaner, run again",
             "the first run's Wine process killed during the extraction (seed 0), its backup "
             "folder then removed; the second run answered Yes",
             WRITE_FAILED, ("bulk", None), arrange=cleaned_after_kill(),
             verify=cleaned_verify, timeout_s=180, kept_journal=True,
             note="refused before any change: the copies are gone", group=g),
    ]


# ------------------------------------------------------------------------------ links raced


def raced_first(where, when, damaged):
    """Before the case's run, a run (of the damaged twin when damaged) during which another
    user, from the Linux side, swaps the folder where(run) names for a link into a victim
    folder holding files of the patch's names; the swap is then undone, and the case's run
    must restore whatever the first left and patch the folder. What the first run changed
    outside the game folder is compared on the whole drive."""
    @contextlib.contextmanager
    def arrange(bench, run):
        run.after_arrange()
        parent, name, trigger, inner = where(run)
        victim = bench.unix("C:\\robust\\victim")
        for file_name in run.package.file_names():
            _put_at(os.path.join(victim, inner), file_name,
                    b"the other user's " + file_name.encode())
        outside = [run.game, run.temp, run.programs]
        before = drive_state(bench.prefix, outside)
        aside = os.path.join(os.path.dirname(bench.prefix.path), "robust-race-aside", "aside")
        swapper = Swapper(parent, name, victim, aside, when, trigger)
        # The damaged twin lies beside the case's package (robustness_packages.Built).
        package = os.path.join(os.path.dirname(run.package.path), "modules-damaged.exe") \
            if damaged else run.package.path
        try:
            with swapper:
                first = run_probe(bench.prefix, paths.PROBE, ["box:Yes", "box:OK"], package,
                                  lang=LANG, timeout_s=120)
        finally:
            swapper.undo()
        after = drive_state(bench.prefix, outside)
        # A swap after the last entry may come after the run's last look at its folders.
        last = [line.utc_us for line in run_log.read(run.temp)
                if line.text == run_log.marks()["MarkLastEntryWritten"]]
        late = bool(last) and swapper.first_swap_us is not None and swapper.first_swap_us >= last[0]
        run.raced = {"exit": first.exit_code, "texts": first.texts(), "swaps": swapper.swaps,
                     "late": late,
                     "errors": swapper.errors, "left": patch_leftovers(run.game),
                     "outside": sorted(k for k in set(before) | set(after)
                                       if before.get(k) != after.get(k))}
        yield
    return arrange


def raced_verify(bench, run, result):
    first, problems = run.raced, []
    if first["errors"]:
        problems.append("the swap failed: %s" % first["errors"])
    if first["outside"]:
        problems.append("the raced run changed outside the game folder: %s" % first["outside"][:6])
    refused = first["exit"] == 1 and first["texts"][-1:] in (
        [TEXTS["write_failed"]], [TEXTS["damaged"]])
    if first["swaps"] and not refused and not (first["exit"] == 0 and first["late"]):
        problems.append("the raced run ended with exit %s, boxes %s" % (first["exit"],
                                                                       first["texts"]))
    seen = ("not swapped in time" if not first["swaps"] else
            "swapped after the last entry, the raced run patched its own folder"
            if first["exit"] == 0 else "swapped, the raced run refused")
    return problems, ["%s (exit %s), leaving %s" % (seen, first["exit"],
                                                    ", ".join(first["left"]) or "nothing")]


def _put_at(folder, name, data):
    path = os.path.join(folder, *name.split("\\"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def race_cases():
    # Each gives the swapped folder's parent and name, the folder whose first file sets the
    # swap off, and where in the victim the game's folder would be.
    def made(run):
        return run.game, "Modules", None, ""

    def game(run):
        return os.path.dirname(run.game), os.path.basename(run.game), run.game, ""

    def above(run):
        games = os.path.dirname(run.game)
        return (os.path.dirname(games), os.path.basename(games), run.game,
                os.path.basename(run.game))

    g = "links raced from the Linux side during a run, then run again"
    rows = [
        ("Modules swapped for a link at its making", "Modules, a folder the run makes, swapped "
         "for a link the moment it is made (inotify)", made, Swapper.AT_MAKING, False),
        ("Modules swapped for a link after its first file", "Modules swapped for a link once the "
         "run has closed its first file in it", made, Swapper.AFTER_FIRST_FILE, False),
        ("Modules flipping during the undo", "a damaged entry after Modules; Modules flipped "
         "between itself and a link from its first file on, through the undo", made,
         Swapper.FLIPPING, True),
        ("the game folder a link before the run", "the game folder renamed away and replaced by "
         "a link before the run", game, Swapper.NOW, False),
        ("the game folder a link during the run", "the same once the run has written its first "
         "file into it", game, Swapper.AFTER_FIRST_FILE, False),
        ("C:\\Games a link before the run", "the folder above the game folder renamed away and "
         "replaced by a link before the run", above, Swapper.NOW, False),
        ("C:\\Games a link during the run", "the same once the run has written its first file",
         above, Swapper.AFTER_FIRST_FILE, False),
    ]
    return [Case(name, fault, SUCCESS, ("modules", None), arrange=raced_first(where, when, bad),
                 verify=raced_verify, intact=ALL, timeout_s=120, runs=3,
                 note="the raced run refused and changed nothing outside the game folder; the "
                 "next restored what it left and patched", group=g)
            for name, fault, where, when, bad in rows]


# ------------------------------------------------------------------------------ all


def seeded_cases(per_region=3):
    """Cuts and flips at bytes drawn with fixed seeds from each region of three sealed
    packages: whatever byte it is, the run ends with the region's message and writes nothing."""
    cases = []
    for pkg, what in (("rar5", "RAR5 (solid, -m5)"), ("rar2", "RAR 1.5-2.x (stored)"),
                      ("bulk", "RAR5 of 3,001 entries (solid)")):
        g = "sealed: seeded cuts and flips: " + what
        for region, expect in (("library", NOT_FOUND), ("headers", DAMAGED), ("data", DAMAGED)):
            for seed in range(per_region):
                for how, make in (("cut", cut), ("flip", flip)):
                    cases.append(Case(
                        "%s seeded %s in the %s, seed %d" % (pkg, how, region, seed),
                        "%s at a byte of the %s drawn with seed %d" % (
                            "package cut" if how == "cut" else "one byte flipped", region, seed),
                        expect, (pkg, make(seeded(region, "%s %s %d" % (pkg, how, seed)))),
                        intact=[], extracts=False,
                        unchanged=True, note=SEALED if expect == DAMAGED else "", group=g))
        if pkg == "bulk":
            cases.append(Case("bulk whole package", "none: all 3,001 entries", SUCCESS,
                              (pkg, None), timeout_s=120, group=g))
    return cases


def all_cases(hostile_path):
    return (twins(image_cuts() + rar5_cases() + rar2_cases()) + seeded_cases() + write_cases()
            + long_path_cases()
            + registry_cases() + hostile_cases(hostile_path) + escape_cases() + storm_cases()
            + cancel_cases() + kill_cases() + durability_cases() + journal_cases() + race_cases())
