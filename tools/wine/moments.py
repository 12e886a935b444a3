"""The moments of a patch run over a game folder holding older copies of some of its files,
told from outside while the run goes on: from what the folder holds and the probe's events so
far. The tests fill a disk or cut the power at one of them."""
import os

from .game import backup_files

# In the order a run comes to them; "undo" is the one after Cancel.
MOMENTS = ("moves", "extraction", "clean-up", "undo")


class RunMoments:
    """folder: the game folder (Unix path); replaced: how many older copies the run moves
    aside; new: Unix paths of some of the files the run makes, none of them there before; done:
    the completion box's text."""

    def __init__(self, folder, replaced, new, done):
        self.folder = folder
        self.replaced = replaced
        self.new = list(new)
        self.done = done
        self.peak = 0

    def reached(self, moment, events):
        """Whether the run is at the moment now: moves, the backup holds some of the older
        copies but not all; extraction, all are aside and some new files are in place;
        clean-up, every new file is in place and the backup has begun to shrink, or the
        completion box is up; undo, Cancel has been pressed."""
        aside = len(backup_files(self.folder))
        self.peak = max(self.peak, aside)
        if moment == "moves":
            return 0 < aside < self.replaced
        if moment == "extraction":
            return aside >= self.replaced and any(map(os.path.isfile, self.new))
        if moment == "clean-up":
            complete = any(e.get("event") == "box" and e.get("text") == self.done
                           for e in events)
            return all(map(os.path.isfile, self.new)) and (aside < self.peak or complete)
        if moment == "undo":
            return any(e.get("event") == "cancel" for e in events)
        raise ValueError("no such moment: " + moment)


def steps_to(moment):
    """The probe's steps of a run that comes to the moment: Cancel at 50 % for the undo, the
    run answered Yes and its boxes OK otherwise."""
    return ["box:Yes", "dialog", "cancel@50"] if moment == "undo" else ["box:Yes", "box:OK"]


def act_at(moments, moment, act):
    """A probe's during callback that calls act() once the run is at the moment."""
    def during(events):
        due = moments.reached(moment, events)
        if due:
            act()
        return due
    return during
