"""(peer) The package against the installer a publisher would build instead: the same tree in
a silent NSIS installer (makensis, solid LZMA), both run as whole processes under the same Wine
and prefix into fresh folders, interleaved; with 7-Zip's best sizes of the trees beside."""
import hashlib
import os
import shutil
import subprocess

from .report import say, section
from .runs import bench_package, package_run, wine_run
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


def peer_run(prefix, installer):
    """The installer run silently into a fresh folder: the Run and the files it wrote."""
    dest = prefix.unix_path(PEER_DEST)
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(os.path.dirname(dest), exist_ok=True)
    run = wine_run(prefix, [installer, "/S", "/D=" + PEER_DEST])
    written = count_files(dest) if os.path.isdir(dest) else 0
    if run.rc != 0 or written == 0:
        raise RuntimeError(f"{installer} ended {run.rc} with {written} files written")
    return run, written


def peer_section(prefix, game, assembler, rounds, work):
    rows, figures = [], {}
    for point in INPUTS:
        files, folders, size = point.files()
        package = bench_package(assembler, point.archive(), point.name)
        installer = peer_installer(point)
        say(f"== peer: {point.label}: package {os.path.getsize(package):,} bytes, installer "
            f"{os.path.getsize(installer):,} bytes")
        package_run(prefix, game, package, work)  # the page cache for both sides
        peer_run(prefix, installer)
        ours, theirs = [], []
        for i in range(rounds):
            steps = [lambda: ours.append(package_run(prefix, game, package, work)[1]),
                     lambda: theirs.append(peer_run(prefix, installer)[0])]
            for step in rotated(steps, i):
                step()
            say(f"   round {i + 1}: package {ours[-1].wall * 1000:,.0f} ms, installer "
                f"{theirs[-1].wall * 1000:,.0f} ms")
        written = count_files(game.folder) - len(game.originals)
        time_ratio = pair_ratios([r.wall for r in ours], [r.wall for r in theirs])
        memory_ratio = pair_ratios([r.kb for r in ours], [r.kb for r in theirs])
        size_ratio = os.path.getsize(package) / os.path.getsize(installer)
        sz = seven_zip(point)
        rows.append((f"{point.label} ({files:,} files in {folders} folders, {size:,} bytes)",
                     spread([r.wall for r in ours]), spread([r.wall for r in theirs]),
                     ratio_spread(time_ratio),
                     f"{os.path.getsize(package):,}", f"{os.path.getsize(installer):,}",
                     f"{size_ratio:.3f}",
                     mib(med([r.kb for r in ours])), mib(med([r.kb for r in theirs])),
                     ratio_spread(memory_ratio), f"{sz:,}",
                     f"{os.path.getsize(point.rar):,}"))
        say(f"   package wrote {written:,} files; " + " | ".join(rows[-1]))
        figures[point.name] = dict(time=med(time_ratio), size=size_ratio,
                                   memory=med(memory_ratio), package=os.path.getsize(package),
                                   installer=os.path.getsize(installer), seven_zip=sz)
    header = ["tree", "package: whole process", "installer: whole process",
              "time: package / installer", "package bytes", "installer bytes",
              "size: package / installer", "peak memory: package", "peak memory: installer",
              "memory: package / installer", "7z -mx=9 bytes", "archive bytes (rar -m5 -s)"]
    notes = ["The peer is the same tree in a silent installer made by makensis 3.08 "
             "(`SilentInstall silent`, `SetCompressor /SOLID lzma`, `File /r`), run as "
             f"`X.exe /S /D={PEER_DEST}`; the package is the benchmark's build of the program "
             "joined with the tree's archive, answering its own boxes into a fresh game "
             "folder. Both are whole processes, from `wine` started to its exit, under the "
             "same Wine and prefix, interleaved round by round into fresh folders; ratios "
             "are the median of each round's pair (min–max). Peak memory is VmHWM of the "
             "program's Unix process. 7-Zip's size is for reference: no installer of its own "
             "is timed."]
    return section(f"Peer: the package against a silent NSIS installer ({rounds} interleaved "
                   "rounds)", header, rows, notes,
                   printed=f"peer ({rounds} rounds, medians (min–max))"), figures

