"""Runs the end-to-end driver, probe.exe, under Wine and reads what it saw.

Typical use:

    with Display() as display:
        prefix = Prefix("/tmp/e2e-prefix", lang="ru", display=display)
        result = run_probe(prefix, PROBE, ["box:Yes", "dialog", "watch"], "C:\\patch.exe")
        assert result.exit_code == 0, result
"""
import json
import os
import subprocess
import tempfile
import time

from . import process

# Wine's start-up on top of the probe's own deadline, before the Python side gives up.
HARD_TIMEOUT_MARGIN_S = 20


class Result:
    """What one probe run saw. events: the parsed log lines, in order."""

    def __init__(self, events, probe_rc, killed, duration_s, stdout, stderr, cmd):
        self.events = events
        self.probe_rc = probe_rc
        self.killed = killed
        self.duration_s = duration_s
        self.stdout = stdout
        self.stderr = stderr
        self.cmd = cmd
        exits = self.of("exit")
        self.exit_code = exits[-1]["code"] if exits else None
        self.timed_out = killed or probe_rc == 2 or bool(self.of("timeout"))

    def of(self, event):
        return [e for e in self.events if e.get("event") == event]

    def first(self, event):
        found = self.of(event)
        return found[0] if found else None

    def boxes(self, unexpected=None):
        """Message boxes in order; unexpected=False/True keeps only answered/dismissed ones."""
        return [e for e in self.of("box")
                if unexpected is None or bool(e.get("unexpected")) == unexpected]

    def texts(self):
        return [e.get("text") for e in self.boxes()]

    def unexpected(self):
        return [e for e in self.events if e.get("unexpected")]

    def errors(self):
        return self.of("error")

    def progress(self):
        return [e["pos"] for e in self.of("progress")]

    def press_times_us(self):
        """When each press of Cancel, Esc or the close box was made, on the clock of the
        program's own log (run_log)."""
        return [t for e in self.of("cancel") for t in e.get("utc_us", [])]

    @property
    def started(self):
        start = self.first("start")
        return bool(start) and "pid" in start

    def __repr__(self):
        lines = [f"probe rc={self.probe_rc} exit={self.exit_code} timed_out={self.timed_out} "
                 f"{self.duration_s:.1f}s"]
        lines += [json.dumps(e, ensure_ascii=False) for e in self.events]
        if self.stderr.strip():
            lines.append("stderr: " + self.stderr.strip()[-2000:])
        return "\n".join(lines)


def parse_log(path):
    """The probe's log as events; a line cut by a killed run is left out."""
    events = []
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError:
        return events
    for line in raw.decode("utf-8", "replace").splitlines():
        line = line.strip()
        if not line:
            continue
        try:
            events.append(json.loads(line))
        except ValueError:
            # A run killed mid-write leaves half a line.
            pass
    return events


def run_probe(prefix, probe_exe, steps, program=None, args=(), cmdline=None, lang="en",
              timeout_s=60, env=None, shot_dir=None, cwd=None, hard_timeout_s=None,
              shift_hold_ms=None, during=None, swap=None):
    """Runs `wine probe.exe STEPS -- PROGRAM ARGS` (or --cmdline CMDLINE) and returns a Result.

    program, probe_exe, shot_dir and cwd may be Unix paths (given Windows form through Z: or
    C:); args and cmdline are passed verbatim. env: extra variables for the program only.
    timeout_s is the probe's own deadline; past hard_timeout_s the whole Wine side of the
    prefix is killed and the run reported as timed out. during(events) is called about every
    10 ms while the probe runs, with the events logged so far, to act on the run from outside
    (a kill at a chosen moment); it returns True once it needs no more calls. swap=(AWAY,
    OTHER): once the program is started, before its first instruction, it is renamed to AWAY
    and a copy of OTHER put at its path."""
    prefix.create()
    if cmdline is None and program is None:
        raise ValueError("program or cmdline is needed")
    if hard_timeout_s is None:
        hard_timeout_s = timeout_s + HARD_TIMEOUT_MARGIN_S

    def win(p):
        return prefix.windows_path(p) if p.startswith("/") else p

    with tempfile.TemporaryDirectory(prefix="e2e-probe-") as work:
        log = os.path.join(work, "events.jsonl")
        cmd = ["wine", probe_exe, "--log", prefix.windows_path(log),
               "--timeout-ms", str(int(timeout_s * 1000))]
        for name, value in (env or {}).items():
            cmd += ["--env", f"{name}={value}"]
        if shot_dir:
            os.makedirs(shot_dir, exist_ok=True)
            cmd += ["--shot-dir", win(shot_dir)]
        if cwd:
            cmd += ["--cwd", win(cwd)]
        if shift_hold_ms is not None:
            cmd += ["--shift-hold-ms", str(int(shift_hold_ms))]
        if swap is not None:
            cmd += ["--swap", win(program), win(swap[0]), win(swap[1])]
        cmd += list(steps)
        if cmdline is not None:
            cmd += ["--cmdline", cmdline]
        else:
            cmd += ["--", win(program), *args]
        out_path, err_path = os.path.join(work, "stdout"), os.path.join(work, "stderr")
        killed = False
        start = time.monotonic()
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            proc = subprocess.Popen(cmd, env=prefix.env(lang), stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, start_new_session=True)
            try:
                if during is not None:
                    _call_while_running(proc, log, during, start + hard_timeout_s)
                rc = proc.wait(max(0.0, start + hard_timeout_s - time.monotonic()))
            except subprocess.TimeoutExpired:
                killed = True
                process.kill_group(proc)
                prefix.kill()
                rc = proc.returncode
        duration = time.monotonic() - start
        with open(out_path, "rb") as f:
            stdout = f.read().decode("utf-8", "replace")
        with open(err_path, "rb") as f:
            stderr = f.read().decode("utf-8", "replace")
        return Result(parse_log(log), rc, killed, duration, stdout, stderr, cmd)


def _call_while_running(proc, log, during, deadline):
    while proc.poll() is None and time.monotonic() < deadline:
        if during(parse_log(log)):
            return
        time.sleep(0.01)
