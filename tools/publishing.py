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
    standard error, each behind the tool's name."""

    def __init__(self, tool):
        self.tool = tool

    def say(self, line):
        print("%s: %s" % (self.tool, line), flush=True)

    def warn(self, line):
        print("%s: warning: %s" % (self.tool, line), file=sys.stderr, flush=True)

    def refuse(self, line):
        print("%s: %s" % (self.tool, line), file=sys.stderr, flush=True)


def os_reason(error):
    return error.strerror or str(error)


def megabytes(count):
    return "%.1f MB" % (count / 1e6)


def thousands(count):
    return format(count, ",")


class Steps:
    """Numbered steps with their times. On a terminal the running step's line shows its
    percentage in place; off one, a line with the percentage (when there is one) and the time
    so far every SHOW_EVERY_S seconds."""

    def __init__(self, voice, names):
        self.voice = voice
        self.names = names
        self.number = 0
        self.live = sys.stdout.isatty()
        self.started = None
        self.value = None
        self.last_line = None
        self.current = None
        self.prefix = ""

    def start(self, name, what=""):
        self.number = self.names.index(name) + 1
        self.started = self.last_line = time.monotonic()
        self.value = None
        self.current = name
        self.prefix = "[%d/%d] %s" % (self.number, len(self.names), what or name)
        if self.live:
            self._draw()
        else:
            self.voice.say(self.prefix + " ...")

    def _draw(self):
        shown = "" if self.value is None else " %3d%%" % self.value
        sys.stdout.write("\r\033[K%s: %s ...%s" % (self.voice.tool, self.prefix, shown))
        sys.stdout.flush()

    def percent(self, value):
        value = max(0, min(100, int(value)))
        changed = value != self.value
        self.value = value
        if self.live:
            if changed:
                self._draw()
        else:
            self.beat()

    def beat(self):
        """A sign of life off a terminal, when the step has said nothing for a while."""
        now = time.monotonic()
        if self.live or self.started is None or now - self.last_line < SHOW_EVERY_S:
            return
        self.last_line = now
        shown = "" if self.value is None else " %d%%," % self.value
        self.voice.say("%s ...%s %.0f s" % (self.prefix, shown, now - self.started))

    def echo(self, line):
        """A line of a command the step runs, passed on to the standard error as it comes:
        the command's steps, and its refusal when it refuses."""
        if self.live:
            sys.stdout.write("\r\033[K")
            sys.stdout.flush()
        print(line, file=sys.stderr, flush=True)
        if self.live:
            self._draw()
        self.last_line = time.monotonic()

    def record(self, name, detail, took):
        """A step that ran before the steps were shown."""
        self.number = self.names.index(name) + 1
        self.current = name
        self.live, live = False, self.live
        self.started = time.monotonic() - took
        self.done(detail)
        self.live = live

    def done(self, detail=""):
        took = time.monotonic() - self.started
        line = "[%d/%d] %s%s (%.1f s)" % (self.number, len(self.names), self.current,
                                         ": " + detail if detail else "", took)
        if self.live:
            sys.stdout.write("\r\033[K")
        self.voice.say(line)
        self.started = None

    def interrupt(self):
        """Ends a live line before a refusal is written under it."""
        if self.live and self.started is not None:
            sys.stdout.write("\n")
            sys.stdout.flush()


PERCENT = re.compile(rb"(\d{1,3})%")


def run_command(command, steps, cwd=None, env=None, percent=False, echo=False, merge=False):
    """Runs command as the step's work: with percent, the percentages it prints (rar's) go to
    the step; with echo, each line of its standard error is passed on as it comes (the
    assembler's steps); merge takes its standard error with its output. A sign of life goes out
    every few seconds either way. Returns (status, output, errors) as text."""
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
        steps.beat()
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
