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
