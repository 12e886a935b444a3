"""tools/sign-package signs a package built unsigned, in place, to the very bytes
build-package --sign makes of the same tree; it checks the package and every signing input
before it writes anything, its signed copy is verified before it takes the package's place,
and a failure leaves the package as it was. Certificates that have run out or are not valid
yet are refused by both tools, before anything is copied or signed."""
import hashlib
import os
import subprocess
import tempfile
import time
import unittest

from tests.fixtures.signing_certificate import PASSWORD_VARIABLE, SigningCertificate
from tests.tools.test_build_package_signing import make_patch_folder, values_of
from tools import paths

PASSWORD = "correct horse"
DAY = 86400
EPOCH = "1700000000"


def run(*command, env=None):
    return subprocess.run(command, capture_output=True, text=True,
                          env=dict(os.environ, **{PASSWORD_VARIABLE: PASSWORD, **(env or {})}))


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def leftovers(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith((".signing", ".building",
                                                               ".partial")))


class SignPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tarvens-sign-package-")
        cls.signer = SigningCertificate(os.path.join(cls.work, "ours"), PASSWORD)
        cls.other = SigningCertificate(os.path.join(cls.work, "theirs"), PASSWORD)
        cls.folder = make_patch_folder(cls.work)
        cls.unsigned = os.path.join(cls.work, "unsigned.exe")
        built = run(paths.BUILD_PACKAGE, cls.folder, cls.unsigned,
                    env={"SOURCE_DATE_EPOCH": EPOCH})
        assert built.returncode == 0, built.stderr

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.work], check=True)

    def copy_of_unsigned(self, name="package.exe"):
        path = os.path.join(self.work, name)
        with open(self.unsigned, "rb") as f, open(path, "wb") as g:
            g.write(f.read())
        return path

    def test_signing_a_package_equals_signing_in_the_build(self):
        signer = self.signer
        cases = [
            ("certificate and key", ["--sign", signer.cert, signer.key], {"SOURCE_DATE_EPOCH": EPOCH}),
            ("PKCS#12", ["--sign-pkcs12", signer.pkcs12], {"SOURCE_DATE_EPOCH": EPOCH}),
            ("checked against the CA and the fingerprint",
             ["--sign", signer.cert, signer.key, "--ca", signer.ca, "--signer-sha256",
              signer.sha256], {"SOURCE_DATE_EPOCH": EPOCH}),
        ]
        for name, options, env in cases:
            with self.subTest(name):
                package = self.copy_of_unsigned()
                signed = run(paths.SIGN_PACKAGE, *options, package, env=env)
                self.assertEqual(signed.returncode, 0, signed.stdout + signed.stderr)
                for step in ("[1/3] checked", "[2/3] signed", "[3/3] verified"):
                    self.assertIn(step, signed.stdout)
                built = os.path.join(self.work, "built.exe")
                result = run(paths.BUILD_PACKAGE, *options, self.folder, built, env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(digest(package), digest(built))
                self.assertEqual(self.signer.verify(package).returncode, 0)
                self.assertEqual(leftovers(self.work), [])

    def test_a_package_that_cannot_be_signed_is_refused_as_it_is(self):
        signed = self.copy_of_unsigned("signed.exe")
        self.assertEqual(run(paths.SIGN_PACKAGE, "--sign", self.signer.cert, self.signer.key,
                             signed).returncode, 0)
        damaged = self.copy_of_unsigned("damaged.exe")
        with open(damaged, "r+b") as f:
            f.seek(-100, os.SEEK_END)
            byte = f.read(1)
            f.seek(-100, os.SEEK_END)
            f.write(bytes([byte[0] ^ 1]))
        not_a_package = os.path.join(self.work, "notes.txt")
        with open(not_a_package, "wb") as f:
            f.write(b"not a package")
        sign = ["--sign", self.signer.cert, self.signer.key]
        cases = [
            # name, options, package, reasons
            ("signed already", sign, signed, ["is signed already", self.signer.signer_name]),
            ("an archive byte changed", sign, damaged,
             ["archive's SHA-256 is not the seal's", "does not verify, so it is not signed"]),
            ("not a package", sign, not_a_package, ["does not verify"]),
            ("a signer of another CA", sign + ["--ca", self.other.ca], self.copy_of_unsigned(),
             ["does not chain to the CA", "unable to get local issuer certificate"]),
            ("another signer's fingerprint", sign + ["--signer-sha256", self.other.sha256],
             self.copy_of_unsigned(), ["not the %s that --signer-sha256 asks for"
                                       % self.other.sha256]),
            ("a time-stamping authority that does not answer",
             sign + ["--timestamp", "http://127.0.0.1:9/"], self.copy_of_unsigned(),
             ["signing %s failed" % os.path.join(self.work, "package.exe"),
              "the time-stamping authority http://127.0.0.1:9/ gave no time stamp",
              "Connection refused", "--verbose"]),
        ]
        for name, options, package, reasons in cases:
            with self.subTest(name):
                before = digest(package)
                result = run(paths.SIGN_PACKAGE, *options, package)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                for reason in reasons:
                    self.assertIn(reason, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                # osslsigncode's own lines only under --verbose.
                self.assertNotIn("osslsigncode:", result.stderr)
                self.assertNotIn("DECODER routines", result.stderr)
                self.assertEqual(digest(package), before)
                self.assertEqual(leftovers(self.work), [])

    @unittest.skipUnless(os.geteuid() == 0, "a small disk is a tmpfs, which needs root")
    def test_a_disk_without_room_for_the_signed_copy_is_refused_before_signing(self):
        disk = os.path.join(self.work, "disk")
        os.makedirs(disk)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", disk], check=True)
        try:
            package = os.path.join(disk, "package.exe")
            with open(self.unsigned, "rb") as f, open(package, "wb") as g:
                g.write(f.read())
            before = digest(package)
            result = run(paths.SIGN_PACKAGE, "--sign", self.signer.cert, self.signer.key,
                         package)
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            self.assertIn("the signed copy beside %s takes up to" % package, result.stderr)
            self.assertIn("No space left on device", result.stderr)
            self.assertEqual(digest(package), before)
            self.assertEqual(os.listdir(disk), ["package.exe"])
        finally:
            subprocess.run(["umount", disk], check=True)

    def test_verbose_adds_the_signer_s_own_lines(self):
        package = self.copy_of_unsigned()
        result = run(paths.SIGN_PACKAGE, "--verbose", "--sign", self.signer.cert,
                     self.signer.key, "--timestamp", "http://127.0.0.1:9/", package)
        self.assertEqual(result.returncode, 1)
        self.assertIn("osslsigncode: ", result.stderr)
        self.assertIn("the time-stamping authority http://127.0.0.1:9/ gave no time stamp",
                      result.stderr)
        self.assertNotIn("--verbose shows", result.stderr)
        self.assertLess(result.stderr.index("osslsigncode: "),
                        result.stderr.index("sign-package: signing"))

    def test_no_package_or_no_signer_is_a_usage_error(self):
        for name, args, status in (("no signer", [self.unsigned], 2),
                                   ("no package", ["--sign", self.signer.cert, self.signer.key],
                                    2),
                                   ("a missing package", ["--sign", self.signer.cert,
                                                          self.signer.key,
                                                          os.path.join(self.work, "none.exe")],
                                    1)):
            with self.subTest(name):
                result = run(paths.SIGN_PACKAGE, *args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertNotIn("Traceback", result.stderr)


class CertificateValidityTest(unittest.TestCase):
    """A signature by a certificate that has run out, or is not valid yet, does not verify on
    a player's machine: both tools refuse it before anything is copied, with or without --ca,
    and warn of one that runs out within 30 days."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tarvens-validity-")
        signer = SigningCertificate(os.path.join(cls.work, "ours"), PASSWORD)
        now = time.time()
        cls.certificates = {
            "expired": signer.reissued(os.path.join(cls.work, "expired"), now - 60 * DAY,
                                       now - DAY),
            "not yet valid": signer.reissued(os.path.join(cls.work, "future"), now + DAY,
                                             now + 60 * DAY),
            "expiring": signer.reissued(os.path.join(cls.work, "expiring"), now - DAY,
                                        now + 10 * DAY),
            "valid": signer.reissued(os.path.join(cls.work, "valid"), now - DAY,
                                     now + 90 * DAY),
        }
        cls.folder = make_patch_folder(cls.work)
        cls.unsigned = os.path.join(cls.work, "unsigned.exe")
        built = run(paths.BUILD_PACKAGE, cls.folder, cls.unsigned)
        assert built.returncode == 0, built.stderr

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.work], check=True)

    def attempts(self, options):
        """(tool, result, the output's bytes as they were before, after) of each tool."""
        output = os.path.join(self.work, "built.exe")
        with open(output, "wb") as f:
            f.write(b"yesterday's package")
        built = run(paths.BUILD_PACKAGE, *options, self.folder, output)
        with open(output, "rb") as f:
            yield "build-package", built, b"yesterday's package", f.read()
        package = os.path.join(self.work, "package.exe")
        with open(self.unsigned, "rb") as f, open(package, "wb") as g:
            unsigned = f.read()
            g.write(unsigned)
        signed = run(paths.SIGN_PACKAGE, *options, package)
        with open(package, "rb") as f:
            yield "sign-package", signed, unsigned, f.read()

    def test_each_certificate_is_judged_before_anything_is_written(self):
        cases = [
            # certificate, refused, words
            ("expired", True, ["expired on", "does not verify on a player's machine"]),
            ("not yet valid", True, ["is not valid yet", "valid from"]),
            ("expiring", False, ["warning:", "expires on", "(--timestamp)"]),
            ("valid", False, []),
        ]
        for name, refused, words in cases:
            issued = self.certificates[name]
            for way, options in (("PEM", ["--sign", issued.cert, issued.key]),
                                 ("PEM, with --ca", ["--sign", issued.cert, issued.key, "--ca",
                                                     issued.ca]),
                                 ("PKCS#12", ["--sign-pkcs12", issued.pkcs12])):
                for tool, result, before, after in self.attempts(options):
                    with self.subTest(name, way=way, tool=tool):
                        self.assertEqual(result.returncode, 1 if refused else 0,
                                         result.stdout + result.stderr)
                        for word in words:
                            self.assertIn(word, result.stderr)
                        if refused:
                            self.assertIn(issued.cert if way != "PKCS#12" else issued.pkcs12,
                                          result.stderr)
                            self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                            # Within the checks: nothing copied, packed or signed.
                            self.assertNotIn("[2/", result.stdout)
                            self.assertEqual(after, before)
                        elif not words:
                            # The test CA a PKCS#12 file carries runs out in days: only that.
                            self.assertNotIn("certificate of the signer", result.stderr)
                            self.assertEqual(result.stderr.count("warning:"),
                                             1 if way == "PKCS#12" else 0, result.stderr)
                        if not refused:
                            self.assertEqual(values_of(subprocess.run(
                                [paths.ASSEMBLER, "--verify", "--ca", issued.ca,
                                 os.path.join(self.work, "built.exe" if tool == "build-package"
                                              else "package.exe")],
                                capture_output=True, text=True).stdout)["chain"], "ok")


if __name__ == "__main__":
    unittest.main()
