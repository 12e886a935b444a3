"""The release engineer's command: a package from a folder of patch files.

Checks everything it can before it writes anything (the output's folder, the
patch folder and every name in it, the room in the temporary folder), then
shows each step as it goes: names checked, copied, packed, tested, joined,
signed, verified.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time

from tools import entry_paths, layout, package_names, paths, stage_patch_tree, tables

PROGRAM = os.environ.get("PROGRAM") or paths.PROGRAM
LIBRARY = os.environ.get("LIBRARY") or paths.LIBRARY
# The names are checked by the same assembler that joins them.
ASSEMBLER = package_names.ASSEMBLER
PASSWORD_VARIABLE = "TARVENS_SIGN_PASSWORD"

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
# Off a terminal, a step shorter than this shows no percentages, only its line.
QUIET_STEP_S = 2

USAGE = """tools/build-package [--follow-links]
                           [--sign CERT.pem KEY.pem | --sign-pkcs12 FILE.p12] [--timestamp URL]
                           [--ca CA.pem] [--signer-sha256 HEX]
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
Windows' 260 characters behind a deep game folder only warns), an output folder that is missing or not writable or inside
the patch folder, an output that is a folder, a temporary folder without room for
the copy and rar's archive, signing inputs that cannot sign (a password that does
not open the PKCS#12 file or the key, a key that is not the certificate's).
--archive joins a ready archive instead, after the same name checks; a link in it
is refused with the rest. An existing output is replaced
only by a package that verified, after a line saying so; a refused build leaves
it alone, one whose package fails verification removes it.

Times in the archive are SOURCE_DATE_EPOCH (2000-01-01 when unset), modes are
fixed and owners are root's, so the same files give the same bytes. Signing
(Authenticode, SHA-256, osslsigncode) is the last step; the key's or the PKCS#12
file's password is read from TARVENS_SIGN_PASSWORD. Without --timestamp the
signing time is SOURCE_DATE_EPOCH, else the last commit's time of this checkout,
so a signed build repeats. The signed package must then verify; with --ca, its
signer must chain to CA.pem; with --signer-sha256, its signer's certificate must
have that SHA-256 fingerprint (out/assemble_package --verify prints it). PROGRAM=, LIBRARY= and ASSEMBLER= replace the files
from out/ (scripts/build makes them).

