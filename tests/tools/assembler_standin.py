#!/usr/bin/env python3
"""The assembler, with --list-names answered from rar's technical listing for an assembler
built before it had the command: `file<TAB>NAME` or `folder<TAB>NAME` a line, as the real
one prints them. Every other command goes to the real assembler."""
import os
import subprocess
import sys

REAL = os.environ.get("REAL_ASSEMBLER") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "out",
    "assemble_package")

if len(sys.argv) == 3 and sys.argv[1] == "--list-names":
    listed = subprocess.run(["rar", "lt", "-scur", sys.argv[2]], capture_output=True)
    if listed.returncode != 0:
        sys.stderr.buffer.write(listed.stdout + listed.stderr)
        sys.exit(1)
    name = None
    for line in listed.stdout.decode("utf-8", "surrogateescape").splitlines():
        key, _, value = line.strip().partition(": ")
        if key == "Name":
            name = value
        elif key == "Type" and name is not None:
            kind = "folder" if value == "Directory" else "file"
            sys.stdout.buffer.write(("%s\t%s\n" % (kind, name)).encode("utf-8",
                                                                      "surrogateescape"))
            name = None
    sys.exit(0)
os.execv(REAL, [REAL] + sys.argv[1:])
