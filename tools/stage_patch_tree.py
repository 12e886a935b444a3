#!/usr/bin/env python3
"""Makes the copy of a patch folder that tools/build-package packs, after
checking that Windows can hold every name in it.

    stage_patch_tree.py [--follow-links] FOLDER COPY

Every path Windows would refuse or change is named on the standard error and
nothing is copied (exit 1). The copy holds the same names and bytes, links
resolved, folders 755 and files 644, every time SOURCE_DATE_EPOCH (or a fixed
default), so the archive's bytes depend only on the names and contents.
"""
import argparse
import os
import shutil
import stat
import sys

# Any fixed time does; this one is what a folder packed without
# SOURCE_DATE_EPOCH carries.
DEFAULT_TIME = 946684800  # 2000-01-01 00:00:00 UTC

FORBIDDEN_CHARACTERS = '\\:*?"<>|'
RESERVED_NAMES = {"CON", "PRN", "AUX", "NUL"} | {"COM%d" % n for n in range(1, 10)} | {
    "LPT%d" % n for n in range(1, 10)}


def name_faults(name):
    """What Windows would make of one name, as reasons; empty when it is fine."""
    faults = []
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        faults.append("not valid UTF-8, so the archive cannot store it as a name")
    bad = sorted({c for c in name if c in FORBIDDEN_CHARACTERS or ord(c) < 32})
    if bad:
        shown = " ".join(c if ord(c) >= 32 else "0x%02X" % ord(c) for c in bad)
        faults.append("holds characters Windows forbids in names: " + shown)
    if name.endswith((".", " ")):
        faults.append("ends with a dot or a blank, which Windows drops")
    if name.split(".")[0].rstrip(" ").upper() in RESERVED_NAMES:
        faults.append("is a device name on Windows")
    return faults


class Stager:
    def __init__(self, folder, follow_links):
        self.folder = os.path.abspath(folder)
        self.real_folder = os.path.realpath(folder)
        self.follow_links = follow_links
        self.faults = []
        # (relative path, source path, is folder), parents before children.
        self.entries = []

    def fault(self, relative, reason):
        shown = relative.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
        self.faults.append('"%s": %s' % (shown, reason))

    def walk(self, source, relative, inside):
        """Checks the folder at source, shown as relative; inside holds the real
        paths of the folders being walked, so a link back into one is a loop."""
        names = sorted(os.listdir(source))
        seen = {}
        for name in names:
            seen.setdefault(name.casefold(), []).append(name)
        for group in seen.values():
            if len(group) > 1:
                self.fault(os.path.join(relative, group[0]) if relative else group[0],
                           "differs only in case from " + ", ".join(
                               '"%s"' % os.path.join(relative, other) for other in group[1:]) +
                           ", and Windows holds one of them")
        for name in names:
            path = os.path.join(source, name)
            shown = os.path.join(relative, name) if relative else name
            for reason in name_faults(name):
                self.fault(shown, reason)
            if os.path.islink(path):
                if not self.follow_links:
                    self.fault(shown, "is a symbolic link (--follow-links packs what it points at)")
                    continue
                target = os.path.realpath(path)
                if os.path.commonpath([target, self.real_folder]) != self.real_folder:
                    self.fault(shown, "is a link to %s, outside the folder" % target)
                    continue
                if not os.path.exists(target):
                    self.fault(shown, "is a link to %s, which does not exist" % target)
                    continue
                if target in inside:
                    self.fault(shown, "is a link to a folder that holds it")
                    continue
                path = target
            mode = os.stat(path).st_mode
            if stat.S_ISDIR(mode):
                self.entries.append((shown, path, True))
                self.walk(path, shown, inside | {os.path.realpath(path)})
            elif stat.S_ISREG(mode):
                self.entries.append((shown, path, False))
            else:
                self.fault(shown, "is neither a file nor a folder")

    def copy(self, destination, when):
        os.makedirs(destination)
        for relative, source, folder in self.entries:
            target = os.path.join(destination, relative)
            if folder:
                os.mkdir(target)
                os.chmod(target, 0o755)
            else:
                shutil.copyfile(source, target)
                os.chmod(target, 0o644)
        # Children first: writing into a folder changes its time.
        for relative, _, _ in reversed(self.entries):
            os.utime(os.path.join(destination, relative), (when, when))
        os.utime(destination, (when, when))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--follow-links", action="store_true")
    parser.add_argument("folder")
    parser.add_argument("copy")
    args = parser.parse_args()
    stager = Stager(args.folder, args.follow_links)
    stager.walk(stager.folder, "", {stager.real_folder})
    if stager.faults:
        for fault in stager.faults:
            print("build-package: " + fault, file=sys.stderr)
        print("build-package: %d refusal(s) for %s, which Windows cannot hold as it is; nothing was packed"
              % (len(stager.faults), args.folder), file=sys.stderr)
        return 1
    when = int(os.environ.get("SOURCE_DATE_EPOCH") or DEFAULT_TIME)
    stager.copy(args.copy, when)
    return 0


if __name__ == "__main__":
    sys.exit(main())
