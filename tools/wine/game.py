"""The installed game in a prefix, as the patch finds it: the game folder holding some original
files, the uninstall entry's InstallLocation naming it, the Start Menu folder Zantor\\<title>
for the shortcut, and no library staged in %TEMP% by an earlier run. The demo, the tests, the
benchmark and the screenshots all set the game up through Game."""
import hashlib
import os
import shutil
import tempfile

from tools import paths
from .registry import reg_data
from .texts import LANGUAGES

UNINSTALL_KEY = r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvens"
SHELL_FOLDERS_KEY = (r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer"
                     r"\Shell Folders")
GAMES = "C:\\Games"
PUBLISHER = "Zantor"
STAGED_NAME = "unpack.dll"
# What a run of the patch makes for itself: the staging folder in %TEMP% (this prefix and 16 hex
# digits) that holds the library, and in the game folder the journal and the folder the files it
# replaces are moved into. None of them may outlive a run that ends by itself.
STAGING_PREFIX = "tarvens-"
# The journal and the backup carry the run's tag, 8 hex digits: ~tarvens-patch-<tag>.journal.
OWN_PREFIX = "~tarvens-patch-"
JOURNAL_SUFFIX = ".journal"
BACKUP_SUFFIX = ".backup"
# The run's log, which support asks for, in the temporary folder of the user who ran it
# (%TEMP%, even when elevated); the run before's beside it. A cause line says why the run could
# not go on; the end line names its end in run_ends.tsv's words.
RUN_LOG_NAME = "Tarvens Patch.log"
OLD_RUN_LOG_NAME = "Tarvens Patch.old.log"
CAUSE_MARK = " cause: "
END_MARK = " end: "
# Where a run records its journal and backup (under HKLM when elevated, as the package runs
# here): a key for each game folder below RUNS_KEY. A run that ends leaves neither key.
RECORDS_KEY = r"HKEY_LOCAL_MACHINE\Software\Tarvens Patch"
RUNS_KEY = RECORDS_KEY + r"\Runs"

# The game's own files before the patch: the tests check that they survive it, the demo shows
# the patch's newer files replacing its older ones.
TEST_ORIGINALS = {"original.txt": b"the game's own file\r\n"}
DEMO_ORIGINALS = {"Tarvens.exe": b"MZ the game as installed, before the patch\r\n",
                  "version.txt": b"1.01\r\n"}

# install_location(NO_VALUE): the uninstall key is there, without InstallLocation.
NO_VALUE = object()


def game_folder_windows(lang):
    """The game folder the set-up installs into, in Windows form."""
    return GAMES + "\\" + LANGUAGES[lang]["title"]


def shortcut_tail(lang):
    """What follows the programs folder in the shortcut's name."""
    text = LANGUAGES[lang]
    return "\\%s\\%s\\%s" % (PUBLISHER, text["title"], text["settings"])


def staging_folders(temp):
    """Names in the temp folder (Unix path) that a run's staging folder could have, in any
    case."""
    if not os.path.isdir(temp):
        return []
    return sorted(n for n in os.listdir(temp) if n.lower().startswith(STAGING_PREFIX))


def is_staging_name(name):
    """True for the prefix followed by exactly 16 hex digits."""
    tail = name[len(STAGING_PREFIX):]
    return (name.lower().startswith(STAGING_PREFIX) and len(tail) == 16
            and all(c in "0123456789abcdefABCDEF" for c in tail))


def _is_own_name(name, suffix):
    tag = name[len(OWN_PREFIX):len(name) - len(suffix)]
    return (name.lower().startswith(OWN_PREFIX) and name.lower().endswith(suffix)
            and len(tag) == 8 and all(c in "0123456789abcdef" for c in tag))


def is_run_log_name(name):
    """The log, the one before, or a log made under its drawn name (Tarvens Patch.<8 hex>.log)
    that another name kept from being renamed into place."""
    drawn = name[len("Tarvens Patch."):-len(".log")]
    return name in (RUN_LOG_NAME, OLD_RUN_LOG_NAME) or (
        name.startswith("Tarvens Patch.") and name.endswith(".log") and len(drawn) == 8
        and all(c in "0123456789abcdef" for c in drawn))


def clear_run_logs(temp):
    """Removes every log in the temp folder (Unix path), so that what is read after a run is
    that run's."""
    if os.path.isdir(temp):
        for name in os.listdir(temp):
            if is_run_log_name(name):
                os.remove(os.path.join(temp, name))


