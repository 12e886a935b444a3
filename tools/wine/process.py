"""Host processes for Wine: output through files, a whole process group killed on a deadline."""
import contextlib
import os
import signal
import subprocess
import tempfile


def run(cmd, env, timeout_s=120, cwd=None):
    """Runs cmd with its output in files: Wine's background processes keep pipes open for
    seconds after the command itself has ended. Returns (rc, stdout, stderr)."""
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
        return (rc, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace"))


def kill_group(proc):
    """Ends proc and everything it started in its session."""
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.killpg(proc.pid, signal.SIGKILL)
    with contextlib.suppress(Exception):
        proc.wait(10)


def wine_pids(prefix_path, image_name):
    """Unix ids of the Wine processes of this prefix running a Windows image of that file name
    (any case): for killing one program of a prefix and nothing else."""
    want = image_name.lower()
    return [pid for pid, image in _prefix_processes(prefix_path) if image.lower() == want]


def prefix_pids(prefix_path):
    """Unix ids of every Wine process of this prefix (its programs and services, the loader
    and the server), never the caller's own."""
    return [pid for pid, image in _prefix_processes(prefix_path)
            if pid != os.getpid() and (image.lower().endswith(".exe")
                                       or image.lower().startswith("wine"))]


def _prefix_processes(prefix_path):
    """(pid, image file name) of the processes whose environment names this prefix."""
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
        if ("WINEPREFIX=" + prefix_path).encode() not in env or not argv or not argv[0]:
            continue
        image = argv[0].decode("utf-8", "replace").replace("\\", "/").rsplit("/", 1)[-1]
        found.append((int(entry), image))
    return found
