"""(scale) The package against the bare loop from 100 small entries to 1 GB of mixed data,
with peak memory."""
import os

from tools import paths

from . import timeline as tl
from .report import say, section
from .runs import bare_run, bench_package, library_copy, package_run
from .stats import mib, pair_ratios, ratio_spread, rotated, spread
from .trees import SCALE


def scale_section(prefix, game, assembler, rounds, work, with_1g):
    points = [s for s in SCALE if with_1g or not s.on_demand]
    skipped = [s for s in SCALE if s not in points]
    rows = []
    library = library_copy(prefix, paths.LIBRARY, "unrar")
    for point in points:
        package = bench_package(assembler, point.archive(), point.name)
        say(f"== scale: {point.label}: {os.path.getsize(package):,} bytes")
        package_run(prefix, game, package, work)  # the page cache, as in the phases
        runs, bares = [], []
        for i in range(rounds):
            steps = [lambda: runs.append(package_run(prefix, game, package, work)),
                     lambda: bares.append(bare_run(prefix, library, package, work))]
            for step in rotated(steps, i):
                step()
        whole = [tl.whole(r[0]) for r in runs]
        bare = [b["extract"] for b in bares]
        seal = [tl.span(r[0], "seal_check_started", "seal_checked") for r in runs]
        rows.append((point.label, f"{bares[0]['entries']:,}", f"{os.path.getsize(package):,}",
                     spread(whole), spread(bare), ratio_spread(pair_ratios(whole, bare)),
                     spread(seal), mib(max(r[1].kb or 0 for r in runs)),
                     mib(max(b["kb"] or 0 for b in bares))))
        say("   " + " | ".join(rows[-1]))
    notes = ["Small entries are about 2 KB each; mixed data is the large archive's kind "
             "(texts, maps, tables) at about 100 KB an entry. Peak memory is the highest "
             "VmHWM of the program's Unix process over the rounds, polled from /proc every "
             "50 ms."]
    if skipped:
        notes.append("Not run: " + ", ".join(s.label for s in skipped) +
                     " (`--scale-1g`; never under CI).")
    return section(f"Scale ({rounds} interleaved rounds per point)",
                   ["input", "entries", "package bytes", "package: Yes → completion box",
                    "bare loop", "ratio", "seal check", "peak memory: package",
                    "peak memory: bare"], rows, notes,
                   printed=f"scale ({rounds} rounds per point, medians (min–max))")
