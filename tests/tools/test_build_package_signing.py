"""tools/build-package --sign and --sign-pkcs12: the package is signed with
SHA-256 as the last step and verifies against the signer's certificate; the
password comes from the environment; an archive without an end-of-archive block
is refused before anything is joined. The certificate is made here, for the run
only. The end-block walk itself is tested in test_rar_end_block.py."""
import os
import subprocess
import tempfile
import unittest

from tests.fixtures import rar2_writer
from tests.fixtures.signing_certificate import PASSWORD_VARIABLE, SigningCertificate
from tools import paths

BUILD_PACKAGE = paths.BUILD_PACKAGE

PASSWORD = "correct horse"


def run(*command, env=None):
    return subprocess.run(command, capture_output=True, text=True,
                          env=dict(os.environ, **(env or {})))


class SigningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tarvens-sign-")
        signer = SigningCertificate(cls.work, PASSWORD)
        cls.signer = signer
        cls.cert, cls.key, cls.locked_key, cls.pkcs12 = (
            signer.cert, signer.key, signer.locked_key, signer.pkcs12)
        cls.folder = os.path.join(cls.work, "patch")
        os.makedirs(os.path.join(cls.folder, "Data"))
        for name, data in (("Config.exe", b"MZ config"), ("Data/items.cfg", b"a=1\r\n" * 200)):
            with open(os.path.join(cls.folder, name), "wb") as f:
                f.write(data)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.work], check=True)

    def output(self, name):
        path = os.path.join(self.work, name)
        if os.path.exists(path):
            os.remove(path)
        return path

    def verify(self, package):
        return self.signer.verify(package)

    def test_each_way_of_signing_verifies_and_keeps_the_archive(self):
        cases = [
            ("certificate and key", ["--sign", self.cert, self.key], {}),
            ("certificate and a key locked by a password",
             ["--sign", self.cert, self.locked_key], {PASSWORD_VARIABLE: PASSWORD}),
            ("PKCS#12", ["--sign-pkcs12", self.pkcs12], {PASSWORD_VARIABLE: PASSWORD}),
        ]
        for name, options, env in cases:
            with self.subTest(name):
                package = self.output("signed.exe")
                result = run(BUILD_PACKAGE, *options, self.folder, package, env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("signed", result.stdout)
                verified = self.verify(package)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
                self.assertIn("Signature verification: ok", verified.stdout)
                self.assertIn("SHA256", verified.stdout.upper().replace("-", ""))
                listing = run("rar", "lb", package).stdout.split()
                self.assertEqual(sorted(listing), ["Config.exe", "Data", "Data/items.cfg"])

    def test_verify_reports_the_signature_behind_the_sealed_archive(self):
        package = self.output("signed-verify.exe")
        result = run(BUILD_PACKAGE, "--sign", self.cert, self.key, self.folder, package)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(package, "rb") as f:
            signed = f.read()
        # A byte the seal does not cover (the program region's version resource area) and one
        # it does (the archive): either change makes the signature another file's.
        program_byte = signed.rindex(b"\0\0\0\0", 0, 30000) + 1
        first = run(paths.ASSEMBLER, "--verify", package)
        layout = dict(line.split("=", 1) for line in first.stdout.split())
        archive_byte = int(layout["archive_offset"]) + int(layout["archive_length"]) // 2
        cases = [
            ("as signed", signed, 0, "ok", None),
            ("a program byte changed after signing",
             signed[:program_byte] + b"\x01" + signed[program_byte + 1:], 1, "bad",
             "the signature's digest is not this file's"),
            ("an archive byte changed after signing",
             signed[:archive_byte] + bytes([signed[archive_byte] ^ 1]) +
             signed[archive_byte + 1:], 1, "bad",
             "the signature's digest is not this file's"),
        ]
        for name, data, status, digest, message in cases:
            with self.subTest(name):
                path = self.output("verify-case.exe")
                with open(path, "wb") as f:
                    f.write(data)
                checked = run(paths.ASSEMBLER, "--verify", path)
                self.assertEqual(checked.returncode, status, checked.stdout + checked.stderr)
                values = dict(line.split("=", 1) for line in checked.stdout.split())
                self.assertEqual(values["signed"], "yes")
                self.assertEqual(values["digest_algorithm"], "sha256")
                self.assertEqual(values["signature_digest"], digest)
                self.assertGreaterEqual(int(values["certificate_table_offset"]),
                                        int(values["archive_offset"]) + int(values["archive_length"]))
                if message:
                    self.assertIn(message, checked.stderr)

    def test_a_wrong_or_missing_password_signs_nothing(self):
        for name, options, env in (
                ("PKCS#12, wrong password", ["--sign-pkcs12", self.pkcs12],
                 {PASSWORD_VARIABLE: "wrong"}),
                ("locked key, no password", ["--sign", self.cert, self.locked_key],
                 {PASSWORD_VARIABLE: ""})):
            with self.subTest(name):
                package = self.output("unsigned.exe")
                result = run(BUILD_PACKAGE, *options, self.folder, package, env=env)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("signing failed", result.stderr)
                self.assertFalse(os.path.exists(package))
                self.assertFalse(os.path.exists(package + ".partial"))

    def test_one_signing_time_gives_identical_signed_packages(self):
        packages = []
        for name in ("first.exe", "second.exe"):
            package = self.output(name)
            result = run(BUILD_PACKAGE, "--sign", self.cert, self.key, self.folder, package,
                         env={"SOURCE_DATE_EPOCH": "1700000000"})
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(package, "rb") as f:
                packages.append(f.read())
        self.assertEqual(packages[0], packages[1])

    def test_the_timestamp_url_is_passed_on(self):
        # Nothing listens on the discard port: the signing must fail trying it.
        package = self.output("stamped.exe")
        result = run(BUILD_PACKAGE, "--sign", self.cert, self.key, "--timestamp",
                     "http://127.0.0.1:9/", self.folder, package)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("127.0.0.1:9", result.stderr)
        self.assertFalse(os.path.exists(package))

    def test_an_archive_without_an_end_block_is_refused_for_signing(self):
        entries = [rar2_writer.Entry("Config.exe", b"MZ config")]
        for name, end_block, refused in (("old format, no end block", False, True),
                                         ("old format, end block", True, False)):
            with self.subTest(name):
                archive = os.path.join(self.work, "old.rar")
                rar2_writer.write_archive(archive, entries, end_block=end_block)
                package = self.output("old.exe")
                result = run(BUILD_PACKAGE, "--sign", self.cert, self.key, "--archive", archive,
                             package)
                if refused:
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn("end-of-archive block", result.stderr)
                    self.assertIn("Archive Damadged!", result.stderr)
                    self.assertFalse(os.path.exists(package))
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(self.verify(package).returncode, 0)
        # Unsigned, the same archive is joined as before.
        rar2_writer.write_archive(archive, entries)
        result = run(BUILD_PACKAGE, "--archive", archive, self.output("plain.exe"))
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
