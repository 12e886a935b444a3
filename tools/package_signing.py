"""Authenticode signing of a package, as tools/build-package --sign and tools/sign-package do it:
the options, the checks of every input before anything is copied, the signing time, and
osslsigncode's run with its failures said in the tool's own words.

Every input is checked up front, as osslsigncode and the verification after it will read it:
the PKCS#12 file or the locked key opens with TARVENS_SIGN_PASSWORD, the key is the
certificate's, every certificate that goes into the signature is valid now (one that runs out
within EXPIRY_WARNING_DAYS is warned about), and, when asked, the signer is the one
--signer-sha256 names and chains to --ca. A signature by a certificate that has run out, or
is not valid yet, does not verify on a player's machine.
"""
import calendar
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from tools import paths, publishing
from tools.publishing import Refusal, megabytes

PASSWORD_VARIABLE = "TARVENS_SIGN_PASSWORD"
EXPIRY_WARNING_DAYS = 30
# Far more than the certificate table osslsigncode appends takes (the signature, the
# certificates it carries, a time stamp): the signed copy is the package and this.
SIGNATURE_ROOM = 1 << 20
CERTIFICATE = re.compile(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n?", re.S)

OPTIONS_HELP = """Signing (Authenticode, SHA-256, osslsigncode): --sign CERT.pem KEY.pem or
--sign-pkcs12 FILE.p12; the key's or the PKCS#12 file's password is read from
TARVENS_SIGN_PASSWORD, never from the command line. Every signing input is checked before
anything is copied: the password opens the file, the key is the certificate's, every
certificate is valid now (one that runs out within 30 days is warned about), and the signer
has the --signer-sha256 fingerprint and chains to --ca when they are given. Without
--timestamp the signing time is SOURCE_DATE_EPOCH, else the last commit's time of this
checkout (read whoever owns it), so a signed build repeats. The signed package must then
verify; with --ca, its signer must chain to CA.pem; with --signer-sha256, its signer's
certificate must have that SHA-256 fingerprint (out/assemble_package --verify prints it).
A failure of the signer is said with the path and the reason; --verbose adds osslsigncode's
own lines."""


def add_options(parser, required=False):
    sign = parser.add_mutually_exclusive_group(required=required)
    sign.add_argument("--sign", nargs=2, metavar=("CERT.pem", "KEY.pem"),
                      help="sign with a certificate and key in PEM")
    sign.add_argument("--sign-pkcs12", metavar="FILE.p12", help="sign with one PKCS#12 file")
    parser.add_argument("--timestamp", metavar="URL", help="a time-stamping authority's URL")
    parser.add_argument("--ca", metavar="CA.pem",
                        help="the signed package's signer must chain to this CA")
    parser.add_argument("--signer-sha256", metavar="HEX",
                        help="the signed package's signer must have this fingerprint")
    parser.add_argument("--verbose", action="store_true",
                        help="show osslsigncode's own lines when it fails")


def check_options(parser, args):
    args.signing = bool(args.sign or args.sign_pkcs12)
    for option, given in (("--timestamp", args.timestamp), ("--ca", args.ca),
                          ("--signer-sha256", args.signer_sha256)):
        if given and not args.signing:
            parser.error("%s needs --sign or --sign-pkcs12" % option)


def verify_options(args):
    """What the verification after signing is given, so that it checks what was asked."""
    return (["--ca", args.ca] if args.ca else []) + \
        (["--signer-sha256", args.signer_sha256] if args.signer_sha256 else [])


def openssl(*command, env=None, given=None):
    """One openssl command; given is its standard input."""
    return subprocess.run(["openssl", *command], capture_output=True, text=True,
                          input=given if given is not None else "", env=env)


def openssl_reason(result):
    """openssl's first line that says something, without its error-code prefix."""
    for line in (result.stderr + result.stdout).splitlines():
        line = line.strip()
        if line:
            return re.sub(r"^[0-9A-F]{6,}:error:[0-9A-F]*:?", "", line).strip() or line
    return "status %d" % result.returncode


def public_key(result, what, path):
    if result.returncode != 0:
        raise Refusal("%s %s cannot be read: %s" % (what, path, openssl_reason(result)))
    return result.stdout.strip()


def open_text(path):
    with open(path, "rb") as f:
        return f.read(1 << 16).decode("ascii", "replace")


def password_refusal(what, env):
    return Refusal("%s does not open with the password in %s (%s): set %s to its password" % (
        what, PASSWORD_VARIABLE, "which is empty" if not env[PASSWORD_VARIABLE] else "wrong",
        PASSWORD_VARIABLE))


class Signer:
    """What signing reads: the certificate's path and the key's (one file for PKCS#12), the
    signer's certificate and those it carries, as PEM text."""

    def __init__(self, cert_path, key_path, certificate, carried):
        self.cert_path = cert_path
        self.key_path = key_path
        self.certificate = certificate
        self.carried = carried


def read_signer(args, env):
    """The signer's certificate and key as osslsigncode will read them; refuses a file that
    does not open or a key that is not the certificate's."""
    password = "env:" + PASSWORD_VARIABLE
    if args.sign_pkcs12:
        path = args.sign_pkcs12
        opened = openssl("pkcs12", "-in", path, "-nodes", "-clcerts", "-passin", password, env=env)
        if opened.returncode != 0:
            reason = openssl_reason(opened)
            if "mac verify" in reason.lower() or "password" in reason.lower():
                raise password_refusal("the PKCS#12 file " + path, env)
            raise Refusal("the PKCS#12 file %s cannot be read: %s" % (path, reason))
        text = opened.stdout
        if "PRIVATE KEY" not in text or "CERTIFICATE" not in text:
            raise Refusal("the PKCS#12 file %s holds no %s" % (
                path, "private key" if "PRIVATE KEY" not in text else "certificate"))
        certificate = CERTIFICATE.search(text).group(0)
        others = openssl("pkcs12", "-in", path, "-nokeys", "-cacerts", "-passin", password,
                         env=env)
        carried = CERTIFICATE.findall(others.stdout) if others.returncode == 0 else []
        key = public_key(openssl("pkey", "-pubout", given=text), "the private key in", path)
        cert_key = public_key(openssl("x509", "-noout", "-pubkey", given=certificate),
                              "the first certificate in", path)
        signer = Signer(path, path, certificate, carried)
    else:
        cert_path, key_path = args.sign
        found = CERTIFICATE.findall(open_text(cert_path))
        cert_key = public_key(openssl("x509", "-in", cert_path, "-noout", "-pubkey"),
                              "the certificate", cert_path)
        read = openssl("pkey", "-in", key_path, "-pubout", "-passin", password, env=env)
        if read.returncode != 0 and "ENCRYPTED" in open_text(key_path):
            raise password_refusal("the key %s is locked and" % key_path, env)
        key = public_key(read, "the key", key_path)
        signer = Signer(cert_path, key_path, found[0], found[1:])
    if key != cert_key:
        raise Refusal("the key %s is not the certificate %s's: the certificate was issued for "
                      "another key, so nothing it signed would verify" % (
                          signer.key_path, signer.cert_path)
                      if signer.cert_path != signer.key_path else
                      "the PKCS#12 file %s holds a key that is not its certificate's"
                      % signer.cert_path)
    return signer


def certificate_fields(certificate):
    """subject, the validity's two ends as Unix times, and the SHA-256 fingerprint in
    lower-case hex, of one certificate in PEM."""
    shown = openssl("x509", "-noout", "-subject", "-startdate", "-enddate", "-fingerprint",
                    "-sha256", "-nameopt", "RFC2253", given=certificate)
    if shown.returncode != 0:
        raise Refusal("a certificate cannot be read: %s" % openssl_reason(shown))
    fields = {}
    for line in shown.stdout.splitlines():
        key, _, value = line.partition("=")
        fields[key.strip().lower()] = value.strip()

    def when(text):
        return calendar.timegm(time.strptime(text, "%b %d %H:%M:%S %Y %Z"))

    return (fields.get("subject", "?"), when(fields["notbefore"]), when(fields["notafter"]),
            fields.get("sha256 fingerprint", "").replace(":", "").lower())


def day(moment):
    return time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(moment))


