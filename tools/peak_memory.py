"""The peak resident memory of one command, as its own process holds it.

    status, peak_kb, errors = run_with_peak([assembler, ...])

VmHWM of the process, polled from /proc until it ends. Not the child's ru_maxrss: Linux counts
into that the memory of the parent it was forked from, so a test or benchmark that has read
a large file would see its own size.
"""
import subprocess
import time

POLL_S = 0.02


def high_water_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def run_with_peak(command, **options):
    """Runs command to its end; (exit status, peak resident KiB, its standard error as text).
    Popen returns once the command's image runs, so every figure read is its own."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, **options)
    peak = 0
    with process.stderr:
        while process.poll() is None:
            peak = max(peak, high_water_kb(process.pid) or 0)
            time.sleep(POLL_S)
        errors = process.stderr.read().decode("utf-8", "replace")
    return process.returncode, peak, errors
