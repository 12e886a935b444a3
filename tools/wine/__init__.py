"""Runs Windows programs under Wine and Xvfb and drives them as a player would.

    from tools import paths
    from tools.wine import Display, Prefix, Game, run_probe

    with Display() as display:
        prefix = Prefix(paths.BUILD + "/my-prefix", lang="ru", display=display).create()
        game = Game(prefix, "ru")
        game.reset()
        result = run_probe(prefix, paths.PROBE, ["box:Yes", "box:OK"], paths.DEMO_PACKAGE,
                           lang="ru")

Modules: display (Xvfb), prefix (a Wine prefix), registry (reg add/import/export), probe
(probe.exe runs and their logs), game (the installed game), texts (what each language shows),
process (host processes with output in files), swapper (another user swapping a folder for a
link from the Linux side while a run goes on), run_log (the program's own log of a run and what
it says of a press of Cancel), busy (a prefix held to one or two processors beside a hog),
unattended (a package run with /S and no display), power (a power cut: the whole prefix killed,
its registry saved first or not), disk (a small tmpfs drive). Where the build puts things is
tools.paths, the package layout of the build tools.layout. Only the Python standard library is
used.
"""
from .display import Display, display_usable
from .game import Game
from .prefix import LOCALES, Prefix
from .probe import HARD_TIMEOUT_MARGIN_S, Result, parse_log, run_probe
from .swapper import Swapper
from .texts import LANGUAGES
from .unattended import UnattendedResult, run_unattended

__all__ = ["Display", "display_usable", "Game", "HARD_TIMEOUT_MARGIN_S", "LANGUAGES", "LOCALES",
           "Prefix", "Result", "Swapper", "UnattendedResult", "parse_log", "run_probe",
           "run_unattended"]