def check_validity(signer, now):
    """Refuses a certificate that has run out or is not valid yet; returns the warnings for
    those that run out soon."""
    warnings = []
    for index, certificate in enumerate([signer.certificate] + signer.carried):
        subject, valid_from, valid_until, _ = certificate_fields(certificate)
        which = "the certificate %s (%s) in %s" % (
            "of the signer" if index == 0 else "carried with it", subject, signer.cert_path)
        if now < valid_from:
            raise Refusal("%s is not valid yet: it is valid from %s, %d days from now; a "
                          "signature by it would not verify until then" % (
                              which, day(valid_from), -(-(valid_from - now) // 86400)))
        if now > valid_until:
            raise Refusal("%s expired on %s: a signature by it does not verify on a player's "
                          "machine; sign with a certificate that is valid" % (
                              which, day(valid_until)))
        if valid_until - now < EXPIRY_WARNING_DAYS * 86400:
            warnings.append("%s expires on %s, in %d days: the package's signature stops "
                            "verifying then unless it is time-stamped (--timestamp)" % (
                                which, day(valid_until), (valid_until - now) // 86400))
    return warnings


def check_signer_identity(args, signer, work):
    """The fingerprint and the chain --verify will be asked to check, checked now."""
    if args.signer_sha256:
        wanted = args.signer_sha256.replace(":", "").lower()
        actual = certificate_fields(signer.certificate)[3]
        if wanted != actual:
            raise Refusal("the certificate %s has the SHA-256 fingerprint %s, not the %s that "
                          "--signer-sha256 asks for" % (signer.cert_path, actual,
                                                        args.signer_sha256))
    if not args.ca:
        return
    signer_pem = os.path.join(work, "signer.pem")
    with open(signer_pem, "w") as f:
        f.write(signer.certificate)
    command = ["verify", "-CAfile", args.ca, "-purpose", "any"]
    if signer.carried:
        carried_pem = os.path.join(work, "carried.pem")
        with open(carried_pem, "w") as f:
            f.write("".join(signer.carried))
        command += ["-untrusted", carried_pem]
    checked = openssl(*command, signer_pem)
    if checked.returncode != 0:
        found = re.search(r"error \d+ at \d+ depth lookup: ?(.*)", checked.stdout + checked.stderr)
        raise Refusal("the certificate %s does not chain to the CA %s (%s): the signed package "
                      "would not verify against it" % (
                          signer.cert_path, args.ca,
                          found.group(1).strip() if found else openssl_reason(checked)))


def check_inputs(args, voice):
    """Every signing input, before anything is copied or packed; the warnings are said once
    nothing is refused."""
    if not args.signing:
        return
    for tool in ("openssl", "osslsigncode"):
        if not shutil.which(tool):
            raise Refusal("%s is not installed (scripts/setup installs it)" % tool)
    for path in (args.sign or []) + [p for p in (args.sign_pkcs12, args.ca) if p]:
        if not os.path.isfile(path):
            raise Refusal("no such file: %s" % path)
    env = dict(os.environ)
    env.setdefault(PASSWORD_VARIABLE, "")
    signer = read_signer(args, env)
    warnings = check_validity(signer, time.time())
    with tempfile.TemporaryDirectory(prefix="sign-check-") as work:
        check_signer_identity(args, signer, work)
    for warning in warnings:
        voice.warn(warning)


def signing_time():
    """(time, where it came from): SOURCE_DATE_EPOCH, else the last commit's time of this
    checkout; (None, git's reason) when neither is known. The checkout may be another
    account's: git is told to trust it, as this account runs its code already."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return os.environ["SOURCE_DATE_EPOCH"], "SOURCE_DATE_EPOCH"
    try:
        result = subprocess.run(["git", "-c", "safe.directory=" + paths.ROOT, "-C", paths.ROOT,
                                 "log", "-1", "--format=%ct"], capture_output=True, text=True)
    except OSError as error:
        return None, "git cannot be run (%s)" % publishing.os_reason(error)
    if result.returncode == 0 and result.stdout.strip().isdigit():
        return result.stdout.strip(), "the last commit's time"
    reason = (result.stderr.strip().splitlines() or ["status %d" % result.returncode])[0]
    return None, "git: " + re.sub(r"^fatal: ", "", reason)


def check_end_block(archive, at=None, length=None, shown=None):
    """A signature lies behind the archive, where a reader of an archive without an
    end-of-archive block looks for the next header. at and length: where the archive lies
    inside a package (shown names it)."""
    where = ["--at", str(at), "--length", str(length)] if at is not None else []
    result = subprocess.run([sys.executable, paths.RAR_END_BLOCK, *where, archive],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise Refusal("cannot sign %s: %s. A signature appended behind an archive without an "
                      "end-of-archive block reads as a damaged header: every player would see "
                      '"Archive Damadged!". Pack it with an end block (Debian\'s rar always '
                      "writes one)." % (shown or archive, result.stdout.strip()))


def signer_reason(args, status, output, folder, free, needed):
    """Why osslsigncode failed, in words a publisher can act on: free is what the signed
    copy's folder had free when it started, needed what the copy takes."""
    if free is not None and free < needed:
        return "the folder %s had %s free and the signed copy takes %s (%s)" % (
            folder, megabytes(free), megabytes(needed), os.strerror(28))
    if args.timestamp and re.search(r"timestamp|HTTP failure", output, re.I):
        system = re.search(r"system library:[^:]*:([^:]+):", output)
        return "the time-stamping authority %s gave no time stamp (%s): check the URL and the " \
               "network, or sign without --timestamp" % (
                   args.timestamp, system.group(1) if system else "it did not answer")
    if re.search(r"Unable to (modify|write)|No space left", output):
        now = publishing.free_bytes(folder)
        return "the signed copy could not be written in %s, which has %s free now; the copy " \
               "takes %s" % (folder, "?" if now is None else megabytes(now), megabytes(needed))
    return "osslsigncode ended with status %d and gave no reason of its own" % status


def sign(args, work, unsigned, signed, steps, shown, kept):
    """Signs unsigned into signed, beside it; a refusal names the package as shown and says
    what was kept."""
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
            steps.voice.warn("no SOURCE_DATE_EPOCH, and no commit (%s): the signing time is "
                             "now, so this signed build will not repeat" % source)
    needed = os.path.getsize(unsigned) + SIGNATURE_ROOM
    folder = os.path.dirname(os.path.abspath(signed))
    free = publishing.free_bytes(folder)
    status, output, _ = publishing.run_command(
        ["osslsigncode", "sign", *options, "-in", unsigned, "-out", signed], steps, merge=True)
    if status == 0:
        return
    if os.path.exists(signed):
        os.remove(signed)
    steps.interrupt()
    if args.verbose:
        for line in output.splitlines():
            print("osslsigncode: " + line, file=sys.stderr)
    reason = signer_reason(args, status, output, folder, free, needed)
    raise Refusal("signing %s failed: %s; %s%s" % (
        shown, reason, kept, "" if args.verbose else " (--verbose shows osslsigncode's own lines)"))
