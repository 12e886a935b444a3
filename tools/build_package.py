"""The release engineer's command: a package from a folder of patch files.

Checks everything it can before it writes anything (the output's folder, the
patch folder and every name in it, the signing inputs, the room in the temporary
folder and on the output's disk), then shows each step as it goes: names checked,
copied, packed, tested, joined, signed, verified. The package is written beside
the output and takes its place only once it has passed every check: a failure at
any step leaves an earlier package at the output as it was.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap

from tools import (entry_paths, layout, package_names, package_signing, paths, stage_patch_tree,
                   tables)
from tools.publishing import (Refusal, Steps, Voice, check_output_folder, check_room,
                              megabytes, os_reason, replace_output, run_command, same_disk,
                              thousands, verify)

PROGRAM = os.environ.get("PROGRAM") or paths.PROGRAM
LIBRARY = os.environ.get("LIBRARY") or paths.LIBRARY
# The names are checked by the same assembler that joins them.
ASSEMBLER = package_names.ASSEMBLER

# Names relative to the folder, folders included, solid, best compression;
# modification times only, no owners, no references to identical files. Owners
# are stored whatever -ow- says, so rar runs under fakeroot, where every file is
# root's: the archive is the same whoever builds it.
# -y: rar never waits on a question; whatever it would ask about ends the step as a refusal.
RAR_PACK = ["rar", "a", "-y", "-r", "-s", "-m5", "-tsm", "-tsc-", "-tsa-", "-ow-", "-oi-",
            "-idcdn"]
RAR_TEST = ["rar", "t", "-y", "-idcdn"]
# What rar's archive may take beyond the data it packs: a header per entry with its name, and
# the little that incompressible data grows by.
ARCHIVE_ENTRY_ROOM = 512
ARCHIVE_GROWTH = 1.01

USAGE = """tools/build-package [--follow-links]
                           [--sign CERT.pem KEY.pem | --sign-pkcs12 FILE.p12] [--timestamp URL]
                           [--ca CA.pem] [--signer-sha256 HEX] [--verbose]
                           (FOLDER | --archive FILE.rar) OUTPUT.exe"""

EPILOG = """examples:
  tools/build-package patch/ out/my-patch.exe
  tools/build-package --archive ready.rar out/my-patch.exe
  tools/build-package --sign cert.pem key.pem patch/ out/my-patch.exe
  TARVENS_SIGN_PASSWORD=... tools/build-package --sign-pkcs12 signer.p12 patch/ out/my-patch.exe

