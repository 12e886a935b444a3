"""Runs a package unattended, as a deployment script or a publisher's QA does: `PACKAGE /S`
(and any other switches) under Wine with no display at all, since the run makes no window; its
end told by the exit status, the standard error stream (the usage, for a line it cannot read)
and its log in %TEMP%.

    result = run_unattended(prefix, package, ["/S", "/D=C:\\Games\\Тарвены"], lang="ru")
    result.exit_code, result.end, result.causes, result.stderr

The switches go as arguments, each quoted by Wine as Windows quotes one with blanks
("/D=C:\\My Games\\..."); line= gives the rest of the command line as it stands instead (the
unquoted /D= with blanks that NSIS's users write), through `cmd /c`."""
import time

from tools import tables
from . import process
from .game import clear_run_logs, log_causes, log_end, read_run_log
from .texts import LANGUAGES


def meaning(status):
    """What an unattended run's exit status says, in the log's words of the ends that give it
    ("declined or cancelled"); None for a status no end gives."""
    words = [row["log"] for row in tables.ends() if row["unattended exit status"] == str(status)]
    return " or ".join(words) or None


class UnattendedResult:
    def __init__(self, exit_code, stderr, log, duration_s, cmd):
        self.exit_code = exit_code
        self.stderr = stderr
        # The run's log as its lines; None when it made none.
        self.log = log
        self.duration_s = duration_s
        self.cmd = cmd

    @property
    def meaning(self):
        return meaning(self.exit_code)

    @property
    def end(self):
        """The end the log names ("archive damaged")."""
        return log_end(self.log)

    @property
    def causes(self):
        return log_causes(self.log)

    def __repr__(self):
        return "\n".join([f"exit={self.exit_code} ({self.meaning}) {self.duration_s:.1f}s "
                          f"{self.cmd}", "stderr: " + self.stderr.strip()]
                         + (self.log or ["(no log)"]))


def unattended_env(prefix, lang):
    """The prefix's environment for the language, without a display."""
    env = prefix.env(lang)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def run_unattended(prefix, package, switches=("/S",), lang="en", line=None, timeout_s=120,
                   cwd=None):
    """Runs the package (a Unix or Windows path) with these switches and no display; gives an
    UnattendedResult. The standard error stream is read in the language's OEM code page, as a
    console shows it. The temporary folder's logs are cleared first, so the log read is this
    run's."""
    prefix.create()
    temp = prefix.temp_dir()
    clear_run_logs(temp)
    program = prefix.windows_path(package) if package.startswith("/") else package
    if line is None:
        cmd = ["wine", program, *switches]
    else:
        cmd = ["wine", "cmd", "/c", program + " " + line]
    started = time.monotonic()
    rc, _, err = process.run_bytes(cmd, unattended_env(prefix, lang), timeout_s, cwd=cwd)
    duration = time.monotonic() - started
    return UnattendedResult(rc, err.decode(LANGUAGES[lang]["oem_codec"], "replace"),
                            read_run_log(temp), duration, cmd)
