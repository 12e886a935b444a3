"""Runs Windows programs under Wine and Xvfb and drives them as a player would.

    from tools.wine import Display, Prefix, Game, run_probe, paths

    with Display() as display:
        prefix = Prefix(paths.BUILD + "/my-prefix", lang="ru", display=display).create()
        game = Game(prefix, "ru")
        game.reset()
        result = run_probe(prefix, paths.PROBE, ["box:Yes", "box:OK"], paths.DEMO_PACKAGE,
                           lang="ru")

Modules: display (Xvfb), prefix (a Wine prefix), registry (reg add/import/export), probe
(probe.exe runs and their logs), game (the installed game), texts (what each language shows),
layout (the package layout of the build), paths (where the build puts things), process (host
processes with output in files). Only the Python standard library is used.
"""
from . import paths
from .display import Display, display_usable
from .game import Game
from .layout import layout
from .prefix import LOCALES, Prefix
from .probe import HARD_TIMEOUT_MARGIN_S, Result, parse_log, run_probe
from .texts import LANGUAGES

__all__ = ["Display", "display_usable", "Game", "HARD_TIMEOUT_MARGIN_S", "LANGUAGES", "LOCALES",
           "Prefix", "Result", "layout", "parse_log", "paths", "run_probe"]