def read_run_log(temp):
    """The last run's log in the temp folder (Unix path) as its lines, None when it made none."""
    try:
        with open(os.path.join(temp, RUN_LOG_NAME), encoding="utf-8", errors="replace",
                  newline="") as f:
            return f.read().split("\r\n")[:-1]
    except FileNotFoundError:
        return None


def log_causes(lines):
    """The log's causes, in plain words, in order."""
    return [line.split(CAUSE_MARK, 1)[1] for line in lines or [] if CAUSE_MARK in line]


def log_end(lines):
    """The end the log names ("archive damaged"), without its exit status; None without one."""
    ends = [line.split(END_MARK, 1)[1] for line in lines or [] if END_MARK in line]
    return ends[-1].rsplit(", exit status ", 1)[0] if ends else None


def is_journal_name(name):
    """True for a run's journal: the prefix, 8 hex digits of its tag, .journal."""
    return _is_own_name(name, JOURNAL_SUFFIX)


def is_backup_name(name):
    return _is_own_name(name, BACKUP_SUFFIX)


def patch_leftovers(folder):
    """The journals and backup folders of runs in a game folder (Unix path), by the names
    found."""
    if not os.path.isdir(folder):
        return []
    return sorted(n for n in os.listdir(folder) if is_journal_name(n) or is_backup_name(n))


def backup_folders(folder):
    """The runs' backup folders in a game folder, as Unix paths."""
    return [os.path.join(folder, n) for n in patch_leftovers(folder) if is_backup_name(n)]


def backup_files(folder):
    """Every file of the runs' backups in a game folder, as sorted Unix paths."""
    return sorted(os.path.join(base, f) for backup in backup_folders(folder)
                  for base, _, files in os.walk(backup) for f in files)


def delete_a_backup_copy(folder, work):
    """A cleaner's doing: the backup's first copy moved into work; gives what puts it back."""
    copy = backup_files(folder)[0]
    shutil.move(copy, os.path.join(work, "copy"))
    return lambda: shutil.move(os.path.join(work, "copy"), copy)


def move_the_backup_away(folder, work):
    """The first backup folder moved whole into work; gives what puts it back."""
    backup = backup_folders(folder)[0]
    shutil.move(backup, os.path.join(work, "backup"))
    return lambda: shutil.move(os.path.join(work, "backup"), backup)


class SpoiledSign:
    """The spoiler's sign to the probe that the backup is spoiled: a file in work that the
    probe's until: step waits for, so that Cancel comes after the spoiling, never before."""

    def __init__(self, work):
        self.path = os.path.join(work, "spoiled")

    def give(self):
        with open(self.path, "w"):
            pass

    def step(self, prefix):
        return "until:" + prefix.windows_path(self.path)


def folder_state(folder):
    """Every name under the folder (relative, Unix form) with its size and sha256, None for a
    folder: two states are equal only if the tree is byte-identical."""
    state = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(base, name)
            rel = os.path.relpath(path, folder)
            if name in dirs or not os.path.isfile(path):
                state[rel] = None
                continue
            with open(path, "rb") as f:
                data = f.read()
            state[rel] = (len(data), hashlib.sha256(data).hexdigest())
    return state


def drive_state(prefix, skip=()):
    """Every name under the prefix's drive_c (relative, Unix form) but those at or below the
    Unix paths in skip: a file's size and sha256, None for a folder, and a link's own target
    (never what it points at, which is counted where it lies). Two states are equal only if
    nothing outside skip was made, changed, removed or linked."""
    root = os.path.join(prefix.path, "drive_c")
    left_out = {os.path.normcase(os.path.abspath(p)) for p in skip}
    state = {}
    for base, dirs, files in os.walk(root):
        kept = []
        for name in sorted(dirs) + sorted(files):
            path = os.path.join(base, name)
            if os.path.normcase(os.path.abspath(path)) in left_out:
                continue
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                state[rel] = ("link", os.readlink(path))
            elif name in dirs:
                state[rel] = None
                kept.append(name)
            else:
                with open(path, "rb") as f:
                    state[rel] = (os.path.getsize(path), hashlib.sha256(f.read()).hexdigest())
        dirs[:] = kept
    return state


