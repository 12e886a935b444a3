"""A language's Wine prefix with the game installed afresh for each run, and the loop over both
languages: what the end-to-end suites share. Each suite puts its prefixes in `prefixes`, by
language, in its setUpModule."""
import contextlib
import os
import shutil
import subprocess

from tools import paths
from tools.wine import LANGUAGES, Game, process, run_probe

# The suite's prefix of each language.
prefixes = {}


class Run:
    """One language's Wine prefix with the game installed afresh for a run; each test sets the
    uninstall entry it needs."""

    def __init__(self, lang, folder=None):
        self.lang = lang
        self.text = LANGUAGES[lang]
        self.prefix = prefixes[lang]
        self.game_setup = Game(self.prefix, lang, folder=folder)
        self.game_setup.reset(register=False)
        self.game_windows = self.game_setup.folder_windows
        self.game = self.game_setup.folder
        self.temp = self.game_setup.temp
        self.system_temp = self.game_setup.system_temp
        self.staged = self.game_setup.staged
        self.programs = self.game_setup.programs
        self.shortcut = self.game_setup.shortcut
        self.hostile_mark = self.prefix.unix_path(paths.HOSTILE_MARK)

    def install_location(self, path):
        """The uninstall entry's value; None removes the key."""
        self.game_setup.install_location(path)

    def run(self, steps, package, timeout_s=90, **kwargs):
        return run_probe(self.prefix, paths.PROBE, steps, package, lang=self.lang,
                         timeout_s=timeout_s, **kwargs)

    def fill(self, files):
        """The game's own older copies of some entries (name with backslashes -> bytes)."""
        for name, data in files.items():
            path = os.path.join(self.game, *name.split("\\"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    @contextlib.contextmanager
    def helper(self, exe, *args):
        """A Windows helper running beside the run, ended when the block ends if it has not
        ended by itself."""
        proc = self.prefix.spawn(exe, *args, lang=self.lang)
        try:
            yield proc
        finally:
            try:
                proc.wait(30)
            except subprocess.TimeoutExpired:
                process.kill_group(proc)

    def place(self, package, windows):
        """The package copied to a Windows path of the prefix (its folder made afresh)."""
        path = self.prefix.unix_path(windows)
        shutil.rmtree(os.path.dirname(path), ignore_errors=True)
        os.makedirs(os.path.dirname(path))
        shutil.copy(package, path)
        return path


def both_languages(test):
    """Runs the test once per language, as subtests, each with a Run of its own (of the test
    class's run_class, where it names one)."""
    def each(self):
        for lang in LANGUAGES:
            with self.subTest(lang=lang):
                test(self, getattr(self, "run_class", Run)(lang))
    each.__name__ = test.__name__
    return each
