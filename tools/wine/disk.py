"""A small disk for a prefix: a tmpfs of a given size mounted on the Unix side and mapped as a
drive letter, for runs that fill a disk or find too little room on it. Mounting needs root."""
import contextlib
import errno
import os
import subprocess
import threading
import time


def can_mount():
    """True if this process may mount a tmpfs."""
    return os.geteuid() == 0


@contextlib.contextmanager
def small_disk(prefix, letter, size, mount):
    """A tmpfs of size (mount's -o size=, e.g. "192k") at the Unix folder mount, mapped as
    letter: in the prefix for as long as the block runs; unmounted whatever happens. Yields
    mount."""
    link = os.path.join(prefix.path, "dosdevices", letter.lower() + ":")
    _unmount(mount)
    os.makedirs(mount, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "tmpfs", mount],
                   check=True)
    try:
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(mount, link)
        yield mount
    finally:
        with contextlib.suppress(OSError):
            os.remove(link)
        _unmount(mount)


def _unmount(mount):
    with open("/proc/mounts") as f:
        mounted = any(line.split()[1] == mount for line in f)
    if mounted:
        subprocess.run(["umount", mount], check=True)


class Filler:
    """Another program taking a disk's room: once started, a thread of its own writes a file at
    path until the disk is full, and goes on taking whatever room is freed until it is stopped;
    remove() stops it and frees the room. filled: the bytes it holds."""

    def __init__(self, path):
        self.path = path
        self.filled = 0
        self._stop = threading.Event()
        self._full = threading.Event()
        self._thread = None

    def start(self):
        """Starts filling; returns once the disk is first full."""
        self._thread = threading.Thread(target=self._fill, daemon=True)
        self._thread.start()
        self._full.wait(60)
        return self

    def _fill(self):
        fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        try:
            block = bytes(1024 * 1024)
            while not self._stop.is_set():
                try:
                    self.filled += os.write(fd, block)
                except OSError as error:
                    if error.errno != errno.ENOSPC:
                        raise
                    if len(block) > 4096:
                        block = bytes(len(block) // 4)
                        continue
                    # Full: whatever is freed from here on is taken as soon as it is.
                    self._full.set()
                    time.sleep(0.002)
        finally:
            self._full.set()
            os.close(fd)

    def stop(self):
        self._stop.set()
        if self._thread is not None:
            self._thread.join(30)

    def remove(self):
        self.stop()
        with contextlib.suppress(OSError):
            os.remove(self.path)
