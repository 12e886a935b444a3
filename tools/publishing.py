"""What the publisher's tools (tools/build-package, tools/sign-package) share: refusals in the
tool's own words, numbered steps with their times and a sign of life every few seconds, the
room a disk must have, and an output replaced only by a successor that is whole.

    voice = Voice("build-package")
    steps = Steps(voice, ["checked", "signed", "verified"])
    steps.start("signed", "signing")
    status, out, err = run_command([...], steps)
    steps.done("1,907,136 bytes")
"""
import os
import re
import selectors
import subprocess
import sys
import tempfile
import threading
import time

# The longest a step runs without a line, off a terminal: a publisher (or a CI log) watching a
# build of gigabytes should never wonder whether it is still alive.
SHOW_EVERY_S = 3
# How often a running command is looked at between its own lines.
POLL_S = 0.5


class Refusal(Exception):
    """A reason not to go on. Whatever was at the output's path is as it was when it is raised;
    None as the reason when the lines that say why were written already."""


class Voice:
    """The tool's lines: what it does on the standard output, warnings and refusals on the
    standard error, each behind the tool's name. A step drawn in place on a terminal is
    cleared before a line and drawn again after it."""

    def __init__(self, tool):
        self.tool = tool
        self.lock = threading.RLock()
        self.steps = None

    def line(self, text, stream=None):
        with self.lock:
            if self.steps:
                self.steps.clear()
            print(text, file=stream or sys.stdout, flush=True)
            if self.steps:
                self.steps.said()

    def say(self, line):
        self.line("%s: %s" % (self.tool, line))

    def warn(self, line):
        self.line("%s: warning: %s" % (self.tool, line), sys.stderr)

    def refuse(self, line):
        self.line("%s: %s" % (self.tool, line), sys.stderr)


def os_reason(error):
    return error.strerror or str(error)


def megabytes(count):
    return "%.1f MB" % (count / 1e6)


def thousands(count):
    return format(count, ",")


class Steps:
    """Numbered steps with their times, and a sign of life while one runs: on a terminal the
    running step's line shows its percentage and its time in place; off one, a line with the
    percentage (when there is one) and the time so far comes whenever the tool has said
    nothing for SHOW_EVERY_S seconds, from a thread of its own, whatever the step waits on."""

    def __init__(self, voice, names):
        self.voice = voice
        voice.steps = self
        self.names = names
        self.number = 0
        self.live = sys.stdout.isatty()
        self.started = None
        self.value = None
        self.last_line = time.monotonic()
        self.current = None
        self.prefix = ""
        threading.Thread(target=self._watch, daemon=True).start()

    def start(self, name, what=""):
        with self.voice.lock:
            self.number = self.names.index(name) + 1
            self.value = None
            self.current = name
            self.prefix = "[%d/%d] %s" % (self.number, len(self.names), what or name)
            if not self.live:
                self.voice.say(self.prefix + " ...")
            self.started = time.monotonic()
            self._draw()

    def _draw(self):
        if not self.live or self.started is None:
            return
        shown = "" if self.value is None else " %3d%%" % self.value
        sys.stdout.write("\r\033[K%s: %s ...%s %.0f s" % (
            self.voice.tool, self.prefix, shown, time.monotonic() - self.started))
        sys.stdout.flush()

    def clear(self):
        """Erases the step's line on a terminal, for a line of another's."""
        if self.live and self.started is not None:
            sys.stdout.write("\r\033[K")
            sys.stdout.flush()

    def said(self):
        """A line went out: the step's is drawn again under it, and the silence ends."""
        self.last_line = time.monotonic()
        self._draw()

    def percent(self, value):
        with self.voice.lock:
            value = max(0, min(100, int(value)))
            changed = value != self.value
            self.value = value
            if changed:
                self._draw()

    def _watch(self):
        while True:
            time.sleep(POLL_S)
            with self.voice.lock:
                if self.started is None:
                    continue
                if self.live:
                    self._draw()
                elif time.monotonic() - self.last_line >= SHOW_EVERY_S:
                    shown = "" if self.value is None else " %d%%," % self.value
                    self.voice.say("%s ...%s %.0f s" % (self.prefix, shown,
                                                         time.monotonic() - self.started))

    def echo(self, line):
        """A line of a command the step runs, passed on to the standard error as it comes:
        the command's steps, and its refusal when it refuses."""
        self.voice.line(line, sys.stderr)

    def done(self, detail=""):
        with self.voice.lock:
            took = time.monotonic() - self.started
            self.clear()
            self.started = None
            self.voice.say("[%d/%d] %s%s (%.1f s)" % (self.number, len(self.names),
                                                      self.current,
                                                      ": " + detail if detail else "", took))

    def interrupt(self):
        """Ends a live line before a refusal is written under it."""
        with self.voice.lock:
            if self.live and self.started is not None:
                sys.stdout.write("\n")
                sys.stdout.flush()
            self.started = None


