"""Tries a package as a player would: installs a throwaway game in a fresh Wine prefix, runs
the package headless under Xvfb, answers its boxes, and prints the boxes, the files written,
the shortcut and the exit status.

    tools/try-package PACKAGE [--lang ru|en] [--game-folder WINPATH] [--disk SIZE]
                      [--display N] [--answer yes|no] [--silent] [--expect FOLDER]

--silent runs it unattended instead (PACKAGE /S), as a deployment script would: no question,
box or window, so no display either; it says what the exit status means and the causes the
run's log gives.

Exit status: 0 when the package ran to its end with exit status 0 (and, with --expect,
every file landed as it is in FOLDER); 1 when it did not, or a file differs; 2 when the run
itself could not be made (a deadline passed, the driver failed, a bad option)."""
import argparse
import glob
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from tools import package_names, paths
from tools.publishing import SHOW_EVERY_S, megabytes
from tools.wine import LANGUAGES, Display, Game, Prefix, display_usable, process, run_probe
from tools.wine.disk import can_mount, small_disk
from tools.wine.unattended import run_unattended
from tools.wine.game import DEMO_ORIGINALS, PUBLISHER, folder_state

RAN, FAILED, NOT_RUN = 0, 1, 2
SHOWN_FILES = 40


def say(line=""):
    print(line, flush=True)


class Usage(Exception):
    pass


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="tools/try-package", description=__doc__.split("\n\n")[0],
        epilog=__doc__.split("\n\n", 2)[2], formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("package")
    parser.add_argument("--lang", choices=sorted(LANGUAGES), default="ru",
                        help="the player's language: ru (code pages 1251/866, the default) or en")
    parser.add_argument("--game-folder", metavar="WINPATH",
                        help="where the game is installed (C:\\Games\\<title>; D:\\Games\\<title> "
                             "with --disk)")
    parser.add_argument("--disk", metavar="SIZE",
                        help="put the game folder's drive on a small disk of its own, such as "
                             "64m (a tmpfs: needs root)")
    parser.add_argument("--display", metavar="N", type=int,
                        help="the X display to run on (default: a free Xvfb of our own)")
    parser.add_argument("--answer", choices=["yes", "no"], default="yes",
                        help="the answer to the question, yes unless given (then OK to every box "
                             "after it)")
    parser.add_argument("--silent", action="store_true",
                        help="run it unattended (PACKAGE /S), with no display: the exit "
                             "status and the run's log tell its end")
    parser.add_argument("--expect", metavar="FOLDER",
                        help="the publisher's folder: every file must land with its bytes")
    parser.add_argument("--timeout", type=float, default=120, metavar="SECONDS",
                        help="how long the package may run before it is stopped and the try "
                             "fails (default %(default)g)")
    # What scripts/demo asks for; a publisher needs none of them.
    parser.add_argument("--prefix", help="use (and keep) this prefix instead of a fresh one")
    parser.add_argument("--shots", metavar="DIR", help="screenshots of each box and dialog")
    parser.add_argument("--interactive", action="store_true",
                        help="open the package's window on DISPLAY for you to answer")
    args = parser.parse_args(argv)
    if not os.path.isfile(args.package):
        parser.error("no such package: %s" % args.package)
    if args.expect and not os.path.isdir(args.expect):
        parser.error("no such folder: %s" % args.expect)
    if args.silent and (args.answer == "no" or args.interactive or args.shots or
                        args.display is not None):
        parser.error("--silent answers nothing and shows nothing: it takes no --answer no, "
                     "--interactive, --shots or --display")
    if args.disk:
        if not can_mount():
            parser.error("--disk mounts a tmpfs, which needs root")
        args.game_folder = args.game_folder or "D:\\Games\\" + LANGUAGES[args.lang]["title"]
        if args.game_folder[:1].upper() in ("C", "Z") or args.game_folder[1:2] != ":":
            parser.error("--disk puts the game folder's drive on the disk: give --game-folder "
                         "on another letter, such as D:\\Games\\Tarvens")
    return args


