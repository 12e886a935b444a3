"""The program's own log of a run, %TEMP%\\Tarvens Patch.log, as tests read it, and what it says
of a press of Cancel.

Each line of the log carries its UTC time of day to the millisecond, and its head the date; the
probe logs each press's time on the same clock (the system time, UTC, in microseconds). So a
run's end can be judged by its own marks, not by how long anything took:

    log = run_log.read(run.temp)
    cancel = run_log.CancelMarks(result, log)
    if cancel.came_after_the_end: ...   # the last entry was written before the press

The words of the marks are the program's, read from src/core/run_marks.h.
"""
import datetime
import functools
import os
import re

from tools import paths
from .game import CAUSE_MARK, read_run_log

MARKS_HEADER = os.path.join(paths.ROOT, "src", "core", "run_marks.h")
_TIME = re.compile(r"^(\d\d):(\d\d):(\d\d)\.(\d\d\d) (.*)$")
_DATE = re.compile(r", (\d{4})-(\d\d)-(\d\d) \(times UTC\)$")
_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
DAY_US = 86400 * 1000000
# How a cause's line begins, after its time.
CAUSE = CAUSE_MARK.lstrip()
# Cancel is to stop a run within this long of the press, whatever the load.
REACTION_MS = 200


@functools.lru_cache(maxsize=None)
def marks():
    """The marks' words by name: MarkLastEntryWritten -> "the last entry written"."""
    with open(MARKS_HEADER, encoding="utf-8") as f:
        text = f.read()
    # A long mark is split over lines as adjacent literals.
    found = {}
    for name, body in re.findall(r"constexpr char (Mark\w+)\[\] =\s*((?:\"[^\"]*\"\s*)+);", text):
        found[name] = "".join(re.findall(r'"([^"]*)"', body))
    return found


class Line:
    def __init__(self, utc_us, text):
        self.utc_us = utc_us
        self.text = text

    def __repr__(self):
        return "%s %s" % (format_utc(self.utc_us), self.text)


def format_utc(utc_us):
    moment = _EPOCH + datetime.timedelta(microseconds=utc_us)
    return moment.strftime("%H:%M:%S.%f")[:-3]


def read(temp):
    """The lines of the last run's log in the temp folder (a Unix path), each with its time in
    microseconds since 1970 (the start of its millisecond); [] when there is no log."""
    lines, day, last = [], None, None
    for row in read_run_log(temp) or []:
        m = _TIME.match(row)
        if not m:
            continue
        hours, minutes, seconds, millis, text = m.groups()
        of_day = (((int(hours) * 60 + int(minutes)) * 60 + int(seconds)) * 1000 +
                  int(millis)) * 1000
        if day is None:
            date = _DATE.search(text)
            if not date:
                return []
            start = datetime.datetime(*map(int, date.groups()), tzinfo=datetime.timezone.utc)
            day = (start - _EPOCH) // datetime.timedelta(microseconds=1)
        elif of_day < last - DAY_US // 2:
            # Past midnight: the head's date is a day behind. (Two threads' lines may stand a
            # little out of the order of their times: each is stamped before it is written.)
            day += DAY_US
        last = of_day
        lines.append(Line(day + of_day, text))
    return lines


