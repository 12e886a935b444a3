"""(phases) Each phase of the package's run against the bare loop, on the demo archive and the
large one, with a control pair (the bare loop against itself) for the noise floor."""
import os

from tools import paths

from . import timeline as tl
from .report import say, section
from .runs import bare_run, bench_package, box_only_run, library_copy, package_run
from .stats import med, pair_ratios, percent_spread, ratio_spread, rotated, spread
from .trees import LARGE, demo_archive

NOTE = ("The package is the benchmark's build of the program, joined like the real one; it "
        "answers its own boxes the moment they are activated, so \"the box\" rows are Wine's "
        "showing and closing of a box. Rows name the stamps the program took, in the order it "
        "took them. The whole run is from the answer Yes to the completion box shown, the seal "
        "check included; the bare loop (`bench/bare_extract.exe` over the same package file, "
        "into a fresh folder of the same prefix, started as plain `wine`) times "
        "RAROpenArchive to RARCloseArchive itself. The fixed work is the whole run less the "
        "seal check's wait, the journal's list pass and moves, the extraction loop, the "
        "shortcut and the completion box's showing: the dialog, opening the archive, locating "
        "and checking the game, and the dialog's end.")


def rows_of(phases):
    """The phase rows that every package run gives: its sequence, the side thread's span, and
    the figures made of several spans."""
    rows = [(label, spread([tl.span(p, a, b) for p in phases]))
            for label, a, b in tl.steps(phases)]
    rows += [
        ("seal check (SHA-256 of the archive)",
         spread([tl.span(p, "seal_check_started", "seal_checked") for p in phases])),
        ("the worker waiting for the seal check's verdict", spread([tl.seal_wait(p)
                                                                    for p in phases])),
        ("extraction loop (first entry → last entry)", spread([tl.loop(p) for p in phases])),
        ("Yes → dialog shown", spread([tl.span(p, "question_answered", "dialog_shown")
                                       for p in phases])),
        ("start-up: process created → question box shown",
         spread([tl.span(p, "process_created", "question_shown") for p in phases])),
        ("whole run: Yes → completion box shown", spread([tl.whole(p) for p in phases])),
        ("fixed work (whole run less seal wait, journal, loop, shortcut, box)",
         spread([tl.fixed_work(p) for p in phases])),
    ]
    return rows


def phases_section(prefix, game, assembler, rounds, work, memory):
    lines = []
    figures = {}
    bare_library = library_copy(prefix, paths.LIBRARY, "unrar")
    for label, archive in (("demo", demo_archive()), ("large", LARGE.archive())):
        package = bench_package(assembler, archive, label)
        say(f"== phases, {label} archive: {os.path.getsize(package):,} bytes, "
            f"{'sealed' if assembler.seals else 'not sealed'}")
        runs, bare_a, bare_b, boxes = [], [], [], []
        # One unmeasured round fills the page cache with the package for both sides.
        package_run(prefix, game, package, work)
        bare_run(prefix, bare_library, package, work)
        for i in range(rounds):
            steps = [lambda: runs.append(package_run(prefix, game, package, work)),
                     lambda: bare_a.append(bare_run(prefix, bare_library, package, work)),
                     lambda: bare_b.append(bare_run(prefix, bare_library, package, work))]
            if label == "demo":
                steps.append(lambda: boxes.append(box_only_run(prefix, work)))
            for step in rotated(steps, i):
                step()
            whole = tl.whole(runs[-1][0])
            say(f"   round {i + 1}: package Yes → completion box {whole * 1000:,.0f} ms, bare "
                f"{bare_a[-1]['extract'] * 1000:,.0f} ms and {bare_b[-1]['extract'] * 1000:,.0f}"
                f" ms, ratio {whole / bare_a[-1]['extract']:.3f}")
        phases = [r[0] for r in runs]
        bare = [b["extract"] for b in bare_a]
        wholes = [tl.whole(p) for p in phases]
        ratios = pair_ratios(wholes, bare)
        rows = rows_of(phases)
        rows += [
            ("bare loop: RAROpenArchive → RARCloseArchive", spread(bare)),
            ("bare loop: LoadLibraryA and entry points", spread([b["load"] for b in bare_a])),
            ("bare loop: user CPU of the process", spread([b["user"] for b in bare_a])),
            ("ratio: whole run / bare loop", ratio_spread(ratios)),
            ("ratio: extraction loop / bare loop",
             ratio_spread(pair_ratios([tl.loop(p) for p in phases], bare))),
            ("control: bare loop again / bare loop (noise floor)",
             ratio_spread(pair_ratios([b["extract"] for b in bare_b], bare))),
        ]
        if label == "large":
            share = pair_ratios([tl.span(p, "seal_check_started", "seal_checked")
                                 for p in phases], bare)
            rows.append(("seal check / bare loop (budget 2 %)",
                         percent_spread(share) if share else "n/a (package not sealed)"))
            # The check reads and hashes the whole archive: its size over the check's span.
            speeds = [os.path.getsize(archive) / t if t else None
                      for t in (tl.span(p, "seal_check_started", "seal_checked") for p in phases)]
            rows.append(("seal check's speed (SHA-256 of the archive, reads included)",
                         spread(speeds, scale=1e-6, unit=" MB/s") if share
                         else "n/a (package not sealed)"))
            wait_share = [tl.seal_share(p) for p in phases]
            rows.append(("seal check's wait / whole run",
                         percent_spread(wait_share) if any(s is not None for s in wait_share)
                         else "n/a (this build stamps no seal_verdict_awaited)"))
            memory["package"] = med([r[1].kb for r in runs])
            memory["bare"] = med([b["kb"] for b in bare_a])
            figures["large"] = dict(ratio=med(ratios), fixed=med([tl.fixed_work(p)
                                                                    for p in phases]),
                                    share=med(share) if share else None,
                                    seal_speed=med(speeds) if share else None,
                                    wait_share=med(wait_share), phases=phases)
        else:
            figures["demo"] = dict(phases=phases, boxes=boxes, bare=bare_a)
            memory["box"] = med([b[1].kb for b in boxes])
        lines += section(f"Phases: {label} archive ({bare_a[0]['entries']:,} entries, "
                         f"{os.path.getsize(archive):,} bytes packed; package "
                         f"{os.path.getsize(package):,} bytes, "
                         f"{'sealed' if assembler.seals else 'not sealed'})",
                         ["phase", f"median (min–max), {rounds} rounds"], rows,
                         printed=f"{label}: {bare_a[0]['entries']} entries, {rounds} rounds; "
                                 "median (min–max)")
    lines += ["", NOTE]
    return lines, figures
