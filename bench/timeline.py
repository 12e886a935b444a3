"""A package run's phases read as a timeline: the stamps in the order the program took them,
the spans between them, and the figures made of several spans. Names come from the stamps
file; a phase this build does not stamp gives None, never an error."""

# Stamps taken on a thread of their own beside the main sequence: their span is shown alone.
SIDE = ("seal_check_started", "seal_checked")
# Stamps on the worker after which the extraction loop may begin, whichever this build has.
LOOP_AFTER = ("worker_started", "seal_checked", "seal_verdict_awaited", "journal_written",
              "moved_aside")

# What the span ending at a stamp covers, where a name alone does not say.
ABOUT = {
    "process_created": "Wine",
    "run_started": "the loader, imports",
    "signature_found": "names, seal read, search",
    "library_staged": "writing unpack.dll",
    "library_loaded": "LoadLibraryA, entry points",
    "question_shown": "language chosen, box created and shown",
    "question_answered": "the box",
    "dialog_initialising": "common controls, dialog created",
    "installation_accepted": "open archive, locate the game, edition check",
    "worker_started": "measure archive, start the worker",
    "seal_verdict_awaited": "the worker waits for the seal check",
    "journal_written": "list pass over the headers, journal file written",
    "moved_aside": "old files moved into the backup folder",
    "extraction_ended": "extraction",
    "dialog_ended": "the dialog's end",
    "shortcut_written": "staged library deleted, link saved",
    "question_clicked": "the box answered",
    "question_gone": "the box's window destroyed",
    "completion_shown": "the completion box",
    "completion_clicked": "the box answered",
    "completion_gone": "the box's window destroyed",
    "backup_removed": "clean-up, from the commit beside the shortcut and the box, to its end",
}


def span(phases, start, end):
    if start in phases and end in phases:
        return phases[end] - phases[start]
    return None


def sequence(phases):
    """The main thread's and the worker's stamps in the order they were taken (the side
    thread's left out), wine_started first."""
    names = [n for n in phases if n not in SIDE and n != "wine_started"]
    return ["wine_started"] + sorted(names, key=lambda n: phases[n])


def before(phases, name, skip=()):
    """The stamp of the sequence taken last before name (passing over those in skip), or
    None."""
    order = [n for n in sequence(phases) if n not in skip]
    if name not in order:
        return None
    i = order.index(name)
    return order[i - 1] if i > 0 else None


def from_before(phases, name, skip=()):
    """The span that ends at name and starts at the stamp before it."""
    start = before(phases, name, skip)
    return span(phases, start, name) if start else None


def steps(runs):
    """(label, start, end) for each step of the first run's sequence."""
    order = sequence(runs[0])
    out = []
    for a, b in zip(order, order[1:]):
        about = ABOUT.get(b)
        out.append((f"{a} → {b}" + (f" ({about})" if about else ""), a, b))
    return out


def loop_start(p):
    """The extraction loop starts after the last of the worker's preparations."""
    end = p.get("extraction_ended")
    marks = [p[n] for n in LOOP_AFTER if n in p and (end is None or p[n] <= end)]
    return max(marks) if marks else None


def loop(p):
    start, end = loop_start(p), p.get("extraction_ended")
    return end - start if start is not None and end is not None else None


def seal_wait(p):
    """How long the worker waited for the seal check: the whole check where the worker runs
    it itself; where it runs on its own thread, the part of it after the worker asked."""
    if "seal_verdict_awaited" not in p:
        return span(p, "seal_check_started", "seal_checked")
    asked = before(p, "seal_verdict_awaited")
    verdict = p["seal_verdict_awaited"]
    done = min(p.get("seal_checked", verdict), verdict)
    return max(0.0, done - p[asked]) if asked else None


def whole(p):
    return span(p, "question_answered", "completion_shown")


def seal_share(p):
    """The seal check's wait as a share of Yes → completion box, where the build says when the
    worker had the verdict."""
    w = whole(p)
    if "seal_verdict_awaited" not in p or not w:
        return None
    return seal_wait(p) / w


# The completion box, beside which the clean-up runs.
COMPLETION_BOX = ("completion_shown", "completion_clicked", "completion_gone",
                  "completion_answered")


def journal(p):
    """The journal's own spans, each from the stamp before it: the list pass, the moves aside,
    and the clean-up, which runs beside the completion box and so from the stamp before the
    box."""
    return {"journal_written": from_before(p, "journal_written"),
            "moved_aside": from_before(p, "moved_aside"),
            "backup_removed": from_before(p, "backup_removed", COMPLETION_BOX)}


def fixed_work(p):
    """Yes to the completion box, less the seal check's wait, the journal's list pass and
    moves, the extraction loop, the shortcut's save and the completion box's own showing."""
    start = loop_start(p)
    if start is None or "dialog_ended" not in p:
        return None
    spent = start - p["question_answered"]
    spent -= seal_wait(p) or 0.0
    j = journal(p)
    spent -= (j["journal_written"] or 0.0) + (j["moved_aside"] or 0.0)
    return spent + (p["dialog_ended"] - p["extraction_ended"])
