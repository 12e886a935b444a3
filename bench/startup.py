"""(start-up) The package's process start to its question against message_box_only.exe's,
phase by phase: what the program adds to Wine's floor for one box."""
from .report import section
from .stats import med
from .timeline import span

# (what, whose, the package's span, the box-only program's span or None)
STEPS = [
    ("wine started → process created", "Wine",
     lambda p: -p["wine_started"], lambda p: -p["wine_started"]),
    ("process created → run started: the loader, the program's imports "
     "(user32, advapi32; comctl32, ole32 and shell32 are bound after the question) and the "
     "C runtime", "Wine",
     lambda p: span(p, "process_created", "run_started"),
     lambda p: span(p, "process_created", "run_started")),
    ("signature search (with the module's name and the seal read)", "the program",
     lambda p: span(p, "run_started", "signature_found"), None),
    ("writing the staged file", "the program (Wine's file writes)",
     lambda p: span(p, "signature_found", "library_staged"), None),
    ("LoadLibraryA of the staged library with its imports, entry points",
     "the library and Wine's loader",
     lambda p: span(p, "library_staged", "library_loaded"), None),
    ("the question box: language chosen, box created and shown", "Wine (the box)",
     lambda p: span(p, "library_loaded", "question_shown"),
     lambda p: span(p, "run_started", "question_shown")),
]


def ms(seconds):
    return f"{seconds * 1000:,.1f} ms" if seconds is not None else "n/a"


def startup_section(demo):
    phases, boxes, bare = demo["phases"], [b[0] for b in demo["boxes"]], demo["bare"]

    def both(package_f, box_f):
        a = med([package_f(p) for p in phases])
        b = med([box_f(p) for p in boxes]) if box_f else 0.0
        return a, b

    rows = []
    total = 0.0
    for what, whose, pf, bf in STEPS:
        a, b = both(pf, bf)
        diff = a - b if a is not None and b is not None else None
        if not what.startswith("wine started") and diff is not None:
            total += diff
        rows.append((what, whose, ms(a), ms(b) if bf else "—",
                     f"{diff * 1000:+,.1f} ms" if diff is not None else "n/a"))
    a, b = both(lambda p: span(p, "process_created", "question_shown"),
                lambda p: span(p, "process_created", "question_shown"))
    rows.append(("process created → question box shown", "", ms(a), ms(b),
                 f"{(a - b) * 1000:+,.1f} ms"))
    rows.append(("for comparison: the bare loop's LoadLibraryA of the same library "
                 "(from C:\\bench)", "the library and Wine's loader",
                 ms(med([x['load'] for x in bare])), "—", ""))
    return section(f"Start-up: the package against message_box_only.exe ({len(phases)} "
                   "rounds each, medians)",
                   ["phase", "whose", "package", "message box only", "difference"], rows,
                   ["Both programs stamp their own phases with the same clock; each one's "
                    "process creation time is the zero. The sum of the differences after the "
                    f"process is created is {total * 1000:,.1f} ms."],
                   printed="start-up: package (demo) against message_box_only.exe, medians")
