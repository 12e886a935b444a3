"""Runs the end-to-end driver (probe.exe) under Wine and Xvfb for the end-to-end tests.

Typical use:

    with Display() as display:
        prefix = Prefix("/tmp/e2e-prefix", lang="ru", display=display)
        result = run_probe(prefix, "probe.exe", ["box:Yes", "dialog", "watch"], "C:\\patch.exe")
        assert result.exit_code == 0, result

Only the Python standard library is used.
"""

import contextlib
import fcntl
import json
import os
import signal
import socket
import subprocess
import tempfile
import time

# winemenubuilder would write desktop entries into the user's home on every prefix update.
DLL_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"
LOCALES = {"en": "C.UTF-8", "ru": "ru_RU.UTF-8"}
# Wine's start-up on top of the probe's own deadline, before the Python side gives up.
HARD_TIMEOUT_MARGIN_S = 20


def _run(cmd, env, timeout_s=120, cwd=None):
    """Runs cmd with its output in files: Wine's background processes keep pipes open for
    seconds after the command itself has ended. Returns (rc, stdout, stderr)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(cmd, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err, start_new_session=True)
        try:
            rc = proc.wait(timeout_s)
        except subprocess.TimeoutExpired:
            _kill_group(proc)
            raise
        out.seek(0)
        err.seek(0)
        return (rc, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace"))


def _kill_group(proc):
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.killpg(proc.pid, signal.SIGKILL)
    with contextlib.suppress(Exception):
        proc.wait(10)


# ------------------------------------------------------------------------------------ display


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


# ------------------------------------------------------------------------------------ prefix


class Prefix:
    """A Wine prefix for test runs, created on first use and reused afterwards."""

    MARKER = ".e2e-ready"

    def __init__(self, path, lang="en", display=None):
        self.path = os.path.abspath(path)
        self.lang = lang
        self.display = display
        self._temp = None

    def env(self, lang=None):
        lang = lang or self.lang
        locale = LOCALES.get(lang, lang)
        env = dict(os.environ)
        env.update({
            "WINEPREFIX": self.path,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": DLL_OVERRIDES,
            "LANG": locale,
            "LC_ALL": locale,
        })
        env.pop("LANGUAGE", None)
        display = self.display or os.environ.get("DISPLAY")
        if display:
            env["DISPLAY"] = display
        return env

    def wine(self, *args, lang=None, timeout_s=120):
        """Runs `wine ARGS...` in this prefix; returns (rc, stdout, stderr)."""
        return _run(["wine", *args], self.env(lang), timeout_s)

    def create(self):
        """Creates the prefix if it is not there yet; safe to call from several processes."""
        if os.path.exists(os.path.join(self.path, self.MARKER)):
            return self
        os.makedirs(os.path.dirname(self.path) or "/", exist_ok=True)
        with open(self.path + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if os.path.exists(os.path.join(self.path, self.MARKER)):
                return self
            env = self.env()
            rc, out, err = _run(["wine", "wineboot", "-i"], env, 300)
            if rc != 0:
                raise RuntimeError(f"wineboot -i failed ({rc}): {err or out}")
            # Without a window manager Wine stalls 2 s after every window that closes.
            self.reg_add(r"HKCU\Software\Wine\X11 Driver", "Managed", "N", _create=False)
            self.wait_idle()
            with open(os.path.join(self.path, self.MARKER), "w") as f:
                f.write("ok\n")
        return self

    # paths

    def _drive_root(self, letter):
        link = os.path.join(self.path, "dosdevices", letter.lower() + ":")
        if os.path.exists(link):
            return os.path.realpath(link)
        if letter.lower() == "c":
            return os.path.join(self.path, "drive_c")
        if letter.lower() == "z":
            return "/"
        raise ValueError(f"drive {letter}: is not mapped in {self.path}")

    def unix_path(self, windows_path):
        """C:\\x\\y -> PREFIX/drive_c/x/y; existing components are matched without regard to
        case, as Windows would."""
        p = windows_path.replace("/", "\\")
        if len(p) < 2 or p[1] != ":":
            raise ValueError(f"not an absolute Windows path: {windows_path!r}")
        current = self._drive_root(p[0])
        for part in [c for c in p[2:].split("\\") if c]:
            candidate = os.path.join(current, part)
            if not os.path.exists(candidate) and os.path.isdir(current):
                for name in os.listdir(current):
                    if name.lower() == part.lower():
                        candidate = os.path.join(current, name)
                        break
            current = candidate
        return current

    def windows_path(self, unix_path):
        """The inverse: under drive_c gives C:\\..., anything else goes through Z:."""
        path = os.path.abspath(unix_path)
        drive_c = os.path.realpath(os.path.join(self.path, "drive_c"))
        real = os.path.realpath(path)
        if real == drive_c or real.startswith(drive_c + os.sep):
            return "C:\\" + os.path.relpath(real, drive_c).replace("/", "\\").lstrip(".")
        return "Z:" + path.replace("/", "\\")

    def temp_dir(self):
        """The Windows user's %TEMP% as a Unix path (asked of Wine once, then cached)."""
        if self._temp:
            return self._temp
        cache = os.path.join(self.path, ".e2e-temp")
        if os.path.exists(cache):
            with open(cache) as f:
                windows = f.read().strip()
        else:
            self.create()
            rc, out, err = self.wine("cmd", "/c", "echo", "%TEMP%", lang="en")
            lines = [ln.strip() for ln in out.splitlines() if ln.strip()]
            if rc != 0 or not lines or "%" in lines[-1]:
                raise RuntimeError(f"cannot read %TEMP% from Wine ({rc}): {out} {err}")
            windows = lines[-1]
            with open(cache, "w") as f:
                f.write(windows + "\n")
        self._temp = self.unix_path(windows)
        os.makedirs(self._temp, exist_ok=True)
        return self._temp

    # registry

    def reg_add(self, key, value, data, type="REG_SZ", _create=True):
        """value None sets the key's default value."""
        cmd = ["reg", "add", key, "/f"]
        cmd += ["/ve"] if value is None else ["/v", value]
        if type:
            cmd += ["/t", type]
        if data is not None:
            cmd += ["/d", str(data)]
        self._reg(cmd, _create)

    def reg_import(self, reg_file_text):
        """Imports .reg text; the header is added when missing. Written as UTF-16 so that any
        character survives, whatever the locale."""
        text = reg_file_text.lstrip("\ufeff")
        if not text.startswith(("Windows Registry Editor", "REGEDIT4")):
            text = "Windows Registry Editor Version 5.00\n\n" + text
        text = text.replace("\r\n", "\n").replace("\n", "\r\n")
        if not text.endswith("\r\n"):
            text += "\r\n"
        with tempfile.NamedTemporaryFile("wb", suffix=".reg", delete=False) as f:
            f.write(b"\xff\xfe" + text.encode("utf-16-le"))
            name = f.name
        try:
            self._reg(["reg", "import", self.windows_path(name)])
        finally:
            os.unlink(name)

    def reg_delete(self, key, value=None, missing_ok=True):
        """Deletes the key (value None) or one value of it."""
        self.create()
        cmd = ["reg", "delete", key] + ([] if value is None else ["/v", value]) + ["/f"]
        rc, out, err = self.wine(*cmd, lang="en")
        if rc == 0:
            return
        if missing_ok:
            text = self.reg_export(key)
            if text is None or (value is not None and value not in _parse_reg_values(text, key)):
                return
        raise RuntimeError(f"{' '.join(cmd)} failed ({rc}): {err or out}")

    def reg_export(self, key):
        """The key as .reg text, or None if it does not exist."""
        self.create()
        fd, name = tempfile.mkstemp(suffix=".reg")
        os.close(fd)
        try:
            rc, _, _ = self.wine("reg", "export", key, self.windows_path(name), "/y", lang="en")
            if rc != 0:
                return None
            with open(name, "rb") as f:
                raw = f.read()
        finally:
            os.unlink(name)
        if raw.startswith(b"\xff\xfe"):
            return raw[2:].decode("utf-16-le", "replace")
        return raw.decode("cp1252", "replace")

    def reg_query(self, key, value=None):
        """A value of the key (None: the default value): str for REG_SZ, int for REG_DWORD,
        bytes for the hex types; None when absent."""
        text = self.reg_export(key)
        if text is None:
            return None
        return _parse_reg_values(text, key).get(value)

    def _reg(self, cmd, create=True):
        if create:
            self.create()
        rc, out, err = self.wine(*cmd, lang="en")
        if rc != 0:
            raise RuntimeError(f"{' '.join(cmd)} failed ({rc}): {err or out}")

    # processes

    def wait_idle(self, timeout_s=120):
        """Waits until every Wine process of this prefix has ended (wineserver -w)."""
        _run(["wineserver", "-w"], self.env(), timeout_s)

    def kill(self):
        """Ends every Wine process of this prefix (wineserver -k)."""
        with contextlib.suppress(Exception):
            _run(["wineserver", "-k"], self.env(), 30)


