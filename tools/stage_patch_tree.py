#!/usr/bin/env python3
"""Makes the copy of a patch folder that tools/build-package packs, after
checking that Windows can hold every name in it.

    stage_patch_tree.py [--follow-links] FOLDER COPY

Every path Windows would refuse or change is named on the standard error and
nothing is copied (exit 1). The copy holds the same names and bytes, links
resolved, folders 755 and files 644, every time SOURCE_DATE_EPOCH (or a fixed
default), so the archive's bytes depend only on the names and contents. Holes
in sparse files stay holes, so the copy takes the room the folder takes.
"""
import argparse
import os
import stat
import sys

from tools import package_names

# Any fixed time does; this one is what a folder packed without
# SOURCE_DATE_EPOCH carries.
DEFAULT_TIME = 946684800  # 2000-01-01 00:00:00 UTC
# What a folder or a file's inode costs on a file system, on top of its blocks.
ENTRY_ROOM = 4096
COPY_CHUNK = 1 << 20


def packing_time():
    return int(os.environ.get("SOURCE_DATE_EPOCH") or DEFAULT_TIME)


class Stager:
    def __init__(self, folder, follow_links):
        self.given = folder
        self.folder = os.path.abspath(folder)
        self.real_folder = os.path.realpath(folder)
        self.follow_links = follow_links
        self.faults = []
        self.warnings = []
        # (relative path, source path, is folder), parents before children.
        self.entries = []
        self.files = 0
        self.data_bytes = 0
        # What the copy takes on disk: the blocks of every file, not its length.
        self.room = 0

    def fault(self, relative, reason):
        self.faults.append((relative, reason))

    def check(self):
        """Walks the folder and checks every name; True when it can be copied."""
        self.walk(self.folder, "", {self.real_folder})
        refusals, self.warnings = package_names.check_entries(
            [(tuple(relative.split("/")), folder) for relative, _, folder in self.entries])
        self.faults = refusals + self.faults
        return not self.faults

    def report(self, out=sys.stderr):
        return package_names.report(self.faults, self.warnings, self.given, out)

    def unreadable(self, relative, error):
        self.fault(relative or ".", "cannot be read (%s): the build's account needs to read "
                   "every file and folder of the patch" % (error.strerror or error))

    def walk(self, source, relative, inside):
        """Collects the folder at source, shown as relative; inside holds the real
        paths of the folders being walked, so a link back into one is a loop."""
        try:
            names = sorted(os.listdir(source))
        except OSError as error:
            self.unreadable(relative, error)
            return
        for name in names:
            path = os.path.join(source, name)
            shown = relative + "/" + name if relative else name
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
            try:
                status = os.stat(path)
                if stat.S_ISREG(status.st_mode):
                    # Read as the copy will read it, so that a file only the copy would fail
                    # on is named now.
                    os.close(os.open(path, os.O_RDONLY))
            except OSError as error:
                self.unreadable(shown, error)
                continue
            if stat.S_ISDIR(status.st_mode):
                self.entries.append((shown, path, True))
                self.room += ENTRY_ROOM
                self.walk(path, shown, inside | {os.path.realpath(path)})
            elif stat.S_ISREG(status.st_mode):
                self.entries.append((shown, path, False))
                self.files += 1
                self.data_bytes += status.st_size
                self.room += status.st_blocks * 512 + ENTRY_ROOM
            else:
                self.fault(shown, "is neither a file nor a folder")

    def copy(self, destination, when, progress=None):
        """progress, when given, is called with the bytes copied so far, a chunk at a time:
        one large file is a long wait too."""
        os.makedirs(destination)
        done = 0
        for relative, source, folder in self.entries:
            target = os.path.join(destination, relative)
            if folder:
                os.mkdir(target)
                os.chmod(target, 0o755)
            else:
                start = done
                done += copy_sparse(source, target,
                                    progress and (lambda copied: progress(start + copied)))
                os.chmod(target, 0o644)
        # Children first: writing into a folder changes its time.
        for relative, _, _ in reversed(self.entries):
            os.utime(os.path.join(destination, relative), (when, when))
        os.utime(destination, (when, when))


def _data_runs(fd, size):
    """(start, end) of the parts of the file that hold data; holes are left out."""
    position = 0
    while position < size:
        try:
            start = os.lseek(fd, position, os.SEEK_DATA)
        except OSError:
            return  # nothing but a hole up to the end
        end = os.lseek(fd, start, os.SEEK_HOLE)
        yield start, end
        position = end


def copy_sparse(source, target, progress=None):
    """Copies the file's data and leaves its holes; returns its length. progress, when given,
    is called with the offset reached after each chunk."""
    with open(source, "rb") as src, open(target, "wb") as dst:
        size = os.fstat(src.fileno()).st_size
        try:
            runs = list(_data_runs(src.fileno(), size))
        except OSError:
            runs = [(0, size)]  # a file system that cannot tell its holes
        for start, end in runs:
            src.seek(start)
            dst.seek(start)
            left = end - start
            while left > 0:
                chunk = src.read(min(COPY_CHUNK, left))
                if not chunk:
                    break
                dst.write(chunk)
                left -= len(chunk)
                if progress:
                    progress(end - left)
        dst.truncate(size)
    return size


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--follow-links", action="store_true")
    parser.add_argument("folder")
    parser.add_argument("copy")
    args = parser.parse_args()
    stager = Stager(args.folder, args.follow_links)
    ok = stager.check()
    stager.report()
    if not ok:
        return 1
    stager.copy(args.copy, packing_time())
    return 0


if __name__ == "__main__":
    sys.exit(main())
