#!/usr/bin/env python3
"""Patches a demo installation of the game with out/tarvens-patch.exe under Wine.

    scripts/demo_run.py [--lang ru|en] [--auto]    (run by scripts/demo, which builds first and
                                                  puts the repository root on PYTHONPATH)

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

from tools import paths
from tools.wine import LANGUAGES, Display, Game, Prefix, display_usable, process, run_probe
from tools.wine.game import DEMO_ORIGINALS

TREE = paths.DEMO_TREE


def say(line=""):
    print(line, flush=True)


def demo_game(prefix, lang):
    """The demo's installed game: the game's own Tarvens.exe and version.txt 1.01."""
    return Game(prefix, lang, originals=DEMO_ORIGINALS)


def patched(game):
    """True if the patch's version.txt is in the game folder itself."""
    ours = os.path.join(game.folder, "version.txt")
    return os.path.isfile(ours) and filecmp.cmp(ours, os.path.join(TREE, "version.txt"),
                                                shallow=False)


def tree_files(tree):
    return sorted(os.path.relpath(os.path.join(b, n), tree).replace("/", "\\")
                  for b, _, names in os.walk(tree) for n in names)


def report_outcome(game, exit_code):
    """Prints what the run left behind; returns True if the patch went in."""
    ok = exit_code == 0
    expected = tree_files(TREE)
    folder = game.folder
    if not patched(game):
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
        ok = ok and len(written) == len(expected)
    if game.twin and os.path.exists(game.twin):
        # Code page 437 best-fits the name's letters into another folder's name.
        say(f"           and a look-alike folder was made: {game.prefix.windows_path(game.twin)}")
        ok = False
    if os.path.isfile(game.shortcut):
        target = game.read_link()
        say(f"shortcut:  {game.prefix.windows_path(game.shortcut)}")
        exists = bool(target) and os.path.isfile(game.prefix.unix_path(target))
        say(f"           -> {target}" + ("" if exists else "  (no file there)"))
        ok = ok and bool(target) and target.lower().endswith("\\config.exe")
    else:
        say(f"shortcut:  missing ({game.prefix.windows_path(game.shortcut)})")
        ok = False
    left = game.staged_left()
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
    with Display() as display:
        prefix = Prefix(prefix_path, lang=lang, display=display)
        started = time.monotonic()
        say(f"prefix:    {prefix.path}" + ("" if os.path.exists(
            os.path.join(prefix.path, prefix.MARKER)) else " (new, 10-15 s)"))
        prefix.create()
        window_manager(prefix, False)
        game = demo_game(prefix, lang)
        game.reset()
        say(f"game:      {game.folder_windows} (Tarvens.exe, version.txt 1.01), uninstall "
            "entry and Start Menu folder Zantor\\" + LANGUAGES[lang]["title"])
        shot_dir = os.path.join(paths.BUILD, "demo-shots", lang)
        shutil.rmtree(shot_dir, ignore_errors=True)
        os.makedirs(shot_dir)
        try:
            # No watch step: the dialog is up for a fraction of a second, and the shot of it
            # takes long enough that a watch would start after it closed and wait for it.
            result = run_probe(prefix, paths.PROBE, ["box:Yes", "dialog", "box:OK"],
                               paths.DEMO_PACKAGE, lang=lang, timeout_s=120, shot_dir=shot_dir)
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
        say(f"shots:     {len(pngs)} in {os.path.relpath(shot_dir, paths.ROOT)}/: "
            + ", ".join(os.path.basename(p) for p in pngs))
        say(f"time:      {time.monotonic() - started:.1f} s in all")
        return ok


def run_interactive(lang, prefix_path):
    prefix = Prefix(prefix_path, lang=lang, display=os.environ.get("DISPLAY"))
    say(f"prefix:    {prefix.path}")
    prefix.create()
    window_manager(prefix, True)
    game = demo_game(prefix, lang)
    game.reset()
    say(f"game:      {game.folder_windows} (Tarvens.exe, version.txt 1.01)")
    say("The package's window is open: answer it. Waiting for it to end...")
    rc, _, _ = process.run(["wine", paths.DEMO_PACKAGE], prefix.env(lang), timeout_s=3600)
    prefix.wait_idle()
    return report_outcome(game, rc)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lang", choices=sorted(LANGUAGES), default="ru")
    parser.add_argument("--auto", action="store_true",
                        help="answer the package through probe.exe in an Xvfb of our own")
    args = parser.parse_args()
    prefix_path = os.path.join(paths.BUILD, f"demo-prefix-{args.lang}")
    interactive = (not args.auto and os.environ.get("CI", "").lower() not in ("true", "1")
                   and display_usable(os.environ.get("DISPLAY")))
    say(f"== demo: {os.path.relpath(paths.DEMO_PACKAGE, paths.ROOT)}, language {args.lang}, "
        + ("interactive" if interactive else "automatic"))
    ok = run_interactive(args.lang, prefix_path) if interactive else \
        run_auto(args.lang, prefix_path)
    say("== the patch went in" if ok else "== the patch did NOT go in")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
