"""(variants) The library built -O2, -Os, -O2 -flto and -O3 -flto (trees under build/bench/),
each timed by the bare loop in extraction on the large archive and on 10,000 small entries,
in interleaved rounds beside a control pair (one build run twice) until the pair agrees."""
import os
import subprocess

from tools import paths

from .report import say, section
from .runs import QUIET, bare_run, library_copy
from .stats import med, pair_ratios, ratio_spread, rotated, spread
from .trees import LARGE, SMALL_10000, WORK

# How close the control pair must come to 1 before the rounds stop; also the noise within
# which two builds count as equally fast.
CONTROL_TOLERANCE = 0.02
# Name, optimisation flags, link-time optimisation.
BUILDS = [("O2", "-O2", "OFF"), ("Os", "-Os", "OFF"), ("O2-lto", "-O2", "ON"),
          ("O3-lto", "-O3", "ON")]
CONTROL = "O2"
AGAIN = CONTROL + " again"
INPUTS = [("large", LARGE), ("10,000 small", SMALL_10000)]


def build_library(name, optimisation, lto):
    tree = os.path.join(WORK, "unrar-" + name)
    if not os.path.exists(os.path.join(tree, "build.ninja")):
        subprocess.run(["cmake", "-S", os.path.join(paths.ROOT, "third_party", "unrar"), "-B",
                        tree, "-G", "Ninja",
                        "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(paths.ROOT, "cmake",
                                                                 "mingw-i686.cmake"),
                        "-DCMAKE_BUILD_TYPE=Release",
                        "-DUNRAR_SOURCE_DIR=" + os.path.join(paths.BUILD, "third_party",
                                                             "unrar-src"),
                        "-DUNRAR_OPTIMIZATION=" + optimisation, "-DUNRAR_LTO=" + lto],
                       check=True, **QUIET)
    subprocess.run(["cmake", "--build", tree], check=True, **QUIET)
    return os.path.join(tree, "unrar.dll")


def variants_section(prefix, assembler, rounds_max, work):
    archives = [(label, i.archive()) for label, i in INPUTS]
    say("== library builds: building")
    entries = []
    for name, optimisation, lto in BUILDS:
        dll = build_library(name, optimisation, lto)
        flags = optimisation + (" -flto" if lto == "ON" else "")
        entries.append((name, flags, library_copy(prefix, dll, "unrar-" + name), dll))
    control = [e for e in entries if e[0] == CONTROL][0]
    entries.append((AGAIN, control[1], library_copy(prefix, control[3], "unrar-control"),
                    control[3]))
    results = {(e[0], label): [] for e in entries for label, _ in archives}

    def ratios(name, label):
        return pair_ratios([r["extract"] for r in results[(name, label)]],
                           [c["extract"] for c in results[(CONTROL, label)]])

    for e in entries:  # warm-up: the page cache and each DLL once
        bare_run(prefix, e[2], archives[0][1], work)
    rounds_min = min(5, rounds_max)
    done = 0
    drift = {}
    for i in range(rounds_max):
        for label, archive in archives:
            for name, _, copy, _ in rotated(entries, i):
                results[(name, label)].append(bare_run(prefix, copy, archive, work))
        done = i + 1
        drift = {label: abs(med(ratios(AGAIN, label)) - 1) for label, _ in archives}
        say(f"   round {done}: control pair apart by " +
            ", ".join(f"{d * 100:.2f} % ({label})" for label, d in drift.items()))
        if done >= rounds_min and max(drift.values()) <= CONTROL_TOLERANCE:
            break
    noise = max([CONTROL_TOLERANCE] + list(drift.values()))
    builds = [e for e in entries if e[0] != AGAIN]
    speed = {(e[0], label): med(ratios(e[0], label)) for e in entries for label, _ in archives}
    fastest = {label: min(builds, key=lambda e: speed[(e[0], label)])[0]
               for label, _ in archives}
    close = [e for e in builds if all(speed[(e[0], label)] <= speed[(fastest[label], label)] *
                                      (1 + noise) for label, _ in archives)]
    smallest = min(close, key=lambda e: os.path.getsize(e[3]))[0] if close else None
    rows = []
    for name, flags, _, dll in entries:
        size = os.path.getsize(dll)
        cells = [name, flags, f"{size:,}", f"{assembler.front(size):,}"]
        for label, _ in archives:
            rs = results[(name, label)]
            cells += [spread([r["extract"] for r in rs]), spread([r["user"] for r in rs]),
                      ratio_spread(ratios(name, label))]
        rows.append(cells)
    header = ["build", "flags", "DLL bytes", "front bytes (program + library region)"]
    for label, _ in archives:
        header += [f"{label}: wall", f"{label}: user CPU", f"{label}: / {CONTROL}"]
    verdict = (f"Fastest: {fastest['large']} on the large archive, {fastest['10,000 small']} on "
               f"10,000 small entries. The smallest build within the control's noise "
               f"({noise * 100:.1f} %) of the fastest on both: {smallest or 'none'}.")
    notes = [f"Wall is RAROpenArchive to RARCloseArchive in extraction, user CPU the bare "
             f"loop's whole process (GetProcessTimes), median (min–max); \"/ {CONTROL}\" is "
             f"the median over the rounds of the wall against the {CONTROL} build's in the "
             f"same round. \"{AGAIN}\" is the same DLL run as a build of its own: the noise "
             f"floor. The rounds stop once it is within {CONTROL_TOLERANCE * 100:.0f} % of "
             f"{CONTROL} on both inputs (at least {rounds_min}, at most {rounds_max}). The "
             "front is what the package carries in front of its archive with that library.",
             verdict]
    lines = section(f"The library's builds ({done} interleaved rounds of the bare loop per "
                    "input)", header, rows, notes,
                    printed=f"library builds ({done} rounds, medians (min–max))")
    return lines, dict(fastest=fastest, smallest=smallest, noise=noise,
                       sizes={e[0]: os.path.getsize(e[3]) for e in builds},
                       speed={k: v for k, v in speed.items() if k[0] != AGAIN})
