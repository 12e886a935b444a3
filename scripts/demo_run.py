#!/usr/bin/env python3
"""Patches a demo installation of the game with out/tarvens-patch.exe under Wine.

    scripts/demo_run.py [--lang ru|en] [--auto]

Interactive (a usable DISPLAY, no --auto, CI unset): the package's real window opens for the
user to answer; afterwards what happened is printed. Otherwise an Xvfb of our own is started
and the package is answered as a player would (Yes, the progress dialog, OK) by probe.exe.
Exit status 0 only when the patch went in: program status 0, the demo's files in the game
folder, the shortcut written and the staged library gone."""
import argparse
import filecmp
import glob
import json
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402

WIN32 = os.path.join(ROOT, "build", "win32")
PROBE = os.path.join(WIN32, "probe.exe")
LINK_READER = os.path.join(WIN32, "link_reader.exe")
PACKAGE = os.path.join(ROOT, "out", "tarvens-patch.exe")
TREE = os.path.join(ROOT, "build", "demo-tree")
UNINSTALL_KEY = r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvens"

# The Windows-1251 bytes of Тарвены and Установки, as each language's ANSI code page reads them.
TITLES = {"ru": ("Тарвены", "Установки.lnk"), "en": ("Òàðâåíû", "Óñòàíîâêè.lnk")}
# Under code page 437 the library best-fits the folder name it is given (wine-notes.md), so an
# English run's files land in this twin of the game folder.
OEM_TWIN = {"en": "Oàdâåíû"}


def say(line=""):
    print(line, flush=True)