""" + textwrap.fill("Device names, in any case and with any extension: %s."
                    % tables.device_words(), 80)


class Refusal(Exception):
    """A reason not to build; nothing has been written when it is raised."""


def say(line):
    print("build-package: " + line, flush=True)


def warn(line):
    print("build-package: warning: " + line, file=sys.stderr, flush=True)


def os_reason(error):
    return error.strerror or str(error)


def megabytes(count):
    return "%.1f MB" % (count / 1e6)


class Steps:
    """Numbered steps with their times; a step's percentage is shown in place on a terminal,
    and otherwise at each quarter once the step has run for a while."""

    def __init__(self, names):
        self.names = names
        self.number = 0
        self.live = sys.stdout.isatty()
        self.started = None
        self.shown = -1

    def start(self, name, what=""):
        self.number = self.names.index(name) + 1
        self.started = time.monotonic()
        self.shown = -1
        self.current = name
        self.prefix = "[%d/%d] %s" % (self.number, len(self.names), what or name)
        if self.live:
            sys.stdout.write("build-package: %s ..." % self.prefix)
            sys.stdout.flush()
        else:
            say(self.prefix + " ...")

    def percent(self, value):
        value = max(0, min(100, int(value)))
        if self.live:
            if value != self.shown:
                sys.stdout.write("\rbuild-package: %s ... %3d%%" % (self.prefix, value))
                sys.stdout.flush()
            self.shown = value
        elif value // 25 > max(self.shown, 0) // 25 and value < 100 and \
                time.monotonic() - self.started >= QUIET_STEP_S:
            say("%s ... %d%%" % (self.prefix, value))
            self.shown = value

    def record(self, name, detail, took):
        """A step that ran before the steps were shown."""
        self.number = self.names.index(name) + 1
        self.current = name
        self.live, live = False, self.live
        self.started = time.monotonic() - took
        self.done(detail)
        self.live = live

    def done(self, detail=""):
        took = time.monotonic() - self.started
        line = "[%d/%d] %s%s (%.1f s)" % (self.number, len(self.names), self.current,
                                         ": " + detail if detail else "", took)
        if self.live:
            sys.stdout.write("\r\033[K")
        say(line)


def run_with_percent(command, steps, cwd=None):
    """Runs one of rar's commands, feeding its percentages to the step; returns (status,
    output)."""
    proc = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    output = bytearray()
    tail = b""
    while True:
        chunk = proc.stdout.read1(4096)
        if not chunk:
            break
        output += chunk
        found = re.findall(rb"(\d{1,3})%", tail + chunk)
        if found:
            steps.percent(int(found[-1]))
        tail = chunk[-4:]
    return proc.wait(), output.decode("utf-8", "replace")


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="tools/build-package", usage=USAGE, description=__doc__.split("\n\n")[0],
        epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--follow-links", action="store_true",
                        help="pack what a symbolic link inside the folder points at")
    sign = parser.add_mutually_exclusive_group()
    sign.add_argument("--sign", nargs=2, metavar=("CERT.pem", "KEY.pem"),
                      help="sign with a certificate and key in PEM")
    sign.add_argument("--sign-pkcs12", metavar="FILE.p12", help="sign with one PKCS#12 file")
    parser.add_argument("--timestamp", metavar="URL", help="a time-stamping authority's URL")
    parser.add_argument("--ca", metavar="CA.pem",
                        help="the signed package's signer must chain to this CA")
    parser.add_argument("--signer-sha256", metavar="HEX",
                        help="the signed package's signer must have this fingerprint")
    parser.add_argument("--archive", metavar="FILE.rar", help="join a ready archive")
    parser.add_argument("paths", nargs="+", metavar="FOLDER OUTPUT.exe")
    args = parser.parse_args(argv)
    expected = 1 if args.archive else 2
    if len(args.paths) != expected:
        parser.error("give %s" % ("OUTPUT.exe with --archive" if args.archive
                                  else "FOLDER and OUTPUT.exe"))
    args.folder = None if args.archive else args.paths[0]
    args.output = args.paths[-1]
    args.signing = bool(args.sign or args.sign_pkcs12)
    if args.timestamp and not args.signing:
        parser.error("--timestamp needs --sign or --sign-pkcs12")
    if args.ca and not args.signing:
        parser.error("--ca needs --sign or --sign-pkcs12")
    if args.signer_sha256 and not args.signing:
        parser.error("--signer-sha256 needs --sign or --sign-pkcs12")
    return args


def check_tools(args):
    for path in (PROGRAM, LIBRARY, ASSEMBLER):
        if not os.path.isfile(path):
            raise Refusal("missing %s (run scripts/build first)" % path)
    needed = ["osslsigncode"] if args.signing else []
    if args.folder:
        needed += ["rar", "fakeroot"]
    for tool in needed:
        if not shutil.which(tool):
            raise Refusal("%s is not installed (scripts/setup installs it)" % tool)
    for path in (args.sign or []) + [p for p in (args.sign_pkcs12, args.ca) if p]:
        if not os.path.isfile(path):
            raise Refusal("no such file: %s" % path)


def openssl(*command, env=None, given=None):
    """One openssl command; given is its standard input."""
    return subprocess.run(["openssl", *command], capture_output=True, text=True,
                          input=given if given is not None else "", env=env)


def openssl_reason(result):
    """openssl's first line that says something, without its error-code prefix."""
    for line in result.stderr.splitlines():
        line = line.strip()
        if line:
            return re.sub(r"^[0-9A-F]{6,}:error:[0-9A-F]*:?", "", line).strip() or line
    return "status %d" % result.returncode


def public_key(result, what, path):
    if result.returncode != 0:
        raise Refusal("%s %s cannot be read: %s" % (what, path, openssl_reason(result)))
    return result.stdout.strip()


