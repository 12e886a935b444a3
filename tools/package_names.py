"""Whether every entry of a patch lands on Windows under the name it has in the patch.

    check_entries(entries) -> (refusals, warnings)

entries are (path, is_folder) with path a tuple of names, the folder's or the archive's.
A refusal is a name Windows refuses or changes, or two names that land as one; a warning
is a name that lands but may not be what the publisher meant (a decomposed name, which
lands composed). How long a path may be is tools/entry_paths.py's.

Whether one name lands as it is (device names, a trailing dot or blank, the characters
Windows forbids, a stream, what the library drops) is the assembler's to say
(`assemble_package --check-names`): it holds the program's own rules, so that a folder
the tools pack is one the program lands. What is left here is about the Linux folder: a
name that is not UTF-8 or holds a backslash, and names that land as one.

Two names land as one when they are equal after the composition the library applies to
every name (NFC, but for the characters NFC would swap for another: the Kelvin sign stays
itself) and the program's case rule (src/core/case_fold.h), which maps one UTF-16 unit to
one unit, as NTFS's upcase table does: ß and the Kelvin sign have no such upper case and stay
themselves, unlike in Python's casefold, which would make them twins of ss and k.
"""
import os
import subprocess
import unicodedata

from tools import paths

ASSEMBLER = os.environ.get("ASSEMBLER") or paths.ASSEMBLER
# The assembler's status when it refuses a name.
_CHECK_NAMES_REFUSED = 1


def shown(path):
    """A path for a message: Windows' separators left as "/", bytes that are not UTF-8 as
    \\xNN, combining marks as \\uNNNN so that a decomposed name is told from its twin."""
    text = path.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
    return "".join("\\u%04X" % ord(c) if unicodedata.combining(c) else c for c in text)


def _singleton(c):
    """True for a character whose canonical decomposition is one other character, such as
    the Kelvin or the Ohm sign: the library composes marks onto letters, and leaves these."""
    decomposition = unicodedata.decomposition(c)
    return bool(decomposition) and not decomposition.startswith("<") and \
        " " not in decomposition


def composed(name):
    """The name as the library writes it: NFC, the singletons left as they are."""
    parts = []
    run = ""
    for c in name:
        if _singleton(c):
            parts += [unicodedata.normalize("NFC", run), c]
            run = ""
        else:
            run += c
    return "".join(parts) + unicodedata.normalize("NFC", run)


def ntfs_upcase(name):
    """The name as the program compares it (src/core/case_fold.h): each UTF-16 unit upper-cased
    where its upper case is one unit, left alone otherwise; a character past U+FFFF is two
    units, which have no case, as in NTFS's upcase table."""
    return "".join(u if len(u) == 1 and ord(c) <= 0xFFFF and ord(u) <= 0xFFFF else c
                   for c in name for u in (c.upper(),))


def landing_key(name):
    """Two names with one key are one file or folder on Windows."""
    return ntfs_upcase(composed(name))


class NameCheckError(Exception):
    """The assembler could not check the names."""


def landing_faults(names):
    """{name: reason} for each of names that would not land on Windows as it is, as the
    assembler's --check-names says by the program's rules. Names that are not UTF-8 are
    left to linux_name_faults."""
    sent = sorted({n for n in names if _is_utf8(n)})
    # Its names are one a line; a line feed is a control character like any other to the
    # rules, so another one stands in for it.
    lines = "".join(n.replace("\n", "\x01") + "\n" for n in sent)
    try:
        checked = subprocess.run([ASSEMBLER, "--check-names", "-"], input=lines.encode("utf-8"),
                                 capture_output=True)
    except OSError as error:
        raise NameCheckError("cannot run %s: %s" % (ASSEMBLER, error.strerror))
    if checked.returncode not in (0, _CHECK_NAMES_REFUSED):
        raise NameCheckError("%s --check-names failed: %s" % (
            ASSEMBLER, checked.stderr.decode("utf-8", "replace").strip()))
    faults = {}
    for line in checked.stdout.decode("utf-8").split("\n"):
        if line:
            number, _key, reason, _name = line.split("\t", 3)
            faults[sent[int(number) - 1]] = reason
    return faults


def _is_utf8(name):
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def linux_name_faults(name):
    """What a Linux name holds that the archive or Windows cannot take as one name."""
    faults = []
    if not _is_utf8(name):
        faults.append("not valid UTF-8, so the archive cannot store it as a name")
    if "\\" in name:
        faults.append("holds a backslash, which Windows takes for a folder separator")
    return faults


def _joined(path):
    return "/".join(path)


def check_entries(entries):
    """The refusals and warnings for entries, each a ("path", reason) pair."""
    refusals = []
    warnings = []
    # Every folder a path passes through, whether or not it is an entry of its own.
    names = {}
    for path, is_folder in entries:
        for depth in range(1, len(path) + 1):
            names.setdefault(path[:depth], is_folder or depth < len(path))
    listed = {}
    for path, _ in entries:
        listed[path] = listed.get(path, 0) + 1
    for path, count in sorted(listed.items()):
        if count > 1:
            refusals.append((_joined(path), "is in the archive %d times, and each one "
                             "overwrites the one before" % count))
    by_parent = {}
    landing = landing_faults(path[-1] for path in names)
    for path in sorted(names):
        for reason in linux_name_faults(path[-1]):
            refusals.append((_joined(path), reason))
        if path[-1] in landing:
            refusals.append((_joined(path), landing[path[-1]]))
        by_parent.setdefault((path[:-1], landing_key(path[-1])), []).append(path)
        relative = _joined(path)
        if composed(path[-1]) != path[-1]:
            warnings.append((relative, 'is a decomposed name and lands composed (NFC) as "%s"'
                             % shown(composed(path[-1]))))
    for group in by_parent.values():
        if len(group) < 2:
            continue
        first, others = group[0], group[1:]
        nfc_twins = [p for p in others if composed(p[-1]) == composed(first[-1])]
        case_twins = [p for p in others if p not in nfc_twins]
        if nfc_twins:
            refusals.append((_joined(first), "is the same name as " + _quoted(nfc_twins) +
                             " once composed (NFC), as the library composes every name: one "
                             "would overwrite the other"))
        if case_twins:
            refusals.append((_joined(first), "differs only in case from " +
                             _quoted(case_twins) + ", and Windows holds one of them"))
    return refusals, warnings


def _quoted(paths):
    return ", ".join('"%s"' % shown(_joined(p)) for p in paths)


def report(refusals, warnings, subject, out):
    """Writes the refusals and warnings as build-package's lines; True if nothing is refused."""
    for path, reason in warnings:
        print('build-package: warning: "%s" %s' % (shown(path), reason), file=out)
    for path, reason in refusals:
        print('build-package: "%s": %s' % (shown(path), reason), file=out)
    if refusals:
        print("build-package: %d refusal(s) for %s, which Windows cannot hold as it is; "
              "nothing was packed" % (len(refusals), subject), file=out)
    return not refusals