The folder's contents become the archive's entries (Config.exe belongs at its
top, for the settings shortcut), dotfiles included. Refused before anything is
packed: a name Windows cannot hold or would change (forbidden characters, a
trailing dot or blank, a device name (below), two names
that land as one: equal but for case, or once composed), a symbolic link
(--follow-links packs what a link inside the folder points at), a file or folder
this account cannot read, an entry path longer than the program writes below
any game folder (the longest name the library's header holds; one that passes
Windows' 260 characters behind a deep game folder only warns), an output folder
that is missing or not writable or inside the patch folder, an output that is a
folder, a temporary folder without room for the copy and rar's archive, an
output's disk without room for the package (twice, when it is signed), signing
inputs that cannot sign. --archive joins a ready archive instead, after the same
name checks; a link in it is refused with the rest. The package is written beside
the output and replaces an existing one only once it has verified, after a line
saying so; any failure, refused or late, leaves the existing one as it was.

Times in the archive are SOURCE_DATE_EPOCH (2000-01-01 when unset), modes are
fixed and owners are root's, so the same files give the same bytes. Signing is
the last step; tools/sign-package signs a package built before, with the same
options and the same bytes as a result.

""" + package_signing.OPTIONS_HELP + """

PROGRAM=, LIBRARY= and ASSEMBLER= replace the files from out/ (scripts/build makes
them).

""" + textwrap.fill("Device names, in any case and with any extension: %s."
                    % tables.device_words(), 80)


VOICE = Voice("build-package")
say = VOICE.say
warn = VOICE.warn


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="tools/build-package", usage=USAGE, description=__doc__.split("\n\n")[0],
        epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--follow-links", action="store_true",
                        help="pack what a symbolic link inside the folder points at")
    package_signing.add_options(parser)
    parser.add_argument("--archive", metavar="FILE.rar", help="join a ready archive")
    parser.add_argument("paths", nargs="+", metavar="FOLDER OUTPUT.exe")
    args = parser.parse_args(argv)
    expected = 1 if args.archive else 2
    if len(args.paths) != expected:
        parser.error("give %s" % ("OUTPUT.exe with --archive" if args.archive
                                  else "FOLDER and OUTPUT.exe"))
    args.folder = None if args.archive else args.paths[0]
    args.output = args.paths[-1]
    package_signing.check_options(parser, args)
    return args


def check_tools(args):
    for path in (PROGRAM, LIBRARY, ASSEMBLER):
        if not os.path.isfile(path):
            raise Refusal("missing %s (run scripts/build first)" % path)
    for tool in ["rar", "fakeroot"] if args.folder else []:
        if not shutil.which(tool):
            raise Refusal("%s is not installed (scripts/setup installs it)" % tool)


def check_output(args):
    """The output's folder exists, takes a new file and is not the patch's; returns whether
    an output is there already."""
    output = args.output
    there = check_output_folder(output)
    folder = os.path.dirname(os.path.abspath(output))
    if args.folder and os.path.isdir(args.folder):
        patch = os.path.realpath(args.folder)
        if os.path.commonpath([os.path.realpath(folder), patch]) == patch:
            raise Refusal("the output %s lies inside the patch folder %s: the next build would "
                          "pack it into the patch; write it elsewhere" % (output, args.folder))
    if args.archive and os.path.exists(output) and os.path.samefile(output, args.archive):
        raise Refusal("the output %s is the archive itself" % output)
    return there


def check_folder(args):
    folder = args.folder
    try:
        os.stat(folder)
    except OSError as error:
        raise Refusal("no such folder: %s (%s)" % (folder, os_reason(error)))
    if not os.path.isdir(folder):
        raise Refusal("%s is a file, not a folder (%s): a ready .rar goes with --archive"
                      % (folder, os.strerror(20)))
    try:
        listed = os.listdir(folder)
    except OSError as error:
        raise Refusal("the folder %s cannot be read (%s): the build's account needs to read "
                      "every file and folder of the patch" % (folder, os_reason(error)))
    if not listed:
        raise Refusal("the folder is empty: %s" % folder)
    stager = stage_patch_tree.Stager(folder, args.follow_links)
    ok = stager.check()
    too_long, long_warnings, longest = entry_paths.check(
        [relative for relative, _, _ in stager.entries], layout.read(ASSEMBLER))
    stager.faults += too_long
    stager.warnings += long_warnings
    if ok and not too_long and not stager.files:
        raise Refusal("the folder holds no files: %s" % folder)
    if not os.path.isfile(os.path.join(folder, "Config.exe")):
        warn("%s has no Config.exe at its top; the settings shortcut will point at nothing"
             % folder)
    show_longest(longest)
    if not stager.report():
        raise Refusal(None)
    return stager


def show_longest(longest):
    path, length = longest
    if path:
        say("longest entry path: %d characters, %s (the program writes up to %d below any "
            "game folder)" % (length, package_names.shown(path),
                              layout.read(ASSEMBLER).entry_path_limit))


def archive_room(stager):
    """The most rar's archive of the copy may take: data that does not compress takes its own
    length again, and a little more, and each entry a header with its name. A sparse file's
    holes pack to next to nothing: its blocks count."""
    return int(stager.room * ARCHIVE_GROWTH) + ARCHIVE_ENTRY_ROOM * len(stager.entries)


def check_temporary_room(stager, work_parent):
    """The temporary folder must hold the copy, and rar's archive beside it."""
    try:
        status = os.statvfs(work_parent)
    except OSError as error:
        raise Refusal("the temporary folder %s cannot be used (%s)" % (work_parent,
                                                                       os_reason(error)))
    free = status.f_bavail * status.f_frsize
    if free < stager.room:
        raise Refusal("the temporary folder %s has %s free and the copy of %s needs %s (%s); "
                      "set TMPDIR to a folder with room" % (
                          work_parent, megabytes(free), stager.given,
                          megabytes(stager.room), os.strerror(28)))
    archive = archive_room(stager)
    if free < stager.room + archive:
        raise Refusal("the temporary folder %s has %s free: the copy of %s takes %s and rar's "
                      "archive beside it up to %s more, %s in all (%s); set TMPDIR to a folder "
                      "with room" % (work_parent, megabytes(free), stager.given,
                                     megabytes(stager.room), megabytes(archive),
                                     megabytes(stager.room + archive), os.strerror(28)))


def check_output_room(args, work_parent):
    """The output's disk must hold the package beside an existing one, and the signed copy
    beside that when it is signed; on the temporary folder's disk, with what is there at the
    time (the copy is gone once packed, the archive once joined)."""
    archive = archive_room(args.stager) if args.folder else os.path.getsize(args.archive)
    package = layout.read(ASSEMBLER).archive_offset + archive
    needed = package + (package + package_signing.SIGNATURE_ROOM if args.signing else 0)
    what = "the package and its signed copy beside it take" if args.signing else \
        "the package takes"
    folder = os.path.dirname(os.path.abspath(args.output))
    if args.folder and same_disk(folder, work_parent):
        needed = max(needed, archive + package, args.stager.room + archive)
        what += ", with the copy of %s and rar's archive on the same disk," % args.stager.given
    check_room(folder, needed, what, "free some room there, or write the package to another "
               "disk")


def check_archive(args):
    archive = args.archive
    if not os.path.isfile(archive):
        raise Refusal("no such archive: %s" % archive)
    listed = subprocess.run([ASSEMBLER, "--list-names", archive], capture_output=True)
    if listed.returncode != 0:
        raise Refusal("cannot list the names in %s: %s" % (
            archive, listed.stderr.decode("utf-8", "replace").strip()))
    entries = []
    links = []
    for line in listed.stdout.decode("utf-8", "surrogateescape").splitlines():
        kind, _, rest = line.partition("\t")
        name, _, reason = rest.partition("\t")
        if kind not in ("file", "folder", "link") or not name:
            raise Refusal("cannot read the names in %s: %r" % (archive, line))
        if kind == "link":
            # The assembler would refuse it only after the slow test; named here with the rest.
            links.append((name, reason or "is a link, and the program writes files"))
        entries.append((tuple(part for part in name.split("/") if part), kind == "folder"))
    refusals, warnings = package_names.check_entries(entries)
    too_long, long_warnings, longest = entry_paths.check(["/".join(path) for path, _ in entries],
                                                         layout.read(ASSEMBLER))
    refusals += links + too_long
    warnings += long_warnings
    show_longest(longest)
    if not package_names.report(refusals, warnings, archive, sys.stderr):
        raise Refusal(None)
    return len(entries)


def kept(args):
    """What a failed build says of the output's path."""
    return "the earlier %s is as it was" % args.output if args.replacing else \
        "nothing was written at %s" % args.output


def pack(args, work, steps):
    """The folder copied and packed; returns the archive. The copy goes once it is packed,
    so that the disk holds it and the package at no time together."""
    steps.start("copied", "copying the folder")
    tree = os.path.join(work, "tree")
    total = max(1, args.stager.data_bytes)
    args.stager.copy(tree, stage_patch_tree.packing_time(),
                     lambda done: steps.percent(done * 100 // total))
    steps.done("%d entries, %s, in %s" % (len(args.stager.entries),
                                          megabytes(args.stager.data_bytes), work))
    steps.start("packed", "packing (solid RAR, best compression)")
    archive = os.path.join(work, "patch.rar")
    status, log, _ = run_command(["fakeroot", "--", *RAR_PACK, "--", archive, "."], steps,
                                 cwd=tree, percent=True, merge=True)
    if status != 0:
        steps.interrupt()
        sys.stderr.write(log)
        raise Refusal("rar could not pack %s (status %d)%s; %s" % (
            args.folder, status, "; the temporary folder %s is full" % work
            if "write error" in log.lower() or "disk" in log.lower() else "", kept(args)))
    shutil.rmtree(tree)
    steps.done("%s bytes" % thousands(os.path.getsize(archive)))
    return archive


def join(args, archive, staged, steps):
    """Tests the archive with rar and joins the package at staged; returns its layout line."""
    steps.start("tested", "testing the archive with rar")
    status, log, _ = run_command([*RAR_TEST, "--", archive], steps, percent=True, merge=True)
    if status != 0:
        steps.interrupt()
        sys.stderr.write(log)
        raise Refusal("rar's test of %s failed (status %d); %s" % (archive, status, kept(args)))
    steps.done("every entry reads back")
    steps.start("joined", "joining program, library and archive")
    # The assembler's own steps and their times reach the publisher as it takes them.
    status, layout_line, _ = run_command([ASSEMBLER, PROGRAM, LIBRARY, archive, staged], steps,
                                         echo=True)
    if status != 0:
        steps.interrupt()
        raise Refusal("the assembler refused to join the package; %s" % kept(args))
    steps.done()
    return layout_line.strip().replace(staged, args.output, 1)


def build(args, work, steps):
    output = args.output
    # Beside the output, on its disk: the package takes its path in one rename.
    staged = output + ".building"
    signed = output + ".signing"
    try:
        archive = pack(args, work, steps) if args.folder else args.archive
        if args.signing and args.folder:
            package_signing.check_end_block(archive)
        layout_line = join(args, archive, staged, steps)
        if args.folder:
            os.remove(archive)
        final = staged
        if args.signing:
            steps.start("signed", "signing (Authenticode, SHA-256)")
            package_signing.sign(args, work, staged, signed, steps, output, kept(args))
            os.remove(staged)
            final = signed
            steps.done("%s bytes" % thousands(os.path.getsize(signed)))
        verify(ASSEMBLER, package_signing.verify_options(args), final, steps, kept(args))
        if args.replacing:
            say("replacing the existing %s" % output)
        replace_output(final, output)
        print(layout_line + (", signed: %d bytes" % os.path.getsize(output)
                             if args.signing else ""))
    finally:
        for path in (staged, signed):
            if os.path.exists(path):
                os.remove(path)


def main(argv):
    args = parse_arguments(argv)
    args.replacing = False
    try:
        return run(args)
    except (Refusal, package_names.NameCheckError) as refusal:
        if refusal.args[0]:
            if sys.stdout.isatty():
                sys.stdout.write("\n")
            VOICE.refuse(refusal.args[0])
        return 1
    except KeyboardInterrupt:
        VOICE.refuse("interrupted; %s" % kept(args))
        return 130
    except OSError as error:
        # What the checks could not foresee (a file changed during the build, a disk that
        # filled): one line, never a traceback.
        where = " ".join("%s" % f for f in (error.filename, error.filename2) if f)
        VOICE.refuse("%s%s; the package was not written, and %s" % (
            os_reason(error), " (%s)" % where if where else "", kept(args)))
        return 1
    except (subprocess.SubprocessError, UnicodeError, RuntimeError) as error:
        VOICE.refuse("%s; the package was not written, and %s" % (error, kept(args)))
        return 1


def run(args):
    check_tools(args)
    package_signing.check_inputs(args, VOICE)
    args.replacing = check_output(args)
    names = ["names checked", "copied", "packed", "tested", "joined", "signed", "verified"]
    if not args.folder:
        names = [n for n in names if n not in ("copied", "packed")]
    if not args.signing:
        names.remove("signed")
    steps = Steps(VOICE, names)
    steps.start("names checked", "checking the names and the room")
    work_parent = tempfile.gettempdir()
    if args.folder:
        args.stager = check_folder(args)
        check_temporary_room(args.stager, work_parent)
        detail = "%d files, %d folders, %s" % (
            args.stager.files, len(args.stager.entries) - args.stager.files,
            megabytes(args.stager.data_bytes))
    else:
        detail = "%d entries in %s" % (check_archive(args), args.archive)
        if args.signing:
            package_signing.check_end_block(args.archive)
    check_output_room(args, work_parent)
    steps.done(detail)
    if args.replacing:
        say("%s exists: it is replaced once the new package verifies" % args.output)
    work = tempfile.mkdtemp(prefix="build-package-")
    try:
        build(args, work, steps)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