class Game:
    """One language's installed game in a prefix. folder and programs (Windows forms) replace
    the usual game folder and Start Menu programs folder; originals are the game's own files."""

    def __init__(self, prefix, lang, folder=None, programs=None, originals=None):
        self.prefix = prefix
        self.lang = lang
        self.text = LANGUAGES[lang]
        self.folder_windows = folder or game_folder_windows(lang)
        self.originals = TEST_ORIGINALS if originals is None else originals
        self.temp = prefix.temp_dir()
        self.staged = os.path.join(self.temp, STAGED_NAME)
        # Where an elevated run (every run under Wine) makes its staging folder.
        self.system_temp = prefix.unix_path("C:\\windows\\temp")
        # %TEMP% lies under C:\users\NAME, and so does the user's Start Menu.
        users = os.path.join(prefix.path, "drive_c", "users")
        home = os.path.join(users, os.path.relpath(self.temp, users).split(os.sep)[0])
        self.default_programs = os.path.join(home, "AppData", "Roaming", "Microsoft", "Windows",
                                             "Start Menu", "Programs")
        self.programs_windows = programs or prefix.windows_path(self.default_programs)
        self.programs = prefix.unix_path(self.programs_windows)
        self.menu = os.path.join(self.programs, PUBLISHER, self.text["title"])
        self.shortcut = os.path.join(self.menu, self.text["settings"])

    @property
    def folder(self):
        """The game folder's Unix path (asked each time: its drive may be mapped later)."""
        return self.prefix.unix_path(self.folder_windows)

    @property
    def twin(self):
        """The folder the usual game folder's best-fit OEM form names, which no run may make;
        None when the language has none."""
        twin = self.text["oem_twin"]
        if not twin or self.folder_windows != game_folder_windows(self.lang):
            return None
        return self.prefix.unix_path(GAMES + "\\" + twin)

    def reset(self, register=True):
        """Back to the unpatched game; register=False leaves the uninstall entry to the caller."""
        self.clear()
        self.install_menu()
        self.install_folder()
        if register:
            self.install_location(self.folder_windows)

    def clear(self):
        """Removes what an earlier run made: the games, the Start Menu folder, a staged library
        and the planted library's mark."""
        shutil.rmtree(self.prefix.unix_path(GAMES), ignore_errors=True)
        for programs in {self.default_programs, self.programs}:
            shutil.rmtree(os.path.join(programs, PUBLISHER), ignore_errors=True)
        for name in self.staged_left():
            path = os.path.join(self.temp, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        for temp in (self.temp, self.system_temp):
            for name in staging_folders(temp):
                shutil.rmtree(os.path.join(temp, name), ignore_errors=True)
        mark = self.prefix.unix_path(paths.HOSTILE_MARK)
        if os.path.exists(mark):
            os.remove(mark)

    def install_menu(self):
        os.makedirs(self.menu, exist_ok=True)

    def install_folder(self):
        """The game folder with its original files; a folder off C: is made by whoever maps
        its drive."""
        folder = self.folder
        if self.folder_windows.upper().startswith("C:"):
            os.makedirs(folder, exist_ok=True)
        if not os.path.isdir(folder):
            return
        for name, data in self.originals.items():
            path = os.path.join(folder, *name.split("\\"))
            if not os.path.exists(path):
                with open(path, "wb") as f:
                    f.write(data)

    def install_location(self, value):
        """Makes the uninstall key afresh with InstallLocation = value (str REG_SZ, bytes
        REG_BINARY, int REG_DWORD); NO_VALUE leaves the value out, None the whole key."""
        text = "[-%s]\n" % UNINSTALL_KEY
        if value is not None:
            text += "\n[%s]\n" % UNINSTALL_KEY
            if value is not NO_VALUE:
                text += '"InstallLocation"=%s\n' % reg_data(value)
        self.prefix.reg_import(text)

    def staged_left(self):
        """Names of a staged library in %TEMP%, in any case."""
        return [n for n in os.listdir(self.temp) if n.lower() == STAGED_NAME]

    def original_intact(self, folder=None):
        """True if every original file is still in the folder with its bytes."""
        folder = folder or self.folder
        for name, data in self.originals.items():
            path = os.path.join(folder, *name.split("\\"))
            if not os.path.isfile(path):
                return False
            with open(path, "rb") as f:
                if f.read() != data:
                    return False
        return True

    def read_link(self, path=None):
        """The target of the shortcut (or of the link at path), read back through IShellLink
        by link_reader.exe; None if it could not be read."""
        both = self._read_link(path)
        return both[0] if both else None

    def read_link_resolved(self, path=None):
        """The same target with every 8.3 component in its long form (GetLongPathNameW)."""
        both = self._read_link(path)
        return both[-1] if both else None

    def _read_link(self, path=None):
        path = path or self.shortcut
        with tempfile.TemporaryDirectory(prefix="wine-link-") as work:
            out = os.path.join(work, "target.txt")
            self.prefix.wine(paths.LINK_READER, self.prefix.windows_path(path),
                             self.prefix.windows_path(out), lang=self.lang)
            try:
                with open(out, "rb") as f:
                    return f.read().decode("utf-8").split("\n")
            except OSError:
                return None