PERCENT = re.compile(rb"(\d{1,3})%")


def run_command(command, steps, cwd=None, env=None, percent=False, echo=False, merge=False):
    """Runs command as the step's work: with percent, the percentages it prints (rar's) go to
    the step; with echo, each line of its standard error is passed on as it comes (the
    assembler's steps); merge takes its standard error with its output. Returns (status,
    output, errors) as text."""
    proc = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT if merge else subprocess.PIPE)
    streams = {proc.stdout: bytearray()}
    if not merge:
        streams[proc.stderr] = bytearray()
    selector = selectors.DefaultSelector()
    for stream in streams:
        selector.register(stream, selectors.EVENT_READ)
    pending = b""
    tail = b""
    open_streams = len(streams)
    while open_streams:
        for key, _ in selector.select(POLL_S):
            chunk = key.fileobj.read1(1 << 16)
            if not chunk:
                selector.unregister(key.fileobj)
                open_streams -= 1
                continue
            streams[key.fileobj] += chunk
            if percent and key.fileobj is proc.stdout:
                found = PERCENT.findall(tail + chunk)
                if found:
                    steps.percent(int(found[-1]))
                tail = chunk[-4:]
            if echo and key.fileobj is proc.stderr:
                pending += chunk
                *lines, pending = pending.split(b"\n")
                for line in lines:
                    steps.echo(line.decode("utf-8", "replace"))
    if pending and echo:
        steps.echo(pending.decode("utf-8", "replace"))
    status = proc.wait()
    texts = [bytes(data).decode("utf-8", "replace") for data in streams.values()]
    return status, texts[0], texts[1] if len(texts) > 1 else ""


def verify(assembler, options, package, steps, kept):
    """The verification step: out/assemble_package --verify with options on package; a package
    that fails it is refused with the assembler's report, saying what was kept."""
    steps.start("verified", "verifying layout, seal and signature")
    status, report, problems = run_command([assembler, "--verify", *options, package], steps)
    if status != 0:
        steps.interrupt()
        sys.stderr.write(report + problems)
        raise Refusal("the new package does not verify, so it was not written; %s" % kept)
    steps.done()


def free_bytes(folder):
    """What the folder's disk holds free for this account; None when it cannot be asked."""
    try:
        status = os.statvfs(folder)
    except OSError:
        return None
    return status.f_bavail * status.f_frsize


def same_disk(first, second):
    try:
        return os.stat(first).st_dev == os.stat(second).st_dev
    except OSError:
        return False


def check_room(folder, needed, what, advice):
    """Refuses when the output's folder's disk has less free than needed bytes, with both
    figures; what says what takes them ("the package takes")."""
    free = free_bytes(folder)
    if free is not None and free < needed:
        raise Refusal("the output's folder %s has %s free, and %s up to %s (%s); %s" % (
            folder, megabytes(free), what, megabytes(needed), os.strerror(28), advice))


def fsync_file(path):
    with open(path, "rb") as f:
        os.fsync(f.fileno())


def replace_output(new, output):
    """Puts new at output's path in one step, once it is on the disk: at any moment the path
    holds either the earlier file or the new one, whole."""
    fsync_file(new)
    os.replace(new, output)
    folder = os.open(os.path.dirname(os.path.abspath(output)), os.O_RDONLY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


def check_output_folder(output):
    """The output's folder exists and takes a new file; returns whether an output is there."""
    if os.path.isdir(output):
        raise Refusal("the output %s is a folder (%s): name the package's file, such as %s"
                      % (output, os.strerror(21), os.path.join(output, "my-patch.exe")))
    folder = os.path.dirname(os.path.abspath(output))
    try:
        os.stat(folder)
    except OSError as error:
        raise Refusal("the output's folder %s cannot be used (%s): make it first, or name "
                      "another" % (folder, os_reason(error)))
    if not os.path.isdir(folder):
        raise Refusal("the output's folder %s is not a folder (%s)" % (folder, os.strerror(20)))
    try:
        fd, probe = tempfile.mkstemp(dir=folder, prefix=".publishing-")
        os.close(fd)
        os.remove(probe)
    except OSError as error:
        raise Refusal("cannot write in the output's folder %s (%s)" % (folder, os_reason(error)))
    return os.path.isfile(output)
