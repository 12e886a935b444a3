"""A busy small machine for a run: a prefix's Wine processes held to one or two processors, and
a hog spinning on each of them beside the run.

    with busy.Cores(prefix, 1) as cores:
        result = run_probe(prefix, PROBE, steps, package, cpus=cores.cpus)

The processors are the first of those this process may use, so the same test run under
`taskset -c 0,1` stays inside them. Only the hogs started here are ended here, and only the
prefix's own processes are pinned; they are let go to all of this process's processors after.
"""
import contextlib
import os
import subprocess
import sys

from . import process

# A hog: a process that never waits, at the same priority as the run.
_SPIN = "while True: pass"


class Cores:
    def __init__(self, prefix, count):
        allowed = sorted(os.sched_getaffinity(0))
        self.prefix = prefix
        self.cpus = set(allowed[:count])
        self.everywhere = set(allowed)
        self.hogs = []

    def __enter__(self):
        # The Wine server already running for the prefix, and Wine's own programs in it; those
        # started later by run_probe(cpus=...) inherit the processors from the probe.
        for pid, _ in process.prefix_processes(self.prefix.path):
            process.pin(pid, self.cpus)
        for cpu in sorted(self.cpus):
            hog = subprocess.Popen([sys.executable, "-c", _SPIN], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True,
                                   preexec_fn=lambda cpu=cpu: os.sched_setaffinity(0, {cpu}))
            self.hogs.append(hog)
        return self

    def __exit__(self, *exc):
        for hog in self.hogs:
            process.kill_group(hog)
        for pid, _ in process.prefix_processes(self.prefix.path):
            with contextlib.suppress(OSError):
                process.pin(pid, self.everywhere)
        return False