class Game:
    """The demo's installed game in its own prefix, reset to the unpatched state."""

    def __init__(self, prefix, lang):
        self.prefix = prefix
        self.lang = lang
        title, link = TITLES[lang]
        self.folder_windows = "C:\\Games\\" + title
        self.folder = os.path.join(prefix.path, "drive_c", "Games", title)
        twin = OEM_TWIN.get(lang)
        self.twin = os.path.join(prefix.path, "drive_c", "Games", twin) if twin else None
        self.temp = prefix.temp_dir()
        # %TEMP% lies under C:\users\NAME, and so does the user's Start Menu.
        users = os.path.join(prefix.path, "drive_c", "users")
        home = os.path.join(users, os.path.relpath(self.temp, users).split(os.sep)[0])
        self.programs = os.path.join(home, "AppData", "Roaming", "Microsoft", "Windows",
                                     "Start Menu", "Programs")
        self.menu = os.path.join(self.programs, "Zantor", title)
        self.shortcut = os.path.join(self.menu, link)

    def reset(self):
        shutil.rmtree(os.path.join(self.prefix.path, "drive_c", "Games"), ignore_errors=True)
        os.makedirs(self.folder)
        with open(os.path.join(self.folder, "Tarvens.exe"), "wb") as f:
            f.write(b"MZ the game as installed, before the patch\r\n")
        with open(os.path.join(self.folder, "version.txt"), "wb") as f:
            f.write(b"1.01\r\n")
        shutil.rmtree(os.path.join(self.programs, "Zantor"), ignore_errors=True)
        os.makedirs(self.menu)
        for name in os.listdir(self.temp):
            if name.lower() == "unpack.dll":
                os.remove(os.path.join(self.temp, name))
        self.prefix.reg_import('[%s]\n"InstallLocation"="%s"\n' % (
            UNINSTALL_KEY, self.folder_windows.replace("\\", "\\\\")))

    def staged_library_left(self):
        return [n for n in os.listdir(self.temp) if n.lower() == "unpack.dll"]

    def patched_folder(self):
        """Where the patch's files went: the game folder, else its OEM twin."""
        for folder in (self.folder, self.twin):
            if folder and os.path.isfile(os.path.join(folder, "version.txt")) and \
                    filecmp.cmp(os.path.join(folder, "version.txt"),
                                os.path.join(TREE, "version.txt"), shallow=False):
                return folder
        return None

    def read_link(self):
        out = os.path.join(self.temp, "demo-link-target.txt")
        if os.path.exists(out):
            os.remove(out)
        self.prefix.wine(LINK_READER, self.prefix.windows_path(self.shortcut),
                         self.prefix.windows_path(out), lang=self.lang)
        try:
            with open(out, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return None


def tree_files(tree):
    return sorted(os.path.relpath(os.path.join(b, n), tree).replace("/", "\\")
                  for b, _, names in os.walk(tree) for n in names)


def report_outcome(game, exit_code):
    """Prints what the run left behind; returns True if the patch went in."""
    ok = exit_code == 0
    expected = tree_files(TREE)
    folder = game.patched_folder()
    if folder is None:
        say("files:     none of the patch's files are in the game folder")
        ok = False
    else:
        written = [n for n in expected
                   if os.path.isfile(os.path.join(folder, *n.split("\\"))) and
                   filecmp.cmp(os.path.join(TREE, *n.split("\\")),
                               os.path.join(folder, *n.split("\\")), shallow=False)]
        where = game.prefix.windows_path(folder)
        say(f"files:     {len(written)} of {len(expected)} patch files written, byte-identical, "
            f"into {where}")
        say("           e.g. " + ", ".join(written[:5]) + (", ..." if len(written) > 5 else ""))
        if folder != game.folder:
            say(f"           (not {game.folder_windows}: code page 437 has no letters for that "
                "name, so the library best-fitted it)")
        ok = ok and len(written) == len(expected)
    if os.path.isfile(game.shortcut):
        target = game.read_link()
        say(f"shortcut:  {game.prefix.windows_path(game.shortcut)}")
        exists = bool(target) and os.path.isfile(game.prefix.unix_path(target))
        say(f"           -> {target}" + ("" if exists else "  (no file there)"))
        ok = ok and bool(target) and target.lower().endswith("\\config.exe")
    else:
        say(f"shortcut:  missing ({game.prefix.windows_path(game.shortcut)})")
        ok = False
    left = game.staged_library_left()
    say("temp:      unpack.dll gone from %TEMP%" if not left else
        f"temp:      {left[0]} left in {game.prefix.windows_path(game.temp)}")
    ok = ok and not left
    say(f"exit:      {exit_code}")
    return ok


def bmp_to_png(shot_dir):
    pngs = []
    for bmp in sorted(glob.glob(os.path.join(shot_dir, "*.bmp"))):
        png = bmp[:-4] + ".png"
        if subprocess.run(["convert", bmp, png], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            os.remove(bmp)
            pngs.append(png)
    return pngs


def window_manager(prefix, managed):
    """Lets the desktop's window manager frame the package's windows (interactive), or not:
    under Xvfb there is none, and Wine stalls after each closed window waiting for it."""
    mark = os.path.join(prefix.path, ".demo-managed")
    value = "Y" if managed else "N"
    try:
        with open(mark) as f:
            if f.read().strip() == value:
                return
    except OSError:
        if not managed:
            return  # Prefix.create() leaves it at N
    prefix.reg_add(r"HKCU\Software\Wine\X11 Driver", "Managed", value)
    with open(mark, "w") as f:
        f.write(value + "\n")


def run_auto(lang, prefix_path):
    with harness.Display() as display:
        prefix = harness.Prefix(prefix_path, lang=lang, display=display)
        started = time.monotonic()
        say(f"prefix:    {prefix.path}" + ("" if os.path.exists(
            os.path.join(prefix.path, prefix.MARKER)) else " (new, 10-15 s)"))
        prefix.create()
        window_manager(prefix, False)
        game = Game(prefix, lang)
        game.reset()
        say(f"game:      {game.folder_windows} (Tarvens.exe, version.txt 1.01), uninstall "
            "entry and Start Menu folder Zantor\\" + TITLES[lang][0])
        shot_dir = os.path.join(ROOT, "build", "demo-shots", lang)
        shutil.rmtree(shot_dir, ignore_errors=True)
        os.makedirs(shot_dir)
        try:
            # No watch step: the dialog is up for a fraction of a second, and the shot of it
            # takes long enough that a watch would start after it closed and wait for it.
            result = harness.run_probe(prefix, PROBE, ["box:Yes", "dialog", "box:OK"],
                                       PACKAGE, lang=lang, timeout_s=120, shot_dir=shot_dir)
        finally:
            prefix.kill()
        say(f"run:       {result.duration_s:.1f} s under Wine, answered by probe.exe "
            "(Yes, the progress dialog, OK)")
        shown = 0
        for e in result.events:
            if e.get("event") == "box":
                note = " (unexpected, dismissed)" if e.get("unexpected") else ""
                say(f"box:       [{e.get('caption')}] {e.get('text')} "
                    f"{e.get('buttons')} -> {e.get('answer')}{note}")
            elif e.get("event") == "dialog":
                shown += 1
                say(f"dialog:    \"{e.get('title')}\" with {e.get('button')}, bar at "
                    f"{e.get('pos')} of {e.get('range')} when first seen"
                    + ("" if e.get("shot") else " (it closed before its shot)"))
        if not shown:
            say("dialog:    not seen")
        for e in result.errors() + result.of("timeout"):
            say("probe:     " + json.dumps(e, ensure_ascii=False))
        ok = report_outcome(game, result.exit_code)
        ok = ok and not result.timed_out and not result.unexpected() and not result.errors()
        pngs = bmp_to_png(shot_dir)
        say(f"shots:     {len(pngs)} in {os.path.relpath(shot_dir, ROOT)}/: "
            + ", ".join(os.path.basename(p) for p in pngs))
        say(f"time:      {time.monotonic() - started:.1f} s in all")
        return ok


def run_interactive(lang, prefix_path):
    prefix = harness.Prefix(prefix_path, lang=lang, display=os.environ.get("DISPLAY"))
    say(f"prefix:    {prefix.path}")
    prefix.create()
    window_manager(prefix, True)
    game = Game(prefix, lang)
    game.reset()
    say(f"game:      {game.folder_windows} (Tarvens.exe, version.txt 1.01)")
    say("The package's window is open: answer it. Waiting for it to end...")
    rc, _, _ = harness._run(["wine", PACKAGE], prefix.env(lang), timeout_s=3600)
    prefix.wait_idle()
    return report_outcome(game, rc)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lang", choices=sorted(TITLES), default="ru")
    parser.add_argument("--auto", action="store_true",
                        help="answer the package through probe.exe in an Xvfb of our own")
    args = parser.parse_args()
    prefix_path = os.path.join(ROOT, "build", f"demo-prefix-{args.lang}")
    interactive = (not args.auto and os.environ.get("CI", "").lower() not in ("true", "1")
                   and harness.display_usable(os.environ.get("DISPLAY")))
    say(f"== demo: {os.path.relpath(PACKAGE, ROOT)}, language {args.lang}, "
        + ("interactive" if interactive else "automatic"))
    ok = run_interactive(args.lang, prefix_path) if interactive else \
        run_auto(args.lang, prefix_path)
    say("== the patch went in" if ok else "== the patch did NOT go in")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
