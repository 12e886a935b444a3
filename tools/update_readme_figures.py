#!/usr/bin/env python3
"""Writes the build's figures into README.md between its figures markers, from what the build
made: the layout as `out/assemble_package --layout` gives it and the sizes of the built files.

    tools/update_readme_figures.py [--check] [--readme FILE]

--check changes nothing and exits 1, naming each figure, when the README's differ from the
build's (run scripts/build first; scripts/update-docs --figures writes them).
"""
import argparse
import os
import re
import sys

from tools import layout, paths

BEGIN = "<!-- figures:begin -->"
END = "<!-- figures:end -->"
README = os.path.join(paths.ROOT, "README.md")
# scripts/build records the linked program's size here; build/win32/program.exe is that image.
LINKED_SIZE = os.path.join(paths.WIN32, "program.exe.linked-size")


def thousands(value):
    return format(value, ",")


def figures():
    """(figure, value) rows, in the README's order."""
    built = layout.read()
    try:
        with open(LINKED_SIZE) as f:
            linked = int(f.read().strip())
        library = os.path.getsize(paths.LIBRARY)
        package = os.path.getsize(paths.DEMO_PACKAGE)
    except (OSError, ValueError) as error:
        raise RuntimeError("the built files cannot be read (run scripts/build first): %s"
                           % error) from error
    return [
        ("program region (`out/program.exe`, padded)", thousands(built.program_image_size) +
         " bytes"),
        ("program image, linked (room %s before the seal)" % thousands(built.seal_offset),
         thousands(linked) + " bytes"),
        ("library (`out/unrar.dll`)", thousands(library) + " bytes"),
        ("library region (the library rounded up to %s)" % thousands(built.region_alignment),
         thousands(built.library_image_size) + " bytes"),
        ("archive offset", thousands(built.archive_offset)),
        ("seal", "%s bytes at %s" % (thousands(built.seal_size), thousands(built.seal_offset))),
        ("longest entry path the program writes, below any game folder", "%d characters" %
         built.entry_path_limit),
        # Its entries carry the commit's time, which packs to a few bytes more or less from one
        # commit to the next: the size to a tenth of a megabyte holds.
        ("demo package (`out/tarvens-patch.exe`)", "%.1f MB" % (package / 1e6)),
    ]


def table():
    rows = ["| figure | this build |", "|---|---|"]
    rows += ["| %s | %s |" % row for row in figures()]
    return "\n".join(rows)


def rewritten(readme):
    pattern = re.compile(re.escape(BEGIN) + r"\n.*?" + re.escape(END), re.S)
    if not pattern.search(readme):
        raise RuntimeError("README.md has no %s ... %s block" % (BEGIN, END))
    return pattern.sub(lambda m: BEGIN + "\n" + table() + "\n" + END, readme)


def main():
    parser = argparse.ArgumentParser(prog="tools/update_readme_figures.py",
                                     description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true",
                        help="change nothing; exit 1 when the README's figures are not the "
                             "build's")
    parser.add_argument("--readme", default=README, metavar="FILE",
                        help="another copy of the README (the tests' own)")
    args = parser.parse_args()
    try:
        with open(args.readme, encoding="utf-8") as f:
            readme = f.read()
        new = rewritten(readme)
    except (OSError, RuntimeError) as error:
        print("update_readme_figures: %s" % error, file=sys.stderr)
        return 2
    if args.check:
        if new == readme:
            print("README.md: every figure is this build's")
            return 0
        old_rows = set(readme.splitlines())
        for line in new.splitlines():
            if line.startswith("| ") and line not in old_rows and BEGIN not in line:
                print("README.md differs from the build: %s" % line, file=sys.stderr)
        print("update_readme_figures: README.md's figures are not this build's; "
              "run scripts/update-docs --figures", file=sys.stderr)
        return 1
    if new != readme:
        with open(args.readme, "w", encoding="utf-8") as f:
            f.write(new)
    print("README.md: the build's figures")
    return 0


if __name__ == "__main__":
    sys.exit(main())
