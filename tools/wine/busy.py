"""A busy small machine for a run: a prefix's Wine processes held to one or two processors, and
a hog spinning on each of them beside the run.

    with busy.Cores(prefix, 1):
        result = run_probe(prefix, PROBE, steps, package)

The processors are the first of those this process may use, so the same test run under
`taskset -c 0,1` stays inside them. Every process of the prefix is held there while the block
runs (its Wine server, Wine's own programs, the program under test from its first moments),
but the probe: it stands for the player, whose hands do not wait for the machine. Only the
hogs started here are ended here, and the prefix's processes are let go to all of this
process's processors after.
"""
import contextlib
import os
import subprocess
import sys
import threading

from . import process

# A hog: a process that never waits, at the same priority as the run.
_SPIN = "while True: pass"
# The player's side of a run, left free.
_FREE = ("probe.exe",)
# How often new processes of the prefix are looked for and held.
_LOOK_S = 0.02


class Cores:
    def __init__(self, prefix, count):
        allowed = sorted(os.sched_getaffinity(0))
        self.prefix = prefix
        self.cpus = set(allowed[:count])
        self.everywhere = set(allowed)
        self.hogs = []
        self._stop = threading.Event()
        self._holder = threading.Thread(target=self._hold, daemon=True)

    def _machine(self):
        for pid, argv in process.prefix_processes(self.prefix.path):
            image = argv[0].decode("utf-8", "replace").replace("\\", "/").rsplit("/", 1)[-1]
            if image.lower() not in _FREE:
                yield pid

    def _hold(self):
        while not self._stop.is_set():
            for pid in self._machine():
                process.pin(pid, self.cpus)
            self._stop.wait(_LOOK_S)

    def __enter__(self):
        for pid in self._machine():
            process.pin(pid, self.cpus)
        self._holder.start()
        for cpu in sorted(self.cpus):
            hog = subprocess.Popen([sys.executable, "-c", _SPIN], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True,
                                   preexec_fn=lambda cpu=cpu: os.sched_setaffinity(0, {cpu}))
            self.hogs.append(hog)
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._holder.join()
        for hog in self.hogs:
            process.kill_group(hog)
        for pid, _ in process.prefix_processes(self.prefix.path):
            with contextlib.suppress(OSError):
                process.pin(pid, self.everywhere)
        return False
