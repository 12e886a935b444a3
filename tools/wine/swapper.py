"""Another user on the Linux side of a Wine prefix, swapping a folder for a link while a run
goes on: inotify sees a folder the moment it is made (within a millisecond), and a Unix rename
ignores the share modes Windows code holds the folder with.

    with Swapper(game, "Modules", victim, aside, Swapper.AT_MAKING) as swapper:
        run the package
    swapper.swaps   # how many times the folder was swapped

The real folder goes to aside (a folder on the same file system, outside the prefix's drive, so
what the run wrote into it is not counted as written elsewhere), and the link points at victim.
"""
import ctypes
import ctypes.util
import os
import select
import shutil
import struct
import threading
import time

_IN_CLOSE_WRITE = 0x00000008
_IN_CREATE = 0x00000100
_IN_MOVED_TO = 0x00000080
_IN_ISDIR = 0x40000000
_EVENT = struct.Struct("iIII")

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)


class _Watch:
    """An inotify descriptor: watched paths and the events read from it."""

    def __init__(self):
        self.fd = _libc.inotify_init()
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init")
        self.paths = {}

    def add(self, path, mask):
        wd = _libc.inotify_add_watch(self.fd, os.fsencode(path), mask)
        if wd >= 0:
            self.paths[wd] = path
        return wd >= 0

    def events(self, timeout_s):
        """(watched path, mask, name) of each event within timeout_s."""
        ready, _, _ = select.select([self.fd], [], [], timeout_s)
        if not ready:
            return []
        data = os.read(self.fd, 65536)
        found = []
        at = 0
        while at + _EVENT.size <= len(data):
            wd, mask, _, length = _EVENT.unpack_from(data, at)
            name = data[at + _EVENT.size:at + _EVENT.size + length].rstrip(b"\0")
            found.append((self.paths.get(wd), mask, os.fsdecode(name)))
            at += _EVENT.size + length
        return found

    def close(self):
        os.close(self.fd)


class Swapper(threading.Thread):
    """Swaps parent/name for a link to victim: the moment the run makes it (AT_MAKING), once
    the run has closed its first file in it (AFTER_FIRST_FILE), or back and forth between
    itself and the link from its first file to the end (FLIPPING); at once, for a folder that
    is there (NOW, as soon as the swapper starts)."""

    AT_MAKING = "at its making"
    AFTER_FIRST_FILE = "after its first file"
    FLIPPING = "flipping"
    NOW = "now"

    def __init__(self, parent, name, victim, aside, when, trigger=None):
        """trigger: the folder whose first closed file sets off AFTER_FIRST_FILE and FLIPPING
        (the swapped folder itself unless given: a folder above the game folder is swapped
        on the first file closed in the game folder)."""
        super().__init__(daemon=True)
        self.parent, self.name, self.victim, self.aside, self.when = \
            parent, name, victim, aside, when
        self.folder = os.path.join(parent, name)
        self.trigger = trigger or self.folder
        self.swaps = 0
        self.first_swap_us = None
        self.errors = []
        self._ended = threading.Event()

    def __enter__(self):
        os.makedirs(os.path.dirname(self.aside), exist_ok=True)
        shutil.rmtree(self.aside, ignore_errors=True)
        self.watch = _Watch()
        self.watch.add(self.parent, _IN_CREATE | _IN_MOVED_TO)
        if self.when == self.NOW:
            self._swap()
        else:
            self.start()
        return self

    def __exit__(self, *exc):
        self._ended.set()
        if self.is_alive():
            self.join(30)
        self.watch.close()

    def undo(self):
        """The folder back in its place, the link gone, after the run."""
        if os.path.islink(self.folder):
            os.unlink(self.folder)
        if os.path.isdir(self.aside) and not os.path.exists(self.folder):
            os.rename(self.aside, self.folder)
        shutil.rmtree(self.aside, ignore_errors=True)

    def _swap(self):
        try:
            os.rename(self.folder, self.aside)
            os.symlink(self.victim, self.folder)
            if not self.swaps:
                # On the clock of the run's log (UTC), to the start of its millisecond.
                self.first_swap_us = time.time_ns() // 1000000 * 1000
            self.swaps += 1
            return True
        except OSError as error:
            self.errors.append(str(error))
            return False

    def _unswap(self):
        try:
            os.unlink(self.folder)
            os.rename(self.aside, self.folder)
            return True
        except OSError as error:
            self.errors.append(str(error))
            return False

    def _first_file(self):
        """What to do once a file in the folder is closed."""
        if self.when == self.AFTER_FIRST_FILE:
            self._swap()
        elif self.when == self.FLIPPING:
            self._flip()

    def run(self):
        # A folder that is there already is watched at once; one the run makes, from its
        # making (a file closed in it before the watch was set counts as soon as it is).
        watching = os.path.isdir(self.trigger) and self.watch.add(self.trigger, _IN_CLOSE_WRITE)
        while not self._ended.is_set():
            for path, mask, name in self.watch.events(0.05):
                if path == self.parent and name == self.name and mask & _IN_ISDIR and \
                        not watching:
                    if self.when == self.AT_MAKING:
                        self._swap()
                        return
                    watching = self.watch.add(self.trigger, _IN_CLOSE_WRITE)
                    if watching and any(os.path.isfile(os.path.join(self.trigger, n))
                                        for n in os.listdir(self.trigger)):
                        self._first_file()
                        return
                elif path == self.trigger and mask & _IN_CLOSE_WRITE:
                    self._first_file()
                    return

    def _flip(self):
        """Back and forth until stopped (or the folder is gone), the link up half of the
        time; left as the folder."""
        while not self._ended.is_set() and self._swap():
            time.sleep(0.0005)
            if not self._unswap():
                return
            time.sleep(0.0005)