def _parse_reg_values(text, key):
    lines = text.replace("\r\n", "\n").split("\n")
    joined, buf = [], ""
    for ln in lines:
        if ln.endswith("\\"):
            buf += ln[:-1].strip()
            continue
        joined.append(buf + ln.strip() if buf else ln)
        buf = ""
    values, inside = {}, False
    wanted = key.lower().replace("hkcu\\", "hkey_current_user\\").replace(
        "hklm\\", "hkey_local_machine\\")
    for ln in joined:
        if ln.startswith("["):
            inside = ln.strip("[]").lower() == wanted
            continue
        if not inside or "=" not in ln:
            continue
        if ln.startswith("@="):
            name, data = None, ln[2:]
        elif ln.startswith('"'):
            end = _string_end(ln, 0)
            name, data = _unescape(ln[1:end]), ln[end + 2:]
        else:
            continue
        if data.startswith('"'):
            values[name] = _unescape(data[1:_string_end(data, 0)])
        elif data.startswith("dword:"):
            values[name] = int(data[6:], 16)
        elif data.startswith("hex"):
            hexpart = data.split(":", 1)[1]
            values[name] = bytes(int(b, 16) for b in hexpart.split(",") if b.strip())
        else:
            values[name] = data
    return values


def _string_end(s, start):
    i = start + 1
    while i < len(s):
        if s[i] == "\\":
            i += 2
            continue
        if s[i] == '"':
            return i
        i += 1
    return len(s)


def _unescape(s):
    return s.replace('\\"', '"').replace("\\\\", "\\")


# ------------------------------------------------------------------------------------ runs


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


def _parse_log(path):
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
              shift_hold_ms=None):
    """Runs `wine probe.exe STEPS -- PROGRAM ARGS` (or --cmdline CMDLINE) and returns a Result.

    program, probe_exe, shot_dir and cwd may be Unix paths (given Windows form through Z: or
    C:); args and cmdline are passed verbatim. env: extra variables for the program only.
    timeout_s is the probe's own deadline; past hard_timeout_s the whole Wine side of the
    prefix is killed and the run reported as timed out."""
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
                rc = proc.wait(hard_timeout_s)
            except subprocess.TimeoutExpired:
                killed = True
                _kill_group(proc)
                prefix.kill()
                rc = proc.returncode
        duration = time.monotonic() - start
        with open(out_path, "rb") as f:
            stdout = f.read().decode("utf-8", "replace")
        with open(err_path, "rb") as f:
            stderr = f.read().decode("utf-8", "replace")
        return Result(_parse_log(log), rc, killed, duration, stdout, stderr, cmd)
