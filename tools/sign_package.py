"""Signs a package that tools/build-package made: seconds, where a signed build packs the
whole patch again.

Checks the package (it verifies, sealed and not signed yet, its archive ends with an
end-of-archive block), every signing input and the room beside it before anything is
written, then signs a copy beside the package, verifies the copy as build-package would
have, and only then puts it in the package's place: any failure leaves the package as it
was. At one SOURCE_DATE_EPOCH (or one commit), the result is byte for byte what
`tools/build-package --sign` makes of the same tree.
"""
import argparse
import os
import subprocess
import sys
import tempfile

from tools import package_signing, paths
from tools.publishing import (Refusal, Steps, Voice, check_output_folder, check_room,
                              megabytes, os_reason, replace_output, thousands, verify)

ASSEMBLER = os.environ.get("ASSEMBLER") or paths.ASSEMBLER
VOICE = Voice("sign-package")

USAGE = """tools/sign-package (--sign CERT.pem KEY.pem | --sign-pkcs12 FILE.p12) [--timestamp URL]
                          [--ca CA.pem] [--signer-sha256 HEX] [--verbose] PACKAGE.exe"""

EPILOG = """examples:
  tools/build-package patch/ out/my-patch.exe
  tools/sign-package --sign cert.pem key.pem out/my-patch.exe
  TARVENS_SIGN_PASSWORD=... tools/sign-package --sign-pkcs12 signer.p12 --ca ca.pem out/my-patch.exe

The package is signed in place, as signtool and osslsigncode sign a file: the
signed copy is written beside it and renamed over it once it verifies.

""" + package_signing.OPTIONS_HELP + """

ASSEMBLER= replaces out/assemble_package."""


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="tools/sign-package", usage=USAGE, description=__doc__.split("\n\n")[0],
        epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    package_signing.add_options(parser, required=True)
    parser.add_argument("package", metavar="PACKAGE.exe")
    args = parser.parse_args(argv)
    package_signing.check_options(parser, args)
    return args


def verified(package, options=()):
    """The assembler's key=value report of the package, its status and its problems."""
    result = subprocess.run([ASSEMBLER, "--verify", *options, package], capture_output=True,
                            text=True)
    values = dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)
    return result.returncode, values, result.stdout + result.stderr


def check_package(args):
    """The package is one the assembler joined, whole and not signed; returns its report."""
    package = args.package
    if not os.path.isfile(ASSEMBLER):
        raise Refusal("missing %s (run scripts/build first)" % ASSEMBLER)
    if not os.path.isfile(package):
        raise Refusal("no such package: %s" % package)
    try:
        os.close(os.open(package, os.O_RDONLY))
    except OSError as error:
        raise Refusal("%s cannot be read (%s)" % (package, os_reason(error)))
    check_output_folder(package)
    status, values, report = verified(package)
    if values.get("signed") == "yes":
        raise Refusal("%s is signed already (by %s): sign the package as tools/build-package "
                      "made it, unsigned" % (package, values.get("signer", "an unknown signer")))
    if status != 0:
        sys.stderr.write(report)
        raise Refusal("%s does not verify, so it is not signed: build it again with "
                      "tools/build-package" % package)
    return values


def sign(args, values, steps):
    package = args.package
    signed = package + ".signing"
    work = tempfile.mkdtemp(prefix="sign-package-")
    try:
        steps.start("signed", "signing (Authenticode, SHA-256)")
        package_signing.sign(args, work, package, signed, steps, package,
                             "%s is as it was" % package)
        steps.done("%s bytes" % thousands(os.path.getsize(signed)))
        verify(ASSEMBLER, package_signing.verify_options(args), signed, steps,
               "%s is as it was" % package)
        replace_output(signed, package)
    finally:
        if os.path.exists(signed):
            os.remove(signed)
        subprocess.run(["rm", "-rf", work])


def run(args):
    steps = Steps(VOICE, ["checked", "signed", "verified"])
    steps.start("checked", "checking the package, the signing inputs and the room")
    values = check_package(args)
    package_signing.check_inputs(args, VOICE)
    package_signing.check_end_block(args.package, int(values["archive_offset"]),
                                    int(values["archive_length"]), args.package)
    size = os.path.getsize(args.package)
    check_room(os.path.dirname(os.path.abspath(args.package)),
               size + package_signing.SIGNATURE_ROOM,
               "the signed copy beside %s takes" % args.package,
               "free some room there, or move the package to another disk")
    steps.done("%s, %s, sealed, not signed" % (args.package, megabytes(size)))
    sign(args, values, steps)
    VOICE.say("%s: signed, %d bytes" % (args.package, os.path.getsize(args.package)))
    return 0


def main(argv):
    args = parse_arguments(argv)
    try:
        return run(args)
    except Refusal as refusal:
        if refusal.args[0]:
            VOICE.refuse(refusal.args[0])
        return 1
    except KeyboardInterrupt:
        VOICE.refuse("interrupted; %s is as it was" % args.package)
        return 130
    except OSError as error:
        where = " ".join("%s" % f for f in (error.filename, error.filename2) if f)
        VOICE.refuse("%s%s; %s is as it was" % (os_reason(error), " (%s)" % where if where
                                                else "", args.package))
        return 1
    except (subprocess.SubprocessError, UnicodeError, RuntimeError) as error:
        VOICE.refuse("%s; %s is as it was" % (error, args.package))
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
