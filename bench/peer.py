"""(peer) The package against the installer a publisher would build instead: the same tree in
a silent NSIS installer (makensis, solid LZMA), both run as whole processes under the same Wine
and prefix into fresh folders, interleaved; with 7-Zip's best sizes of the trees beside."""
import hashlib
import os
import shutil
import subprocess

from .report import say, section
from tools import paths

from .runs import (BARE, MESSAGE_BOX_ONLY, PHASES_ENV, bare_run, bench_package, fill,
                   library_copy, package_run, wine_run)
from .stats import med, mib, pair_ratios, ratio_spread, rotated, spread
from .trees import LARGE, SMALL_10000, WORK, stamp, stamped

INPUTS = [LARGE, SMALL_10000]
PEER_DEST = "C:\\bench\\peer-dest"

SCRIPT = """Unicode true
Name "Tarvens"
OutFile "{out}"
InstallDir "C:\\bench\\peer-default"
RequestExecutionLevel user
SilentInstall silent
SetCompressor /SOLID lzma
Section
  SetOutPath "$INSTDIR"
  File /r "{tree}/*"
SectionEnd
"""


def peer_installer(point):
    """The tree as a silent NSIS installer, made once per tree and script."""
    out = os.path.join(WORK, point.name + "-peer.exe")
    script = SCRIPT.format(out=out, tree=point.tree())
    settings = point.settings + " " + hashlib.sha256(script.encode()).hexdigest()[:16]
    if stamped(out, settings):
        return out
    nsi = os.path.join(WORK, point.name + "-peer.nsi")
    with open(nsi, "w") as f:
        f.write(script)
    subprocess.run(["makensis", "-V1", "-NOCD", nsi], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    stamp(out, settings)
    return out


def seven_zip(point):
    """The tree's size as `7z a -mx=9` packs it (solid LZMA2), made once per tree."""
    out = os.path.join(WORK, point.name + ".7z")
    if not stamped(out, point.settings):
        if os.path.exists(out):
            os.remove(out)
        subprocess.run(["7z", "a", "-mx=9", "-bd", "-bso0", "-bsp0", out, "."],
                       cwd=point.tree(), check=True, stdin=subprocess.DEVNULL)
        stamp(out, point.settings)
    return os.path.getsize(out)


def count_files(folder):
    return sum(len(names) for _, _, names in os.walk(folder))


def peer_run(prefix, installer, over=None, wrap=()):
    """The installer run silently into a fresh folder (holding the tree `over` first, when
    given): the Run and the files it wrote."""
    dest = prefix.unix_path(PEER_DEST)
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    if over:
        fill(dest, over)
    before = count_files(dest) if os.path.isdir(dest) else 0
    run = wine_run(prefix, [installer, "/S", "/D=" + PEER_DEST], wrap=wrap)
    written = count_files(dest) if os.path.isdir(dest) else 0
    if run.rc != 0 or written == 0 or (not over and written == before):
        raise RuntimeError(f"{installer} ended {run.rc} with {written} files written")
    return run, written


def wineserver_pid(prefix):
    """The Unix id of the wineserver of this prefix (the benchmark keeps one running)."""
    wanted = ("WINEPREFIX=" + prefix.path).encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv0 = f.read().split(b"\0")[0]
            # Debian's is wineserver32 or wineserver64 behind the wineserver script.
            if not os.path.basename(argv0).startswith(b"wineserver"):
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if wanted in f.read().split(b"\0"):
                    return pid
        except OSError:
            continue
    return None


def cpu_seconds(pid):
    """User and system CPU a process has used, in seconds; None once it is gone."""
    if pid is None:
        return None
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def server_cpu(prefix, step):
    """Runs step(); gives its result and the wineserver CPU seconds spent meanwhile."""
    pid = wineserver_pid(prefix)
    before = cpu_seconds(pid)
    result = step()
    after = cpu_seconds(pid)
    return result, (after - before if before is not None and after is not None else None)


def traced_calls(work, run_with):
    """The system calls of a whole process tree, as the kernel's sys_enter tracepoint counts
    them (`perf stat`, which follows children without ptrace: the wineserver itself ptraces
    its clients, and a program under strace hangs)."""
    out = os.path.join(work, "perf.txt")
    if os.path.exists(out):
        os.remove(out)
    try:
        run_with(("perf", "stat", "-x,", "-o", out, "-e", "raw_syscalls:sys_enter", "--"))
        with open(out) as f:
            for line in f:
                fields = line.strip().split(",")
                if len(fields) > 2 and fields[2] == "raw_syscalls:sys_enter":
                    return int(fields[0])
    except (OSError, RuntimeError, ValueError) as error:
        say(f"   no system call count: {error}")
    return None


def per_entry(calls, base, entries):
    return f"{(calls - (base or 0)) / entries:,.0f}" if calls is not None else "n/a"


def seconds(values):
    present = [v for v in values if v is not None]
    return spread(present, scale=1, unit=" s", digits=2) if present else "n/a"


CASES = [(LARGE, False), (LARGE, True), (SMALL_10000, False), (SMALL_10000, True)]


def tree_label(point):
    return "large tree" if point is LARGE else "10,000 small files"


def case_label(point, over):
    return f"{tree_label(point)}, {'over an existing folder' if over else 'empty folder'}"


def peer_section(prefix, game, assembler, rounds, work):
    rows, calls_rows, figures = [], [], {}
    bare_library = library_copy(prefix, paths.LIBRARY, "unrar")
    # The box-only program answers its box only when it has a stamp file to write.
    box_stamps = {PHASES_ENV: prefix.windows_path(os.path.join(work, "box-phases.txt"))}
    base = traced_calls(work, lambda wrap: wine_run(prefix, [MESSAGE_BOX_ONLY], box_stamps,
                                                    wrap=wrap))
    for point, over in CASES:
        files, folders, size = point.files()
        package = bench_package(assembler, point.archive(), point.name)
        installer = peer_installer(point)
        existing = point.tree() if over else None
        label = case_label(point, over)
        say(f"== peer: {label}: package {os.path.getsize(package):,} bytes, installer "
            f"{os.path.getsize(installer):,} bytes")
        package_run(prefix, game, package, work, over=existing)  # the page cache for all
        peer_run(prefix, installer, existing)
        ours, theirs, bares, answer, gone = [], [], [], [], []
        cpu = {"package": [], "installer": []}

        def ours_step():
            (phases, run), spent = server_cpu(
                prefix, lambda: package_run(prefix, game, package, work, over=existing))
            ours.append(run)
            cpu["package"].append(spent)
            # The completion box answered to the process's end (the backup's removal finished
            # after the answer included) and to its window gone, on the same clock.
            answered = phases.get("completion_clicked", phases["completion_answered"])
            answer.append(phases["wine_started"] + run.wall - answered)
            if "completion_gone" in phases:
                gone.append(phases["completion_gone"] - answered)

        def theirs_step():
            (run, _), spent = server_cpu(prefix, lambda: peer_run(prefix, installer, existing))
            theirs.append(run)
            cpu["installer"].append(spent)

        def bare_step():
            bares.append(bare_run(prefix, bare_library, package, work, over=existing))

        for i in range(rounds):
            for step in rotated([ours_step, theirs_step, bare_step], i):
                step()
            say(f"   round {i + 1}: package {ours[-1].wall * 1000:,.0f} ms, installer "
                f"{theirs[-1].wall * 1000:,.0f} ms, bare loop {bares[-1]['wall'] * 1000:,.0f} ms")
        written = count_files(game.folder) - len(game.originals)
        time_ratio = pair_ratios([r.wall for r in ours], [r.wall for r in theirs])
        bare_ratio = pair_ratios([r.wall for r in ours], [b["wall"] for b in bares])
        memory_ratio = pair_ratios([r.kb for r in ours], [r.kb for r in theirs])
        size_ratio = os.path.getsize(package) / os.path.getsize(installer)
        sz = seven_zip(point)
        rows.append((f"{label} ({files:,} files in {folders} folders, {size:,} bytes)",
                     spread([r.wall for r in ours]), spread([r.wall for r in theirs]),
                     ratio_spread(time_ratio), spread([b["wall"] for b in bares]),
                     ratio_spread(bare_ratio), spread(answer), spread(gone),
                     seconds(cpu["package"]), seconds(cpu["installer"]),
                     mib(med([r.kb for r in ours])), mib(med([r.kb for r in theirs])),
                     ratio_spread(memory_ratio),
                     f"{os.path.getsize(package):,}", f"{os.path.getsize(installer):,}",
                     f"{size_ratio:.3f}", f"{sz:,}", f"{os.path.getsize(point.rar):,}"))
        say(f"   package wrote {written:,} files; " + " | ".join(rows[-1]))
        traced = [
            traced_calls(work, lambda wrap: package_run(prefix, game, package, work,
                                                        over=existing, wrap=wrap)),
            traced_calls(work, lambda wrap: peer_run(prefix, installer, existing, wrap)),
            traced_calls(work, lambda wrap: traced_bare(prefix, bare_library, package, work,
                                                        existing, wrap)),
        ]
        calls_rows.append((label, f"{files:,}", *(per_entry(c, 0, files) for c in traced)))
        figures[(point.name, over)] = dict(
            time=med(time_ratio), bare=med(bare_ratio), size=size_ratio,
            memory=med(memory_ratio), answer=med(answer),
            gone=med(gone) if gone else None, package=os.path.getsize(package),
            installer=os.path.getsize(installer), seven_zip=sz)
    header = ["case", "package: whole process", "installer: whole process",
              "time: package / installer", "bare loop: whole process", "time: package / bare",
              "answer → exit: package", "answer → window gone: package",
              "wineserver CPU: package",
              "wineserver CPU: installer", "peak memory: package", "peak memory: installer",
              "memory: package / installer", "package bytes", "installer bytes",
              "size: package / installer", "7z -mx=9 bytes", "archive bytes (rar -m5 -s)"]
    notes = ["The peer is the same tree in a silent installer made by makensis 3.08 "
             "(`SilentInstall silent`, `SetCompressor /SOLID lzma`, `File /r`), run as "
             f"`X.exe /S /D={PEER_DEST}`; the package is the benchmark's build of the program "
             "joined with the tree's archive, answering its own boxes into a fresh game "
             "folder; the bare loop is `bench/bare_extract.exe` (the library writing every "
             "file itself) over the same package file into a fresh folder. Over an existing "
             "folder, each starts from a folder holding the tree's files already. All are "
             "whole processes, from `wine` started to its exit, under the same Wine and "
             "prefix, interleaved round by round; ratios are the median of each round's pair "
             "(min–max). \"Answer → exit\" is the completion box answered (its button clicked) "
             "to the process's end, the backup's removal finished after the answer included; "
             "\"answer → window gone\" to the box's window destroyed, the last the player "
             "sees. Wineserver CPU is the user and system time of the prefix's one wineserver "
             "during the run. Peak memory is VmHWM of the program's Unix process. 7-Zip's "
             "size is for reference: no installer of its own is timed."]
    lines = section(f"Peer: the package against a silent NSIS installer and the bare loop "
                    f"({rounds} interleaved rounds)", header, rows, notes,
                    printed=f"peer ({rounds} rounds, medians (min–max))")
    lines += section("System calls an entry (one traced run of each)",
                     ["case", "entries", "package", "installer", "bare loop"], calls_rows,
                     ["`perf stat -e raw_syscalls:sys_enter` over the whole process tree "
                      "(the wineserver, already running, is not in it), divided by the tree's "
                      f"files; for scale, `message_box_only.exe`'s whole process made "
                      f"{base or 0:,} (it is not subtracted: it over-corrects, more than a "
                      "large tree's run costs beyond its entries). One run each, outside the "
                      "timed rounds."])
    return lines, figures


def traced_bare(prefix, library, package, work, over, wrap):
    """The bare loop behind a tracer, into its destination made afresh as bare_run makes it."""
    dest = prefix.unix_path("C:\\bench\\dest")
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    if over:
        fill(dest, over)
    return wine_run(prefix, [BARE, prefix.windows_path(library), prefix.windows_path(package),
                             "C:\\bench\\dest",
                             prefix.windows_path(os.path.join(work, "bare.txt"))], wrap=wrap)