def check_signing_inputs(args):
    """The signing step comes last, minutes into a build: its inputs are checked here, before
    anything is copied or packed, as osslsigncode will read them."""
    if not args.signing:
        return
    if not shutil.which("openssl"):
        raise Refusal("openssl is not installed (scripts/setup installs it)")
    env = dict(os.environ)
    env.setdefault(PASSWORD_VARIABLE, "")
    password = "env:" + PASSWORD_VARIABLE
    if args.sign_pkcs12:
        path = args.sign_pkcs12
        opened = openssl("pkcs12", "-in", path, "-nodes", "-clcerts", "-passin", password, env=env)
        if opened.returncode != 0:
            reason = openssl_reason(opened)
            if "mac verify" in reason.lower() or "password" in reason.lower():
                raise Refusal("the PKCS#12 file %s does not open with the password in %s "
                              "(%s): set %s to its password" % (
                                  path, PASSWORD_VARIABLE,
                                  "which is empty" if not env[PASSWORD_VARIABLE] else "wrong",
                                  PASSWORD_VARIABLE))
            raise Refusal("the PKCS#12 file %s cannot be read: %s" % (path, reason))
        text = opened.stdout
        if "PRIVATE KEY" not in text or "CERTIFICATE" not in text:
            raise Refusal("the PKCS#12 file %s holds no %s" % (
                path, "private key" if "PRIVATE KEY" not in text else "certificate"))
        certificate = text[text.index("-----BEGIN CERTIFICATE-----"):]
        key = public_key(openssl("pkey", "-pubout", given=text), "the private key in", path)
        cert_key = public_key(openssl("x509", "-noout", "-pubkey", given=certificate),
                              "the first certificate in", path)
        cert_path, key_path = path, path
    else:
        cert_path, key_path = args.sign
        cert_key = public_key(openssl("x509", "-in", cert_path, "-noout", "-pubkey"),
                              "the certificate", cert_path)
        read = openssl("pkey", "-in", key_path, "-pubout", "-passin", password, env=env)
        if read.returncode != 0 and "ENCRYPTED" in open_text(key_path):
            raise Refusal("the key %s is locked and does not open with the password in %s "
                          "(%s): set %s to its password" % (
                              key_path, PASSWORD_VARIABLE,
                              "which is empty" if not env[PASSWORD_VARIABLE] else "wrong",
                              PASSWORD_VARIABLE))
        key = public_key(read, "the key", key_path)
    if key != cert_key:
        raise Refusal("the key %s is not the certificate %s's: the certificate was issued for "
                      "another key, so nothing it signed would verify" % (key_path, cert_path)
                      if cert_path != key_path else
                      "the PKCS#12 file %s holds a key that is not its certificate's" % cert_path)


def open_text(path):
    with open(path, "rb") as f:
        return f.read(1 << 16).decode("ascii", "replace")


def check_output(args):
    """The output's folder exists, takes a new file and is not the patch's; returns whether
    an output is there already."""
    output = args.output
    if os.path.isdir(output):
        raise Refusal("the output %s is a folder (%s): name the package's file, such as %s"
                      % (output, os.strerror(21), os.path.join(output, "my-patch.exe")))
    folder = os.path.dirname(os.path.abspath(output))
    try:
        os.stat(folder)
    except OSError as error:
        raise Refusal("the output's folder %s cannot be used (%s): make it first, or name "
                      "another" % (folder, os_reason(error)))
    if not os.path.isdir(folder):
        raise Refusal("the output's folder %s is not a folder (%s)" % (folder, os.strerror(20)))
    try:
        fd, probe = tempfile.mkstemp(dir=folder, prefix=".build-package-")
        os.close(fd)
        os.remove(probe)
    except OSError as error:
        raise Refusal("cannot write in the output's folder %s (%s)" % (folder, os_reason(error)))
    if args.folder and os.path.isdir(args.folder):
        patch = os.path.realpath(args.folder)
        if os.path.commonpath([os.path.realpath(folder), patch]) == patch:
            raise Refusal("the output %s lies inside the patch folder %s: the next build would "
                          "pack it into the patch; write it elsewhere" % (output, args.folder))
    if args.archive and os.path.exists(output) and os.path.samefile(output, args.archive):
        raise Refusal("the output %s is the archive itself" % output)
    return os.path.isfile(output)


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


