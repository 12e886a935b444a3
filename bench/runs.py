"""The benchmark's builds and its runs under Wine: the benchmark's build of the program joined
into packages, the bare loop, the message-box floor, each with its peak memory polled."""
import collections
import os
import shutil
import subprocess
import tempfile
import time

from tools import paths
from tools.wine import process

from .trees import WORK

WIN32 = paths.WIN32
BARE = os.path.join(WIN32, "bare_extract.exe")
MESSAGE_BOX_ONLY = os.path.join(WIN32, "message_box_only.exe")
PROGRAM_BENCH = os.path.join(WORK, "program_bench.exe")
LANG = "ru"
RUN_TIMEOUT_S = 600
PHASES_ENV = "TARVENS_BENCH_PHASES"
# FILETIME counts 100 ns from 1601; the Unix epoch is this many seconds later.
FILETIME_UNIX_OFFSET_S = 11644473600
QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def build(skip):
    if not skip:
        subprocess.run([os.path.join(paths.ROOT, "scripts", "build")], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    targets = ["cmake", "--build", WIN32, "--target", "bare_extract", "message_box_only",
               "program_bench", "write_aside"]
    if subprocess.run(targets, **QUIET).returncode != 0:
        # A build tree configured before bench/windows.cmake existed does not know the targets.
        subprocess.run(["cmake", "-S", paths.ROOT, "-B", WIN32], check=True, **QUIET)
        subprocess.run(targets, check=True, **QUIET)


class Assembler:
    """The package assembler: out/assemble_package unless told otherwise. It pads the program
    and seals every package; an assembler whose layout has no seal_offset does not seal."""

    def __init__(self, path):
        self.path = os.path.abspath(path)
        text = subprocess.run([self.path, "--layout"], check=True, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True).stdout
        self.layout = dict(line.split("=", 1) for line in text.split())
        self.seals = "seal_offset" in self.layout

    def pad(self, linked, padded):
        subprocess.run([self.path, "--pad-program", linked, padded], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    def join(self, program, library, archive, output):
        subprocess.run([self.path, program, library, archive, output], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        return output

    def front(self, library_bytes):
        """Bytes in front of the archive with a library of that size: the program region and
        the library's region, rounded up to the region alignment."""
        align = int(self.layout["region_alignment"])
        return int(self.layout["program_image_size"]) + \
            (library_bytes + align - 1) // align * align


def bench_package(assembler, archive, name):
    return assembler.join(PROGRAM_BENCH, paths.LIBRARY, archive,
                          os.path.join(WORK, name + "-bench.exe"))


class PeakMemory:
    """VmHWM of the Unix process behind a Windows program: Wine gives it the program's
    Windows path as argv[0]. Polled until the process is gone; the last figure is the peak."""

    def __init__(self, exe_name):
        self.name = exe_name.lower()
        self.pid = None
        self.kb = None

    def poll(self):
        if self.pid is None:
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        argv0 = f.read().split(b"\0")[0].decode("utf-8", "replace")
                except OSError:
                    continue
                if argv0.replace("/", "\\").rsplit("\\", 1)[-1].lower() == self.name:
                    self.pid = pid
                    break
        if self.pid is not None:
            try:
                with open(f"/proc/{self.pid}/status") as f:
                    for line in f:
                        if line.startswith("VmHWM:"):
                            self.kb = int(line.split()[1])
            except OSError:
                pass


# rc: exit status; started: the host clock at `wine`'s start (seconds since 1970); wall: wine's
# start to its exit, in seconds; kb: the program's peak memory.
Run = collections.namedtuple("Run", "rc started wall kb")


def wine_run(prefix, argv, extra_env=None, log=None, wrap=()):
    """Runs `wine ARGV...` to its end (behind the command wrap, when given: a tracer),
    polling the program's peak memory every 50 ms; Wine's own output goes to the file log
    (when given) or nowhere."""
    env = prefix.env(LANG)
    env.update(extra_env or {})
    mem = PeakMemory(os.path.basename(argv[0]))
    with (open(log, "wb") if log else tempfile.TemporaryFile()) as sink:
        started = time.time()
        t = time.monotonic()
        proc = subprocess.Popen([*wrap, "wine", *argv], env=env, stdin=subprocess.DEVNULL,
                                stdout=sink, stderr=sink, start_new_session=True)
        deadline = time.monotonic() + RUN_TIMEOUT_S
        while proc.poll() is None:
            mem.poll()
            if time.monotonic() > deadline:
                process.kill_group(proc)
                raise RuntimeError(f"{argv[0]} did not end within {RUN_TIMEOUT_S} s")
            time.sleep(0.05)
        wall = time.monotonic() - t
    return Run(proc.returncode, started, wall, mem.kb)


# The boxes' own stamps (shown, answered, its window gone), named by the box: the question
# first, then the completion box.
BOX_STAMPS = {"box_shown": "shown", "box_answered": "clicked", "box_gone": "gone"}


def read_phases(path, started):
    """The stamp file as {name: seconds after process_created}, in the order the stamps were
    taken; the two boxes' stamps are told apart (question_shown, question_clicked,
    question_gone, then completion_...), and wine_started is the host's start of `wine`."""
    stamps = {}
    with open(path) as f:
        for line in f:
            name, value = line.split()
            if name in BOX_STAMPS:
                what = BOX_STAMPS[name]
                name = ("question_" if "question_" + what not in stamps else "completion_") + what
            stamps[name] = int(value) / 1e7 - FILETIME_UNIX_OFFSET_S
    created = stamps["process_created"]
    phases = {k: v - created for k, v in stamps.items()}
    phases["wine_started"] = started - created
    return phases


def fill(folder, tree):
    """Copies the tree's files into folder, as an earlier install would have left them."""
    shutil.copytree(tree, folder, dirs_exist_ok=True)


def package_run(prefix, game, package, work, over=None, extra_env=None, log=None, wrap=()):
    """The package answering itself into a fresh game folder (holding the tree `over` first,
    when given): its phases and the Run."""
    game.reset()
    if over:
        fill(game.folder, over)
    stamps = os.path.join(work, "phases.txt")
    if os.path.exists(stamps):
        os.remove(stamps)
    env = {PHASES_ENV: prefix.windows_path(stamps)}
    env.update(extra_env or {})
    run = wine_run(prefix, [package], env, log, wrap)
    if run.rc != 0 or not os.path.exists(stamps):
        raise RuntimeError(f"package run of {package} ended {run.rc} without its stamps")
    phases = read_phases(stamps, run.started)
    if "completion_answered" not in phases:
        raise RuntimeError(f"package run of {package} did not reach the completion box: "
                           f"{sorted(phases)}")
    return phases, run


def box_only_run(prefix, work):
    stamps = os.path.join(work, "box-phases.txt")
    if os.path.exists(stamps):
        os.remove(stamps)
    run = wine_run(prefix, [MESSAGE_BOX_ONLY], {PHASES_ENV: prefix.windows_path(stamps)})
    if run.rc != 0 or not os.path.exists(stamps):
        raise RuntimeError(f"message_box_only.exe ended {run.rc} without its stamps")
    return read_phases(stamps, run.started), run


def bare_run(prefix, library, archive, work, test=False, over=None):
    """The bare loop over archive with library, into a fresh folder of the prefix (holding
    the tree `over` first, when given; none written in test mode): its result fields, times in
    seconds, and its peak memory."""
    dest = prefix.unix_path("C:\\bench\\dest")
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    if over:
        fill(dest, over)
    result = os.path.join(work, "bare.txt")
    if os.path.exists(result):
        os.remove(result)
    argv = [BARE] + (["--test"] if test else []) + [
        prefix.windows_path(library), prefix.windows_path(archive), "C:\\bench\\dest",
        prefix.windows_path(result)]
    run = wine_run(prefix, argv)
    with open(result) as f:
        fields = dict(kv.split("=", 1) for kv in f.read().split())
    if run.rc != 0 or fields.get("status") != "end":
        raise RuntimeError(f"bare run failed ({run.rc}): {fields}")
    for k in ("load_ms", "extract_ms", "user_ms", "kernel_ms"):
        fields[k[:-3]] = float(fields[k]) / 1000
    fields["entries"] = int(fields["entries"])
    fields["kb"] = run.kb
    fields["wall"] = run.wall
    return fields


def library_copy(prefix, library, name):
    """A copy of a library inside the prefix's C: drive, as the package's staged one is."""
    copy = prefix.unix_path("C:\\bench")
    os.makedirs(copy, exist_ok=True)
    copy = os.path.join(copy, name + ".dll")
    shutil.copy(library, copy)
    return copy