class CancelMarks:
    """A run's presses of Cancel (the probe's "cancel" events) among its log's marks.

    first_press_us: the first press that was made; None when none was.
    handled: the marks of the dialog handling a press, in order: (time, won); won is whether
    that press's claim of the end stopped the run.
    last_entry_us, stopped_us, undone_us, dialog_end_us: when the worker wrote the last entry,
    stopped for Cancel, ended its undo (undo_whole: whether it put everything back), and when
    the dialog ended; None for what did not happen.
    came_after_the_end: the log shows the last entry written before the first press, so the
    run may have completed; otherwise it must have been cancelled. The log counts whole
    milliseconds: a press within the millisecond of the mark is given the benefit of the
    doubt (either end is right)."""

    def __init__(self, result, log):
        words = marks()
        presses = result.press_times_us()
        self.first_press_us = min(presses) if presses else None
        self.handled = []
        self.last_entry_us = self.stopped_us = self.undone_us = self.dialog_end_us = None
        self.undo_whole = None
        for line in log:
            # The press whose claim won is the run's cause of its end.
            if line.text == CAUSE + words["MarkCancelStops"]:
                self.handled.append((line.utc_us, True))
            elif line.text == words["MarkCancelNoEffect"]:
                self.handled.append((line.utc_us, False))
            elif line.text == words["MarkLastEntryWritten"]:
                self.last_entry_us = line.utc_us
            elif line.text == words["MarkWorkerStopped"]:
                self.stopped_us = line.utc_us
            elif line.text in (words["MarkFolderPutBack"], CAUSE + words["MarkFolderNotPutBack"]):
                self.undone_us = line.utc_us
                self.undo_whole = line.text == words["MarkFolderPutBack"]
            elif line.text == words["MarkDialogEnded"]:
                self.dialog_end_us = line.utc_us
        self.stopped_by_cancel = any(won for _, won in self.handled)

    @property
    def came_after_the_end(self):
        if self.first_press_us is None:
            return True
        return self.last_entry_us is not None and self.last_entry_us + 1000 <= self.first_press_us

    @property
    def within_the_marks_millisecond(self):
        return (self.first_press_us is not None and self.last_entry_us is not None and
                self.last_entry_us <= self.first_press_us < self.last_entry_us + 1000)

    def ms_after_press(self, utc_us):
        """Milliseconds from the first press to a mark (the mark's millisecond), or None."""
        if utc_us is None or self.first_press_us is None:
            return None
        return (utc_us - self.first_press_us) / 1000

    def problems(self, cancelled, racing_the_end=False):
        """What is wrong with a run that ended cancelled (True) or completed (False), judged by
        its marks. A run that completed must have been pressed after its last entry was
        written. With racing_the_end (presses made as the worker ends, on purpose), a press
        made less than REACTION_MS before the last entry may have been overtaken by it: that
        is all the time Cancel is given to stop a run. A cancelled run must show a press whose
        claim won and the worker's stop."""
        found = []
        if self.first_press_us is None:
            return found
        if not cancelled and not self.came_after_the_end and not self.within_the_marks_millisecond:
            ahead = self.ms_after_press(self.last_entry_us)
            overtaken = (racing_the_end and ahead is not None and ahead < REACTION_MS
                         and not self.stopped_by_cancel)
            if not overtaken:
                found.append("completed, yet pressed at %s before the last entry was written "
                             "(%s)" % (format_utc(self.first_press_us), self.last_entry_text()))
        if cancelled and self.stopped_by_cancel and self.stopped_us is None:
            found.append("cancelled, yet the log has no mark of the worker's stop")
        if cancelled and not self.stopped_by_cancel:
            found.append("cancelled, yet no press's claim won in the log")
        return found

    def last_entry_text(self):
        return ("last entry at " + format_utc(self.last_entry_us)
                if self.last_entry_us is not None else "no last entry in the log")

    def summary(self):
        """The press's timing, as notes: to the dialog's handling, the worker's stop, the undo's
        end and the dialog's end, in ms."""
        if self.first_press_us is None:
            return "no press made"
        parts = []
        for name, at in (("handled", self.handled[0][0] if self.handled else None),
                         ("stopped", self.stopped_us), ("undone", self.undone_us),
                         ("dialog ended", self.dialog_end_us)):
            ms = self.ms_after_press(at)
            if ms is not None:
                parts.append("%s %+.0f ms" % (name, ms))
        where = ("after the last entry" if self.came_after_the_end
                 else "before the last entry")
        return "pressed %s: %s" % (where, ", ".join(parts) if parts else "no mark")
