#!/usr/bin/env python3
"""The package, run elevated from a Downloads folder, never loads a DLL that someone left
there. Beside the package sits a marker DLL (tests/e2e/win32/marker_library.cpp) under
the name of every DLL that is not a KnownDLL and that the program's process loads, and
Wine is told to prefer a native DLL of each name over its builtin one (name=n,b), as
Windows would. Then the player answers No, picks no folder, or lets the patch run to the
end, in both languages: no marker may be loaded, by its mark or by Wine's +loaddll trace.

The names are those a full patch run loads in the program's process (WINEDEBUG=+loaddll,
read afresh on each run) that are neither KnownDLLs nor loaded from outside Wine's system
folders (the package and its staged library), plus the ones this suite has seen loaded
(FLOOR), so that the list cannot quietly shrink. A control run proves each marker loads
when a program in the folder asks for it by name with the default search.

Left out, explicitly: the DLLs Wine's own builtin DLLs import, which are loaded before the
program's first instruction and so before it can restrict anything (WINE_START_UP below).
On Windows these are either Wine-only or imports of KnownDLLs, which Windows maps from
its KnownDLLs section as well. The display driver, the theme library and the others are
loaded later, by name, and are planted.

What counts is any module Wine takes from the folder: a mark, or a +loaddll line naming a
file there. (Finding a planted file, Wine may still map its own builtin under that file's
path, as it does for powrprof imported by a native DLL; the line still shows the search
reached the folder.) One more exclusion, WINE_OWN_SEARCH: Wine's user32 and comctl32
load the display driver and the theme library (which brings msimg32) by name with the
start-up search path, the program's folder first, whatever the program set; they map
their builtins under the planted path and no mark is left. Windows' user32 and comctl32
load theirs through the restricted search. For these names only marks count.

The package's library imports only KnownDLLs now, so a last case stages a stand-in that
imports powrprof (tests/e2e/win32/power_importer.cpp): the program's own restriction must
keep that import in System32 too, where the same library loaded by a program without it
takes the planted file."""
import os
import re
import shutil
import subprocess
import sys
import unittest

from tests import summary
from tests.tools.known_dlls import is_known
from tools import layout, paths
from tools.wine import LANGUAGES, Display, Game, Prefix, process, run_probe
from tools.wine.prefix import DLL_OVERRIDES

WORK = os.path.join(paths.BUILD, "dll-search")
MARKER = os.path.join(paths.WIN32, "marker.dll")
LOAD_BY_NAME = os.path.join(paths.WIN32, "load_by_name.exe")
POWER_IMPORTER = os.path.join(paths.WIN32, "power_importer.dll")
MARK_LIBRARY = paths.MARK_LIBRARY_HEADER
DOWNLOADS = "C:\\users\\Public\\Downloads"
PACKAGE_NAME = "tarvens-patch.exe"
# What the marker appends to after its own file name.
MARK_SUFFIX = ".loaded"

# Imported by Wine's builtin DLLs and loaded with them at process start (measured with
# Wine 8.0: the import tables of its i386-windows DLLs).
WINE_START_UP = {
    "kernelbase.dll": "imported by kernel32 and advapi32, as on Windows, where it is a "
                      "KnownDLL's import",
    "win32u.dll": "imported by user32, gdi32 and imm32, as on Windows",
    "ucrtbase.dll": "the C runtime Wine builds its DLLs against (msvcrt, user32, ole32 ...)",
    "version.dll": "imported by Wine's user32; Windows' user32 and comctl32 do not import it",
    "zlib1.dll": "imported by Wine's user32; Wine-only",
}
# Looked up by Wine's own DLLs with the start-up search path (see above): for these, only
# a mark counts.
WINE_OWN_SEARCH = {
    "winex11.drv": "the display driver, loaded by Wine's user32 at the first window",
    "uxtheme.dll": "delay-loaded by Wine's comctl32",
    "msimg32.dll": "imported by Wine's uxtheme",
}
# Seen loaded in the program's process: Common Controls 6 (through the manifest), the theme
# library and msimg32 that Wine's comctl32 and user32 load for the first window, and
# POWRPROF, which the library used to import.
FLOOR = {"comctl32.dll", "uxtheme.dll", "msimg32.dll", "powrprof.dll"}

LOADED = re.compile(r'^([0-9a-f]+):[0-9a-f]+:trace:loaddll:build_module Loaded L"(.*?)" at '
                    r'[0-9A-Fa-f]+: (native|builtin)', re.M)
