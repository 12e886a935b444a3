"""A Wine prefix for runs: made once (wineboot, no window manager stall), reused after, with
the environment of a language's locale and the paths between Windows and Unix forms."""
import contextlib
import fcntl
import os
import subprocess

from . import process
from .registry import Registry

# winemenubuilder would write desktop entries into the user's home on every prefix update.
DLL_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"
LOCALES = {"en": "C.UTF-8", "ru": "ru_RU.UTF-8"}


class Prefix(Registry):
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
        return process.run(["wine", *args], self.env(lang), timeout_s)

    def spawn(self, *args, lang=None):
        """Starts `wine ARGS...` in this prefix in the background (a helper racing a run);
        gives the Popen, its output thrown away. End it with process.kill_group."""
        return subprocess.Popen(["wine", *args], env=self.env(lang), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)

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
            rc, out, err = process.run(["wine", "wineboot", "-i"], env, 300)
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

    # processes

    def wait_idle(self, timeout_s=120):
        """Waits until every Wine process of this prefix has ended (wineserver -w)."""
        process.run(["wineserver", "-w"], self.env(), timeout_s)

    def kill(self):
        """Ends every Wine process of this prefix (wineserver -k)."""
        with contextlib.suppress(Exception):
            process.run(["wineserver", "-k"], self.env(), 30)