def check_room(stager, work_parent):
    """The temporary folder must hold the copy, and should hold the archive beside it."""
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
    # rar writes the archive beside the copy; data that does not compress takes its own length
    # again, and a little more. A sparse file's holes pack to next to nothing: its blocks count.
    archive = int(stager.room * ARCHIVE_GROWTH) + ARCHIVE_ENTRY_ROOM * len(stager.entries)
    if free < stager.room + archive:
        raise Refusal("the temporary folder %s has %s free: the copy of %s takes %s and rar's "
                      "archive beside it up to %s more, %s in all (%s); set TMPDIR to a folder "
                      "with room" % (work_parent, megabytes(free), stager.given,
                                     megabytes(stager.room), megabytes(archive),
                                     megabytes(stager.room + archive), os.strerror(28)))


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


def check_end_block(archive):
    """A signature lies behind the archive, where a reader of an archive without an
    end-of-archive block looks for the next header."""
    result = subprocess.run([sys.executable, paths.RAR_END_BLOCK, archive],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise Refusal("--sign refuses %s: %s. A signature appended behind an archive without "
                      "an end-of-archive block reads as a damaged header: every player would "
                      'see "Archive Damadged!". Pack it with an end block (Debian\'s rar always '
                      "writes one)." % (archive, result.stdout.strip()))


def signing_time():
    """SOURCE_DATE_EPOCH, else the last commit's time; None when neither is known."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return os.environ["SOURCE_DATE_EPOCH"], "SOURCE_DATE_EPOCH"
    result = subprocess.run(["git", "-C", paths.ROOT, "log", "-1", "--format=%ct"],
                            capture_output=True, text=True)
    if result.returncode == 0 and result.stdout.strip().isdigit():
        return result.stdout.strip(), "the last commit's time"
    return None, None


def build(args, work, steps, replacing):
    output = args.output
    staged = output + ".building"
    signed = output + ".signing"
    made = [staged, signed]
    try:
        archive = args.archive
        if args.folder:
            steps.start("copied", "copying the folder")
            tree = os.path.join(work, "tree")
            total = max(1, args.stager.data_bytes)
            args.stager.copy(tree, stage_patch_tree.packing_time(),
                             lambda done: steps.percent(done * 100 // total))
            steps.done("%d entries, %s, in %s" % (len(args.stager.entries),
                                                  megabytes(args.stager.data_bytes), work))
            steps.start("packed", "packing (solid RAR, best compression)")
            archive = os.path.join(work, "patch.rar")
            status, log = run_with_percent(["fakeroot", "--", *RAR_PACK, "--", archive, "."],
                                           steps, cwd=tree)
            if status != 0:
                sys.stderr.write(log)
                raise Refusal("rar could not pack %s (status %d)%s" % (
                    args.folder, status, "; the temporary folder %s is full" % work
                    if "write error" in log.lower() or "disk" in log.lower() else ""))
            steps.done("%s bytes" % format(os.path.getsize(archive), ","))
        if args.signing:
            check_end_block(archive)
        steps.start("tested", "testing the archive with rar")
        status, log = run_with_percent([*RAR_TEST, "--", archive], steps)
        if status != 0:
            sys.stderr.write(log)
            raise Refusal("rar's test of %s failed (status %d)" % (archive, status))
        steps.done("every entry reads back")
        steps.start("joined", "joining program, library and archive")
        if steps.live:
            # The assembler's step lines follow on lines of their own.
            sys.stdout.write("\n")
            sys.stdout.flush()
        # The assembler's own steps and their times reach the publisher as it takes them.
        joined = subprocess.run([ASSEMBLER, PROGRAM, LIBRARY, archive, staged],
                                stdout=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL)
        if joined.returncode != 0:
            sys.stderr.write(joined.stdout)
            raise Refusal("the assembler refused to join the package")
        layout = joined.stdout.strip().replace(staged, output, 1)
        steps.done()
        final = staged
        if args.signing:
            steps.start("signed", "signing (Authenticode, SHA-256)")
            sign(args, work, staged, signed)
            final = signed
            steps.done("%s bytes" % format(os.path.getsize(signed), ","))
        steps.start("verified", "verifying layout, seal and signature")
        asked = (["--ca", args.ca] if args.ca else []) + \
            (["--signer-sha256", args.signer_sha256] if args.signer_sha256 else [])
        verified = subprocess.run([ASSEMBLER, "--verify", *asked, final], capture_output=True,
                                  text=True)
        if verified.returncode != 0:
            sys.stderr.write(verified.stdout + verified.stderr)
            if replacing:
                # What is there was made by an earlier build: left in place, it would pass
                # for this one's.
                os.remove(output)
                raise Refusal("the new package does not verify; the earlier %s was removed, "
                              "so that it is not taken for this build" % output)
            raise Refusal("%s does not verify; the package was not written" % output)
        steps.done()
        if replacing:
            say("replacing the existing %s" % output)
        os.replace(final, output)
        print(layout + (", signed: %d bytes" % os.path.getsize(output) if args.signing else ""))
    finally:
        for path in made:
            if os.path.exists(path):
                os.remove(path)


def sign(args, work, unsigned, signed):
    options = ["-h", "sha256"]
    if args.sign:
        options = ["-certs", args.sign[0], "-key", args.sign[1]] + options
    else:
        options = ["-pkcs12", args.sign_pkcs12] + options
    password = os.environ.get(PASSWORD_VARIABLE, "")
    if password:
        # The password reaches osslsigncode through a file only this user can read.
        path = os.path.join(work, "password")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(password)
        options += ["-readpass", path]
    if args.timestamp:
        options += ["-ts", args.timestamp]
    else:
        when, source = signing_time()
        if when:
            options += ["-time", when]
        else:
            warn("no SOURCE_DATE_EPOCH and no commit: the signing time is now, so this "
                 "signed build will not repeat")
    result = subprocess.run(["osslsigncode", "sign", *options, "-in", unsigned, "-out", signed],
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.stderr.write(result.stdout + result.stderr)
        raise Refusal("signing failed")


def main(argv):
    args = parse_arguments(argv)
    try:
        return run(args)
    except (Refusal, package_names.NameCheckError) as refusal:
        if refusal.args[0]:
            if sys.stdout.isatty():
                sys.stdout.write("\n")
            print("build-package: " + refusal.args[0], file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("\nbuild-package: interrupted; nothing was written", file=sys.stderr)
        return 130
    except OSError as error:
        # What the checks could not foresee (a file changed during the build, a disk that
        # filled): one line, never a traceback.
        where = " ".join("%s" % f for f in (error.filename, error.filename2) if f)
        print("build-package: %s%s; the package was not written" % (
            os_reason(error), " (%s)" % where if where else ""), file=sys.stderr)
        return 1
    except (subprocess.SubprocessError, UnicodeError, RuntimeError) as error:
        print("build-package: %s; the package was not written" % error, file=sys.stderr)
        return 1


def run(args):
    check_tools(args)
    check_signing_inputs(args)
    replacing = check_output(args)
    names = ["names checked", "copied", "packed", "tested", "joined", "signed", "verified"]
    if not args.folder:
        names = [n for n in names if n not in ("copied", "packed")]
    if not args.signing:
        names.remove("signed")
    steps = Steps(names)
    started = time.monotonic()
    if args.folder:
        args.stager = check_folder(args)
        work_parent = tempfile.gettempdir()
        check_room(args.stager, work_parent)
        detail = "%d files, %d folders, %s" % (
            args.stager.files, len(args.stager.entries) - args.stager.files,
            megabytes(args.stager.data_bytes))
    else:
        detail = "%d entries in %s" % (check_archive(args), args.archive)
    if args.signing and args.archive:
        check_end_block(args.archive)
    steps.record("names checked", detail, time.monotonic() - started)
    if replacing:
        say("%s exists: it is replaced once the new package verifies" % args.output)
    work = tempfile.mkdtemp(prefix="build-package-")
    try:
        build(args, work, steps, replacing)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