WINE_SYSTEM = re.compile(r"^c:\\windows\\(system32|syswow64|winsxs)\\", re.I)

display = None
prefixes = {}
planted_names = []


def loads(stderr, program_name):
    """[(path, how)] of the modules Wine loaded in the process that ran program_name, from a
    +pid,+loaddll trace."""
    seen = [(pid, path.replace("\\\\", "\\"), how) for pid, path, how in LOADED.findall(stderr)]
    pids = {pid for pid, path, _ in seen if path.lower().endswith("\\" + program_name)}
    return [(path, how) for pid, path, how in seen if pid in pids]


def overrides(names):
    """WINEDLLOVERRIDES preferring a native DLL of each name; Wine names a .dll without
    its extension, other files with it."""
    keys = [name[:-4] if name.endswith(".dll") else name for name in names]
    return DLL_OVERRIDES + ";" + ",".join(keys) + "=n,b"


def setUpModule():
    global display
    display = Display(reuse=False)
    display_name = display.__enter__()
    for lang in LANGUAGES:
        prefixes[lang] = Prefix(os.path.join(WORK, "prefix-" + lang), lang=lang,
                                display=display_name).create()
    planted_names.extend(sorted(FLOOR | discovered()))


def tearDownModule():
    for prefix in prefixes.values():
        prefix.kill()
    if display is not None:
        display.__exit__(None, None, None)


class Run:
    """A language's prefix with the game installed afresh and the package alone in a
    Downloads folder."""

    def __init__(self, lang, markers=(), package=paths.DEMO_PACKAGE):
        self.lang = lang
        self.text = LANGUAGES[lang]
        self.prefix = prefixes[lang]
        self.game = Game(self.prefix, lang)
        self.game.reset()
        self.folder = self.prefix.unix_path(DOWNLOADS)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        shutil.copy(package, os.path.join(self.folder, PACKAGE_NAME))
        for name in markers:
            shutil.copy(MARKER, os.path.join(self.folder, name))

    def run(self, steps, env):
        return run_probe(self.prefix, paths.PROBE, steps, DOWNLOADS + "\\" + PACKAGE_NAME,
                         lang=self.lang, timeout_s=90, env=env)

    def planted_loads(self, result):
        """The files of the folder, the package and WINE_OWN_SEARCH aside, that Wine took
        as modules of the package's process."""
        found = []
        for path, how in loads(result.stderr, PACKAGE_NAME):
            folder, name = path.lower().rsplit("\\", 1)
            if folder == DOWNLOADS.lower() and name != PACKAGE_NAME \
                    and name not in WINE_OWN_SEARCH:
                found.append((path, how))
        return found

    def marks(self):
        """{marker name: the programs that loaded it}."""
        found = {}
        for entry in os.listdir(self.folder):
            if entry.endswith(MARK_SUFFIX):
                with open(os.path.join(self.folder, entry), errors="replace") as f:
                    found[entry[:-len(MARK_SUFFIX)].lower()] = f.read().split()
        return found


def discovered():
    """The names to plant that a full patch run loads in the program's process."""
    run = Run("en")
    result = run.run(["box:Yes", "dialog", "watch", "box:OK"], {"WINEDEBUG": "+pid,+loaddll"})
    if result.exit_code != 0:
        raise RuntimeError("the discovery run failed: %r" % result)
    names = set()
    for path, _ in loads(result.stderr, PACKAGE_NAME):
        name = path.rsplit("\\", 1)[-1].lower()
        if WINE_SYSTEM.match(path) and not is_known(name) and name not in WINE_START_UP:
            names.add(name)
    return names


