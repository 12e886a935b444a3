"""An X display for Wine's windows: an Xvfb of our own, or a usable one already there."""
import os
import socket
import subprocess
import time


def _socket_accepts(number):
    path = f"/tmp/.X11-unix/X{number}"
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(1)
        try:
            s.connect(path)
            return True
        except OSError:
            return False


def display_usable(display):
    """True if an X server answers on display (":N" or ":N.S")."""
    if not display:
        return False
    try:
        rc = subprocess.run(["xdpyinfo", "-display", display], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            timeout=10).returncode
        return rc == 0
    except FileNotFoundError:
        number = display.lstrip(":").split(".")[0]
        return number.isdigit() and _socket_accepts(int(number))
    except subprocess.TimeoutExpired:
        return False


class Display:
    """Context manager giving a DISPLAY string backed by an Xvfb of our own, stopped at the end.

    With reuse=True an already usable $DISPLAY is taken instead and left alone."""

    def __init__(self, reuse=False, screen="1024x768x24", first=90, tries=100, timeout_s=20):
        self.reuse = reuse
        self.screen = screen
        self.first = first
        self.tries = tries
        self.timeout_s = timeout_s
        self.proc = None
        self.display = None

    def __enter__(self):
        current = os.environ.get("DISPLAY")
        if self.reuse and display_usable(current):
            self.display = current
            return current
        for number in range(self.first, self.first + self.tries):
            if (os.path.exists(f"/tmp/.X11-unix/X{number}")
                    or os.path.exists(f"/tmp/.X{number}-lock")):
                continue
            proc = subprocess.Popen(
                ["Xvfb", f":{number}", "-screen", "0", self.screen, "-nolisten", "tcp"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True)
            if self._ready(number, proc):
                self.proc = proc
                self.display = f":{number}"
                return self.display
            # Another Xvfb took the number between our check and its start.
            self._stop(proc)
        raise RuntimeError("no free X display number for Xvfb")

    def _ready(self, number, proc):
        deadline = time.monotonic() + self.timeout_s
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                return False
            if self._owns_lock(number, proc) and _socket_accepts(number):
                return True
            time.sleep(0.05)
        return False

    @staticmethod
    def _owns_lock(number, proc):
        try:
            with open(f"/tmp/.X{number}-lock") as f:
                return int(f.read().strip() or 0) == proc.pid
        except (OSError, ValueError):
            return False

    @staticmethod
    def _stop(proc):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(5)

    def __exit__(self, *exc):
        if self.proc:
            self._stop(self.proc)
            self.proc = None
        return False
