"""(loader) Where the loader's time goes, DLL by DLL: the package's start-up before its first
instruction (process created → run started) and LoadLibraryA of the staged library, read from
Wine's own trace (WINEDEBUG=+timestamp,+loaddll,+module: a line per module mapped, each DLL's
PROCESS_ATTACH call and return, with a millisecond clock)."""
import collections
import os
import re
import subprocess

from tools import paths
from tools.wine.game import STAGED_NAME

from .report import section
from .runs import bench_package, package_run
from .stats import med
from .timeline import span
from .trees import demo_archive

TRACE = "+timestamp,+loaddll,+module"
ROUNDS = 5
LINE = re.compile(r"^(\d+\.\d+):([0-9a-f]+):trace:(\w+):(\w+) (.*)$")
LOADED = re.compile(r'Loaded L"([^"]+)" at')
INIT_CALL = re.compile(r'^\(\w+ L"([^"]+)",PROCESS_ATTACH,\w+\) - CALL')
INIT_RETURN = re.compile(r"^\(\w+,PROCESS_ATTACH,\w+\) - RETURN")
ATTACH = re.compile(r'^\(L"([^"]+)",(\w+)\) - (START|END)')
BETWEEN = "(the loader between DLLs)"
LOOKING = re.compile(r'^looking for L"([^"]+)"')
MAPPED = re.compile(r'mapping PE file L"([^"]+)"')


def imports(image):
    """The DLL names an image imports, lower case, as objdump reads its import table."""
    out = subprocess.run(["i686-w64-mingw32-objdump", "-p", image], check=True,
                         stdin=subprocess.DEVNULL, capture_output=True, text=True).stdout
    return {m.lower() for m in re.findall(r"DLL Name: (\S+)", out)}


def events(log):
    """The main thread's trace lines as (ms, channel, function, text)."""
    out, main = [], None
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = LINE.match(line.rstrip("\n"))
            if not m:
                continue
            if main is None:
                main = m.group(2)
            if m.group(2) == main:
                out.append((float(m.group(1)) * 1000, m.group(3), m.group(4), m.group(5)))
    return out


def segments(evs):
    """(start, end) indices of the start-up (up to the last attach of a DLL loaded with the
    process) and of LoadLibraryA of the staged library (its search to its attach's end)."""
    startup_end = None
    library = [None, None]
    depth = 0
    for i, (_, channel, function, text) in enumerate(evs):
        a = ATTACH.match(text) if function == "process_attach" else None
        if a:
            depth += 1 if a.group(3) == "START" else -1
            if a.group(3) == "END" and depth == 0 and int(a.group(2), 16) != 0 and \
                    library[0] is None:
                startup_end = i
            if a.group(3) == "END" and a.group(1).lower() == STAGED_NAME:
                library[1] = i
        elif function == "load_dll" and library[0] is None and \
                text.startswith("looking for") and STAGED_NAME in text.lower():
            library[0] = i
    return [(0, startup_end), tuple(library)]


def module_name(path):
    return path.replace("\\\\", "\\").replace("\\", "/").rsplit("/", 1)[-1].lower()


def attribute(evs, start, end):
    """Milliseconds per (DLL, "load" | "init") over evs[start..end]. Each gap between two trace
    lines goes to what was under way after the first: a DLL being searched for, mapped and
    its imports resolved ("load", up to its "Loaded module" or "Found" line), or its
    PROCESS_ATTACH ("init"); nested, the innermost. The rest is the loader between DLLs."""
    spent = collections.Counter()
    stack = []
    for i in range(start, end):
        _, channel, function, text = evs[i]
        if function == "load_dll":
            looking = LOOKING.match(text)
            if looking:
                stack.append((module_name(looking.group(1)), "load"))
            else:
                for k in range(len(stack) - 1, -1, -1):
                    if stack[k][1] == "load":
                        del stack[k:]
                        break
        elif function == "map_image_into_view" and text.startswith("mapping PE file"):
            mapped = MAPPED.search(text)
            if mapped and not stack:
                stack.append((module_name(mapped.group(1)), "load"))
        elif function == "MODULE_InitDLL":
            call = INIT_CALL.match(text)
            if call:
                stack.append((call.group(1).lower(), "init"))
            elif INIT_RETURN.match(text):
                for k in range(len(stack) - 1, -1, -1):
                    if stack[k][1] == "init":
                        del stack[k:]
                        break
        spent[stack[-1] if stack else (BETWEEN, "load")] += evs[i + 1][0] - evs[i][0]
    return spent


def loader_section(prefix, game, assembler, work):
    package = bench_package(assembler, demo_archive(), "demo")
    program = imports(paths.PROGRAM_BENCH_LINKED)
    library = imports(paths.LIBRARY)
    log = os.path.join(work, "loader.log")
    per_round = {"start-up": [], "library": []}
    traced = []
    for _ in range(ROUNDS):
        phases, _ = package_run(prefix, game, package, work, extra_env={"WINEDEBUG": TRACE},
                                log=log)
        evs = events(log)
        (s0, s1), (l0, l1) = segments(evs)
        if s1 is not None:
            per_round["start-up"].append(attribute(evs, s0, s1))
        if l0 is not None and l1 is not None:
            per_round["library"].append(attribute(evs, l0, l1))
        traced.append(phases)
    rows = []
    for part, label in (("start-up", "start-up"), ("library", "LoadLibraryA")):
        counted = per_round[part]
        if not counted:
            rows.append((label, "n/a (not in the trace)", "", "", "", ""))
            continue
        names = []
        for c in counted:
            for name, _ in c:
                if name not in names:
                    names.append(name)
        for name in names:
            load = med([c[(name, "load")] for c in counted])
            init = med([c[(name, "init")] for c in counted])
            if load + init < 0.05:
                continue
            if name.endswith(".exe"):
                shown, whose = "the program's image, with ntdll", "program"
            elif name == STAGED_NAME:
                shown, whose = f"{name} (the library)", "the program's LoadLibraryA"
            else:
                shown = name
                whose = ", ".join(w for w, s in (("program", program), ("library", library))
                                  if name in s) or ("" if name == BETWEEN else
                                                    "Wine (dependency)")
            rows.append((label, shown, whose, f"{load:,.1f} ms", f"{init:,.1f} ms",
                         f"{load + init:,.1f} ms"))
        rows.append((label, "the rounds' sum", "", "", "",
                     f"{med([sum(c.values()) for c in counted]):,.1f} ms"))
    startup = med([span(p, "process_created", "run_started") for p in traced])
    loading = med([span(p, "library_staged", "library_loaded") for p in traced])
    notes = [f"Medians over {ROUNDS} traced runs of the demo package (the trace's clock "
             "counts whole milliseconds; DLLs under 0.05 ms, such as those already loaded, "
             "are left out). \"load\" is the time up to a DLL's \"Loaded\" line: finding, "
             "mapping and relocating it and resolving its imports; \"init\" is its "
             "PROCESS_ATTACH, less what it loads or initialises in turn. \"whose\": whose "
             "import table names the DLL; Wine's own dependencies come with them. With the "
             "trace on, process created → run started took "
             f"{startup * 1000:,.1f} ms and library staged → library loaded "
             f"{loading * 1000:,.1f} ms (medians); the untraced figures are in the phases."]
    return section("Start-up: the loader's time by DLL", ["part", "DLL", "whose", "load", "init",
                                                          "total"], rows, notes,
                   printed="loader's time by DLL (medians)")