def steps_for(args):
    if args.answer == "no":
        return ["box:No"]
    # The dialog's shot is taken only when shots are asked for: a package that fails before
    # its dialog would stop a "dialog" step, and with it the answers after.
    return ["box:Yes"] + (["dialog"] if args.shots else []) + ["box:OK"]


def window_manager(prefix, managed):
    """Lets the desktop's window manager frame the package's windows (interactive), or not:
    under Xvfb there is none, and Wine stalls after each closed window waiting for it."""
    mark = os.path.join(prefix.path, ".try-managed")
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


def bmp_to_png(shot_dir):
    pngs = []
    for bmp in sorted(glob.glob(os.path.join(shot_dir, "*.bmp"))):
        png = bmp[:-4] + ".png"
        if subprocess.run(["convert", bmp, png], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            os.remove(bmp)
            pngs.append(png)
    return pngs


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


class Heartbeat:
    """A line every few seconds while a long wait goes on (a new prefix, the package's run),
    saying how long it has been and, when asked, what the wait has brought so far."""

    def __init__(self, label, progress=None):
        self.label = label
        self.progress = progress
        self.stop = threading.Event()
        self.started = time.monotonic()
        self.thread = threading.Thread(target=self.beat, daemon=True)

    def beat(self):
        while not self.stop.wait(SHOW_EVERY_S):
            shown = self.progress() if self.progress else ""
            say(f"{self.label}{time.monotonic() - self.started:.0f} s" +
                (", " + shown if shown else ""))

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stop.set()
        self.thread.join()


def bytes_under(folder):
    total = 0
    for base, _, names in os.walk(folder):
        for name in names:
            try:
                total += os.lstat(os.path.join(base, name)).st_size
            except OSError:
                pass  # moved or deleted by the run since it was listed
    return total


def windows_form(relative):
    return relative.replace("/", "\\")


def written_files(before, after):
    """The files the run made or changed in the game folder, relative, Unix form."""
    return sorted(name for name, state in after.items()
                  if state is not None and before.get(name) != state)


def compare(expect, folder, written):
    """Differences between the publisher's folder and what landed: (name, what) pairs."""
    differences = []
    landed = set()
    for base, _, names in os.walk(expect):
        for name in names:
            relative = os.path.relpath(os.path.join(base, name), expect)
            # A name lands as the library composes it.
            landing = "/".join(package_names.composed(p) for p in relative.split("/"))
            target = os.path.join(folder, landing)
            if not os.path.isfile(target):
                differences.append((relative, "not written"))
                continue
            landed.add(landing)
            if sha256(target) != sha256(os.path.join(expect, relative)):
                differences.append((relative, "differs: sha256 %s in the game folder, %s in %s"
                                    % (sha256(target)[:16], sha256(os.path.join(
                                        expect, relative))[:16], expect)))
    for name in written:
        if name not in landed:
            differences.append((name, "written, but not in %s" % expect))
    return sorted(differences)


class Trial:
    def __init__(self, args, prefix):
        self.args = args
        self.prefix = prefix
        self.game = Game(prefix, args.lang, folder=args.game_folder, originals=DEMO_ORIGINALS)

    def install(self):
        game = self.game
        if not game.folder_windows.upper().startswith("C:"):
            os.makedirs(game.folder, exist_ok=True)
        game.reset()
        originals = ", ".join(n + (" 1.01" if n == "version.txt" else "")
                              for n in sorted(game.originals))
        say(f"game:      {game.folder_windows} ({originals}), uninstall entry and Start Menu "
            f"folder {PUBLISHER}\\{game.text['title']}")
        self.before = folder_state(game.folder)

    def written_since(self, before):
        """What the run has written so far, for the signs of life."""
        written = max(0, bytes_under(self.game.folder) - before)
        return f"{megabytes(written)} written into {self.game.folder_windows}"

    def run_headless(self):
        args = self.args
        shot_dir = os.path.abspath(args.shots) if args.shots else None
        if shot_dir:
            shutil.rmtree(shot_dir, ignore_errors=True)
            os.makedirs(shot_dir)
        steps = steps_for(args)
        before = bytes_under(self.game.folder)
        seen = []

        def so_far():
            boxes = [e for e in seen if e.get("event") == "box"]
            last = (", last box \"%s\"" % boxes[-1].get("text")) if boxes else ""
            return self.written_since(before) + last

        def during(events):
            seen[:] = events
            return False

        try:
            with Heartbeat("running:   ", so_far):
                result = run_probe(self.prefix, paths.PROBE, steps,
                                   os.path.abspath(args.package), lang=args.lang,
                                   timeout_s=args.timeout, shot_dir=shot_dir, during=during)
        finally:
            self.prefix.kill()
        answers = "Yes, then OK" if args.answer == "yes" else "No"
        say(f"run:       {result.duration_s:.1f} s under Wine, answered by probe.exe ({answers})")
        for e in result.events:
            if e.get("event") == "box":
                note = " (unexpected, dismissed)" if e.get("unexpected") else ""
                say(f"box:       [{e.get('caption')}] {e.get('text')} "
                    f"{e.get('buttons')} -> {e.get('answer')}{note}")
            elif e.get("event") == "dialog":
                say(f"dialog:    \"{e.get('title')}\" with {e.get('button')}, bar at "
                    f"{e.get('pos')} of {e.get('range')} when first seen")
        if not result.boxes():
            say("box:       none shown")
        for e in result.errors() + result.of("timeout"):
            say("probe:     " + json.dumps(e, ensure_ascii=False))
        if shot_dir:
            pngs = bmp_to_png(shot_dir)
            say(f"shots:     {len(pngs)} in {shot_dir}: "
                + ", ".join(os.path.basename(p) for p in pngs))
        whole = not result.timed_out and not result.errors() and result.exit_code is not None
        return result.exit_code, whole

    def run_silent(self):
        before = bytes_under(self.game.folder)
        try:
            with Heartbeat("running:   ", lambda: self.written_since(before)):
                result = run_unattended(self.prefix, os.path.abspath(self.args.package), ["/S"],
                                        lang=self.args.lang, timeout_s=self.args.timeout)
        except subprocess.TimeoutExpired:
            say(f"run:       stopped after {self.args.timeout:g} s unattended (/S)")
            return None, False
        finally:
            self.prefix.kill()
        say(f"run:       {result.duration_s:.1f} s under Wine, unattended (/S), no display")
        say(f"status:    {result.exit_code}: {result.meaning or 'no end gives it'}")
        for cause in result.causes:
            say("cause:     " + cause)
        if result.stderr.strip():
            say("stderr:    " + result.stderr.strip())
        if result.log is None:
            say("log:       none made")
        return result.exit_code, True

    def run_interactive(self):
        say("The package's window is open: answer it. Waiting for it to end...")
        rc, _, _ = process.run(["wine", os.path.abspath(self.args.package)],
                               self.prefix.env(self.args.lang), timeout_s=3600)
        self.prefix.wait_idle()
        return rc, True

    def report(self, exit_code):
        """Prints what the run left behind; returns the files it wrote."""
        game = self.game
        written = written_files(self.before, folder_state(game.folder))
        where = game.folder_windows
        if written:
            say(f"files:     {len(written)} written into {where}:")
            for name in written[:SHOWN_FILES]:
                say("           " + windows_form(name))
            if len(written) > SHOWN_FILES:
                say(f"           ... and {len(written) - SHOWN_FILES} more")
        else:
            say(f"files:     none written into {where}")
        if game.twin and os.path.exists(game.twin):
            # Code page 437 best-fits the name's letters into another folder's name.
            say(f"           and a look-alike folder was made: "
                f"{self.prefix.windows_path(game.twin)}")
        if os.path.isfile(game.shortcut):
            target = game.read_link()
            exists = bool(target) and os.path.isfile(self.prefix.unix_path(target))
            say(f"shortcut:  {self.prefix.windows_path(game.shortcut)}")
            say(f"           -> {target}" + ("" if exists else "  (no file there)"))
        else:
            say(f"shortcut:  none ({self.prefix.windows_path(game.shortcut)} not written)")
        left = game.staged_left()
        say("temp:      unpack.dll gone from %TEMP%" if not left else
            f"temp:      {left[0]} left in {self.prefix.windows_path(game.temp)}")
        say(f"exit:      {exit_code}")
        return written


def attempt(args, prefix):
    trial = Trial(args, prefix)
    trial.install()
    run = (trial.run_interactive if args.interactive else
           trial.run_silent if args.silent else trial.run_headless)
    exit_code, whole = run()
    written = trial.report(exit_code)
    if not whole:
        return NOT_RUN
    status = RAN if exit_code == 0 else FAILED
    if args.expect:
        differences = compare(args.expect, trial.game.folder, written)
        if differences:
            say(f"expect:    {len(differences)} difference(s) from {args.expect}:")
            for name, what in differences:
                say(f"           \"{package_names.shown(name)}\": {what}")
            status = FAILED
        else:
            say(f"expect:    every file of {args.expect} landed with its bytes (sha256)")
    return status


def with_disk(args, prefix):
    letter = (args.game_folder or "C")[0].lower()
    if not args.disk:
        if letter not in ("c", "z"):
            # A drive of the prefix's own, so that the game folder can lie on it.
            drive = os.path.join(prefix.path, "drive_" + letter)
            os.makedirs(drive, exist_ok=True)
            link = os.path.join(prefix.path, "dosdevices", letter + ":")
            if not os.path.lexists(link):
                os.symlink(drive, link)
        return attempt(args, prefix)
    with tempfile.TemporaryDirectory(prefix="try-package-disk-") as mount:
        with small_disk(prefix, letter, args.disk, mount):
            say(f"disk:      {letter.upper()}: is a tmpfs of {args.disk} at {mount}")
            return attempt(args, prefix)


def in_prefix(args, display):
    fresh = not args.prefix
    path = args.prefix or tempfile.mkdtemp(prefix="try-package-prefix-")
    prefix = Prefix(os.path.join(path, "wine") if fresh else path, lang=args.lang,
                    display=display)
    try:
        new = not os.path.exists(os.path.join(prefix.path, prefix.MARKER))
        say(f"prefix:    {prefix.path}" + (" (new, 10-15 s)" if new else ""))
        with Heartbeat("prefix:    making it, "):
            prefix.create()
        window_manager(prefix, args.interactive)
        return with_disk(args, prefix)
    finally:
        prefix.kill()
        if fresh:
            shutil.rmtree(path, ignore_errors=True)


def main(argv):
    args = parse_arguments(argv)
    for needed in (paths.PROBE, paths.LINK_READER):
        if not os.path.isfile(needed):
            print(f"try-package: missing {needed} (run scripts/build first)", file=sys.stderr)
            return NOT_RUN
    started = time.monotonic()
    say(f"== try-package: {args.package}, language {args.lang}, "
        + ("interactive" if args.interactive else "unattended" if args.silent
           else "answered " + args.answer))
    if args.interactive:
        status = in_prefix(args, os.environ.get("DISPLAY"))
    elif args.silent:
        status = in_prefix(args, None)
    elif args.display is not None:
        display = ":%d" % args.display
        if not display_usable(display):
            print(f"try-package: no X server answers on {display}", file=sys.stderr)
            return NOT_RUN
        status = in_prefix(args, display)
    else:
        with Display() as display:
            say(f"display:   {display} (Xvfb)")
            status = in_prefix(args, display)
    say(f"time:      {time.monotonic() - started:.1f} s in all")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
