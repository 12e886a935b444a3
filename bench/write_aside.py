"""(clean-up) The package's way to replace files all or nothing (each old file moved into a
backup folder, the new one made in its place, the backup removed at the end) against dpkg's
(each new file written beside its target, renamed over it at the commit), by
bench/write_aside.exe under the same Wine into folders of the same shape, interleaved."""
import os
import shutil

from .report import say, section
from .runs import WIN32, wine_run
from .stats import pair_ratios, ratio_spread, rotated, spread

WRITE_ASIDE = os.path.join(WIN32, "write_aside.exe")
FOLDER = "C:\\bench\\aside"
CASES = [("10,000 files of 1,000 bytes", 10000, 1000), ("1,000 files of 100,000 bytes", 1000,
                                                         100000)]


def aside_run(prefix, work, mode, files, size):
    """One run of a mode over a folder holding the old files afresh: its times in seconds."""
    folder = prefix.unix_path("C:\\bench")
    folder = os.path.join(folder, "aside")
    shutil.rmtree(folder, ignore_errors=True)
    old = b"o" * size
    for i in range(files):
        sub = os.path.join(folder, "%02d" % (i // 100))
        if i % 100 == 0:
            os.makedirs(sub)
        with open(os.path.join(sub, "file%04d.dat" % i), "wb") as f:
            f.write(old)
    result = os.path.join(work, "aside.txt")
    if os.path.exists(result):
        os.remove(result)
    run = wine_run(prefix, [WRITE_ASIDE, mode, FOLDER, str(files), str(size),
                            prefix.windows_path(result)])
    with open(result) as f:
        fields = dict(kv.split("=", 1) for kv in f.read().split())
    if run.rc != 0 or fields.get("status") != "ok":
        raise RuntimeError(f"write_aside {mode} failed ({run.rc}): {fields}")
    return {k[:-3]: float(fields[k]) / 1000 for k in ("write_ms", "commit_ms", "total_ms")}


def write_aside_section(prefix, rounds, work):
    rows = []
    for label, files, size in CASES:
        say(f"== clean-up: {label}")
        runs = {"moves": [], "aside": []}
        for i in range(rounds):
            steps = [lambda m=m: runs[m].append(aside_run(prefix, work, m, files, size))
                     for m in ("moves", "aside")]
            for step in rotated(steps, i):
                step()
            say(f"   round {i + 1}: moves {runs['moves'][-1]['total'] * 1000:,.0f} ms, "
                f"aside {runs['aside'][-1]['total'] * 1000:,.0f} ms")
        m, a = runs["moves"], runs["aside"]
        rows.append((label,
                     spread([r["write"] for r in m]), spread([r["commit"] for r in m]),
                     spread([r["total"] for r in m]),
                     spread([r["write"] for r in a]), spread([r["commit"] for r in a]),
                     spread([r["total"] for r in a]),
                     ratio_spread(pair_ratios([r["total"] for r in a],
                                              [r["total"] for r in m]))))
    header = ["files replaced", "moves: aside and write", "moves: backup removed",
              "moves: total", "write-aside: write", "write-aside: renames over",
              "write-aside: total", "total: write-aside / moves"]
    notes = ["Each run replaces every file of a folder that holds them (100 a subfolder): "
             "`moves` moves each old file into a backup folder (128 a subfolder) and makes the "
             "new one with CREATE_NEW, then removes the backup (the part the player waits for "
             "after the completion box unless the process exits without waiting); "
             "`write-aside` writes each new file as NAME.new beside its target, then renames "
             "each over its target (MOVEFILE_REPLACE_EXISTING). Neither run includes the "
             "journal or the archive's decoding."]
    return section(f"Clean-up: moves and backup removal against write-aside-then-rename "
                   f"({rounds} interleaved rounds)", header, rows, notes,
                   printed=f"clean-up ({rounds} rounds)")