class DllSearchTest(unittest.TestCase):
    def test_the_names_to_plant_leave_out_only_known_and_start_up_dlls(self):
        self.assertTrue(FLOOR <= set(planted_names), planted_names)
        for name in planted_names:
            with self.subTest(name=name):
                self.assertFalse(is_known(name))
                self.assertNotIn(name, WINE_START_UP)

    def test_every_planted_marker_loads_when_asked_for_by_name(self):
        # The control: without it a marker Wine would never take could make the runs
        # below pass for nothing.
        run = Run("en", planted_names)
        control = os.path.join(run.folder, "load_by_name.exe")
        shutil.copy(LOAD_BY_NAME, control)
        env = run.prefix.env()
        env["WINEDLLOVERRIDES"] = overrides(planted_names)
        rc, out, err = process.run(["wine", control, *planted_names], env, 60)
        self.assertEqual(rc, 0, err)
        marks = run.marks()
        for name in planted_names:
            with self.subTest(name=name):
                self.assertEqual(len(marks.get(name, [])), 1, marks)

    def test_no_planted_dll_is_loaded_whatever_the_player_answers(self):
        for lang in LANGUAGES:
            text = LANGUAGES[lang]
            for case, steps, exit_code, texts, register in (
                    ("No", ["box:No"], 0, [text["confirm"]], True),
                    ("picker cancelled", ["box:Yes", "picker:Cancel", "box:OK"], 1,
                     [text["confirm"], text["no_install"]], False),
                    ("full patch", ["box:Yes", "dialog", "watch", "box:OK"], 0,
                     [text["confirm"], text["complete"]], True)):
                with self.subTest(lang=lang, case=case):
                    run = Run(lang, planted_names)
                    if not register:
                        run.game.install_location(None)
                    result = run.run(steps, {"WINEDEBUG": "+pid,+loaddll",
                                             "WINEDLLOVERRIDES": overrides(planted_names)})
                    self.assertFalse(result.timed_out, result)
                    self.assertEqual(result.exit_code, exit_code, result)
                    self.assertEqual(result.texts(), texts, result)
                    self.assertEqual(run.marks(), {})
                    self.assertEqual(run.planted_loads(result), [])
                    if case == "full patch":
                        self.assertTrue(run.game.original_intact(), run.game.folder)
                        self.assertTrue(os.path.isfile(os.path.join(run.game.folder, "Config.exe")))

    def test_a_library_importing_a_non_known_dll_gets_it_from_system32(self):
        package = power_importer_package(os.path.join(WORK, "power-importer"))
        run = Run("en", ["powrprof.dll"], package=package)
        env = {"WINEDEBUG": "+pid,+loaddll", "WINEDLLOVERRIDES": overrides(["powrprof.dll"])}
        result = run.run(["box:No"], env)
        self.assertFalse(result.timed_out, result)
        self.assertEqual(result.exit_code, 0, result)
        self.assertEqual(result.texts(), [LANGUAGES["en"]["confirm"]], result)
        library = [path for path, how in loads(result.stderr, PACKAGE_NAME) if how == "native"
                   and not path.lower().endswith("\\" + PACKAGE_NAME)]
        self.assertEqual(len(library), 1, result.stderr[-3000:])
        self.assertEqual(run.marks(), {})
        self.assertEqual(run.planted_loads(result), [])
        power = [path for path, _ in loads(result.stderr, PACKAGE_NAME)
                 if path.lower().endswith("\\powrprof.dll")]
        self.assertEqual(len(power), 1, result.stderr[-3000:])
        self.assertRegex(power[0], WINE_SYSTEM)
        # The control: the same library, loaded by a program that keeps the default search,
        # takes the planted powrprof.dll.
        copy = os.path.join(run.folder, "library.dll")
        shutil.copy(POWER_IMPORTER, copy)
        control = os.path.join(run.folder, "load_by_name.exe")
        shutil.copy(LOAD_BY_NAME, control)
        host_env = run.prefix.env()
        host_env["WINEDLLOVERRIDES"] = overrides(["powrprof.dll"])
        rc, _, err = process.run(["wine", control, DOWNLOADS + "\\library.dll"], host_env, 60)
        self.assertEqual(rc, 0, err)
        self.assertEqual(list(run.marks()), ["powrprof.dll"])


def power_importer_package(work):
    """The program and the stand-in library joined by hand (unsealed, so run unchecked), with
    the demo's archive behind them."""
    os.makedirs(work, exist_ok=True)
    library = os.path.join(work, "power_importer.dll")
    shutil.copy(POWER_IMPORTER, library)
    subprocess.run([sys.executable, MARK_LIBRARY, library], check=True)
    with open(paths.PROGRAM, "rb") as f:
        data = f.read()
    with open(library, "rb") as f:
        image = f.read()
    with open(paths.DEMO_PACKAGE, "rb") as f:
        archive = f.read()[layout.read().archive_offset:]
    region = layout.read().library_image_size
    if len(image) > region:
        raise RuntimeError("the stand-in library is larger than the library region")
    package = os.path.join(work, PACKAGE_NAME)
    with open(package, "wb") as f:
        f.write(data + image + bytes(region - len(image)) + archive)
    return package


if __name__ == "__main__":
    runner = unittest.TextTestRunner(verbosity=2)
    result = runner.run(unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__]))
    print(summary.of_unittest(result))
    sys.exit(0 if result.wasSuccessful() else 1)
