"""Host processes for Wine: output through files, a whole process group killed on a deadline."""
import contextlib
import os
import signal
import subprocess
import tempfile


def run(cmd, env, timeout_s=120, cwd=None):
    """Runs cmd with its output in files: Wine's background processes keep pipes open for
    seconds after the command itself has ended. Returns (rc, stdout, stderr)."""
    rc, out, err = run_bytes(cmd, env, timeout_s, cwd)
    return rc, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def run_bytes(cmd, env, timeout_s=120, cwd=None):
    """The same, with the output as the bytes written."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(cmd, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err, start_new_session=True)
        try:
            rc = proc.wait(timeout_s)
        except subprocess.TimeoutExpired:
            kill_group(proc)
            raise
        out.seek(0)
        err.seek(0)
        return rc, out.read(), err.read()


def kill_group(proc):
    """Ends proc and everything it started in its session."""
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.killpg(proc.pid, signal.SIGKILL)
    with contextlib.suppress(Exception):
        proc.wait(10)


def prefix_pids(prefix_path):
    """Unix ids of every Wine process of this prefix (its programs and services, the loader
    and the server), never the caller's own."""
    found = []
    for pid, argv in prefix_processes(prefix_path):
        image = argv[0].decode("utf-8", "replace").replace("\\", "/").rsplit("/", 1)[-1].lower()
        if pid != os.getpid() and (image.endswith(".exe") or image.startswith("wine")):
            found.append(pid)
    return found


def prefix_processes(prefix_path):
    """(Unix id, argv) of every process of this prefix (its Wine server, its programs and
    Wine's own), known by the WINEPREFIX each was started with."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().split(b"\0")
            with open("/proc/%s/environ" % entry, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if ("WINEPREFIX=" + prefix_path).encode() in env and argv and argv[0]:
            found.append((int(entry), argv))
    return found


def wine_pids(prefix_path, image_name):
    """Unix ids of the Wine processes of this prefix running a Windows image of that file name
    (any case): for killing one program of a prefix and nothing else."""
    want = image_name.lower()
    return [pid for pid, argv in prefix_processes(prefix_path)
            if argv[0].decode("utf-8", "replace").replace("\\", "/").rsplit("/", 1)[-1].lower()
            == want]


def pin(pid, cpus):
    """Every thread of the process held to these processors (one that has gone is left)."""
    with contextlib.suppress(OSError):
        for tid in os.listdir("/proc/%d/task" % pid):
            with contextlib.suppress(OSError):
                os.sched_setaffinity(int(tid), cpus)
