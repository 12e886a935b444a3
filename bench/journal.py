"""(journal) What the patch's safety costs: the seal check's wait after Yes and the journal's
list pass, moves aside and clean-up, on the large archive and on 10,000 small entries, into an
empty game folder and over the files an earlier install left there. Builds that stamp none of
these phases get a note instead of runs."""
from . import timeline as tl
from .report import say, section
from .runs import bench_package, package_run
from .stats import percent_spread, rotated, spread
from .trees import LARGE, SMALL_10000

INPUTS = [LARGE, SMALL_10000]
JOURNAL_STAMPS = ("journal_written", "moved_aside", "backup_removed")
# How long the benchmark's build waits before it answers the question, as a player reading
# it would; the seal check runs meanwhile.
ANSWER_ENV = "TARVENS_BENCH_QUESTION_MS"
READING_MS = 1000


def journal_section(prefix, game, assembler, rounds, work):
    packages = [(point, bench_package(assembler, point.archive(), point.name))
                for point in INPUTS]
    probe, _ = package_run(prefix, game, packages[0][1], work, over=INPUTS[0].tree())
    stamped = [n for n in JOURNAL_STAMPS + ("seal_verdict_awaited",) if n in probe]
    if not stamped:
        note = ("This build stamps none of seal_verdict_awaited, journal_written, moved_aside "
                "and backup_removed: no journal or separate seal thread to measure.")
        say("== journal: " + note)
        return ["", "### The seal check's wait and the journal", "", note]
    configs = [(point, package, over, 0) for point, package in packages
               for over in (False, True)]
    configs.append((packages[0][0], packages[0][1], False, READING_MS))
    results = {i: [] for i in range(len(configs))}
    for r in range(rounds):
        for i, (point, package, over, reading) in rotated(list(enumerate(configs)), r):
            env = {ANSWER_ENV: str(reading)} if reading else None
            results[i].append(package_run(prefix, game, package, work,
                                          over=point.tree() if over else None,
                                          extra_env=env)[0])
        say(f"   journal: round {r + 1} of {rounds}")
    header = ["figure"] + [f"{p.label}, {'over existing files' if o else 'empty folder'}"
                           + (f", Yes after {ms / 1000:g} s" if ms else "")
                           for p, _, o, ms in configs]
    rows = []
    for label, f in [
            ("list pass and journal written (from the stamp before)",
             lambda p: tl.journal(p)["journal_written"]),
            ("old files moved aside", lambda p: tl.journal(p)["moved_aside"]),
            ("clean-up: backup removed (from the stamp before the completion box)",
             lambda p: tl.journal(p)["backup_removed"]),
            ("the worker waiting for the seal check's verdict", tl.seal_wait),
            ("extraction loop", tl.loop),
            ("whole run: Yes → completion box shown", tl.whole)]:
        rows.append([label] + [spread([f(p) for p in results[i]]) for i in results])
    rows.append(["seal check's wait / whole run"] +
                [percent_spread([tl.seal_share(p) for p in results[i]]) for i in results])
    rows.append(["journal (list pass, moves, clean-up) / whole run"] +
                [percent_spread([journal_share(p) for p in results[i]]) for i in results])
    notes = ["The build answers its boxes the moment they show, but for the last column, where "
             f"it answers the question after {READING_MS} ms, as a player reading it would: the "
             "seal check, started before the question, is then done before Yes. "
             "Each span runs from the stamp the program took just before it; the clean-up runs "
             "while the completion box shows, so it is timed from the stamp before the box and "
             "lies partly outside the whole run. Over existing "
             "files the game folder holds the same tree before the run, as an earlier install "
             "would have left it."]
    return section(f"The seal check's wait and the journal ({rounds} interleaved rounds)",
                   header, rows, notes, printed=f"journal ({rounds} rounds, medians (min–max))")


def journal_share(p):
    j = tl.journal(p)
    w = tl.whole(p)
    if not w or all(v is None for v in j.values()):
        return None
    return sum(v for v in j.values() if v is not None) / w
