#!/usr/bin/env python3
"""Regenerates the screenshots in docs/ from real runs of a package under Wine.

    scripts/screenshots_run.py [--docs DIR]    (run by scripts/screenshots, which puts the
                                               repository root on PYTHONPATH)

For English and Russian: the question box, the progress dialog part-way, and the completion
box, as docs/LANG-question.png, docs/LANG-progress.png and docs/LANG-complete.png. The probe
runs inside Wine's virtual desktop (explorer /desktop=...), which gives every window its
title bar, and saves each window as it finds it; the package is the demo's files plus 1,500
small ones, so that the progress dialog stays up long enough to be caught part-way. --docs DIR
writes the pictures there instead (to look at them before they replace the ones in docs/)."""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from tools import paths
from tools.wine import HARD_TIMEOUT_MARGIN_S, Display, Prefix, parse_log, process
from tools.wine.game import DEMO_ORIGINALS, Game

ROOT = paths.ROOT
WORK = os.path.join(paths.BUILD, "shots")
TREE = os.path.join(WORK, "tree")
PACKAGE = os.path.join(WORK, "many-files-patch.exe")
BULK_FILES = 1500
DESKTOP = "/desktop=shots,1024x768"
PROGRESS_AT = 40


def say(line):
    print(line, flush=True)


def build_package():
    """The demo's tree plus bulk files, packed once and again only when the build changes."""
    inputs = [paths.PROGRAM, paths.LIBRARY]
    if os.path.exists(PACKAGE) and all(
            os.path.getmtime(PACKAGE) >= os.path.getmtime(p) for p in inputs):
        return
    shutil.rmtree(TREE, ignore_errors=True)
    shutil.copytree(paths.DEMO_TREE, TREE)
    rng = random.Random(1502)
    words = [w.encode() for w in "north fort river map item sword shield gold quest "
             "tavern road forest stone king guard letter dragon night".split()]
    for i in range(BULK_FILES):
        folder = os.path.join(TREE, "Data", "Quests", "Q%02d" % (i // 100))
        os.makedirs(folder, exist_ok=True)
        lines = [b" ".join(rng.choices(words, k=8)) + b" %d" % rng.randrange(10 ** 6)
                 for _ in range(rng.randrange(10, 60))]
        with open(os.path.join(folder, "quest%04d.txt" % i), "wb") as f:
            f.write(b"\r\n".join(lines))
    subprocess.run([paths.BUILD_PACKAGE, TREE, PACKAGE], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def run_in_desktop(prefix, lang, steps, shot_dir, timeout_s=90):
    """The probe inside Wine's virtual desktop. The desktop's exit status says nothing about
    the program's, so the probe's log is the record; returns its events."""
    os.makedirs(shot_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="shots-") as work:
        log = os.path.join(work, "events.jsonl")
        cmd = ["wine", "explorer", DESKTOP, paths.PROBE,
               "--log", prefix.windows_path(log), "--timeout-ms", str(timeout_s * 1000),
               "--shot-dir", prefix.windows_path(shot_dir), *steps,
               "--", prefix.windows_path(PACKAGE)]
        try:
            process.run(cmd, prefix.env(lang), timeout_s + HARD_TIMEOUT_MARGIN_S)
        except subprocess.TimeoutExpired:
            prefix.kill()
        prefix.wait_idle(60)
        return parse_log(log)


def shot_path(prefix, event):
    return prefix.unix_path(event["shot"]) if event.get("shot") else None


def to_png(bmp, png):
    subprocess.run(["convert", bmp, png], check=True, stdin=subprocess.DEVNULL)


def shoot(lang, display, docs):
    prefix = Prefix(os.path.join(WORK, "prefix-" + lang), lang=lang, display=display).create()
    game = Game(prefix, lang, originals=DEMO_ORIGINALS)
    made = []
    problems = []

    # The whole run: the question and, after the dialog has gone by, the completion box.
    game.reset()
    shots = os.path.join(WORK, lang, "run")
    shutil.rmtree(shots, ignore_errors=True)
    events = run_in_desktop(prefix, lang, ["box:Yes", "watch", "box:OK"], shots)
    boxes = [e for e in events if e.get("event") == "box" and not e.get("unexpected")]
    exits = [e.get("code") for e in events if e.get("event") == "exit"]
    if len(boxes) != 2 or exits != [0] or not all(shot_path(prefix, b) for b in boxes):
        problems.append(f"{lang}: run did not go Yes -> complete -> exit 0: {events}")
    else:
        for box, name in zip(boxes, ("question", "complete")):
            png = os.path.join(docs, f"{lang}-{name}.png")
            to_png(shot_path(prefix, box), png)
            made.append((png, f"{box['caption']} / {box['text']}"))

    # The dialog part-way: Cancel's step saves the window before it presses.
    game.reset()
    shots = os.path.join(WORK, lang, "progress")
    shutil.rmtree(shots, ignore_errors=True)
    events = run_in_desktop(prefix, lang, ["box:Yes", f"cancel@{PROGRESS_AT}"], shots)
    cancels = [e for e in events if e.get("event") == "cancel" and e.get("shot")]
    if not cancels:
        problems.append(f"{lang}: the dialog was not caught part-way: {events}")
    else:
        png = os.path.join(docs, f"{lang}-progress.png")
        to_png(shot_path(prefix, cancels[0]), png)
        made.append((png, f"progress dialog at {cancels[0]['pos']}%"))
    prefix.kill()
    return made, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--docs", default=os.path.join(ROOT, "docs"),
                        help="where the pictures go (docs/)")
    docs = os.path.abspath(parser.parse_args().docs)
    started = time.monotonic()
    subprocess.run([os.path.join(ROOT, "scripts", "build")], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    build_package()
    say(f"package: {os.path.relpath(PACKAGE, ROOT)} "
        f"({os.path.getsize(PACKAGE):,} bytes, demo files + {BULK_FILES} small ones)")
    os.makedirs(docs, exist_ok=True)
    all_problems = []
    with Display() as display:
        for lang in ("en", "ru"):
            made, problems = shoot(lang, display, docs)
            for png, what in made:
                say(f"{os.path.relpath(png, ROOT)}: {what}")
            all_problems += problems
    for p in all_problems:
        say("FAILED " + p)
    say(f"{time.monotonic() - started:.1f} s")
    return 1 if all_problems else 0


if __name__ == "__main__":
    sys.exit(main())
