"""tools/build-package --sign and --sign-pkcs12: the package is signed with
SHA-256 as the last step and verifies against the signer's CA; the password
comes from the environment; an archive without an end-of-archive block is
refused before anything is joined. assemble_package --verify checks the
signature itself, where it lies, and with --ca the signer's chain. The
certificates are made by tools/make-test-certificate, for the run only. The
end-block walk itself is tested in test_rar_end_block.py."""
import os
import struct
import subprocess
import tempfile
import unittest

from tests.fixtures import rar2_writer
from tests.fixtures.signing_certificate import PASSWORD_VARIABLE, SigningCertificate
from tests.tools.pe_image import PeImage
from tools import paths
from tools.file_tree import write_tree

BUILD_PACKAGE = paths.BUILD_PACKAGE
ASSEMBLER = paths.ASSEMBLER
PASSWORD = "correct horse"
SIGNER = "Tarvens Test Signer"


def run(*command, env=None):
    return subprocess.run(command, capture_output=True, text=True,
                          env=dict(os.environ, **(env or {})))


def values_of(output):
    return dict(line.split("=", 1) for line in output.splitlines() if "=" in line)


def make_patch_folder(work):
    folder = os.path.join(work, "patch")
    write_tree(folder, {"Config.exe": b"MZ config", "Data/items.cfg": b"a=1\r\n" * 200})
    return folder


class SigningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tarvens-sign-")
        signer = SigningCertificate(cls.work, PASSWORD)
        cls.signer = signer
        cls.cert, cls.key, cls.locked_key, cls.pkcs12 = (
            signer.cert, signer.key, signer.locked_key, signer.pkcs12)
        cls.folder = make_patch_folder(cls.work)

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
        # A program byte (in the version resource's area) and an archive byte: either change
        # makes the signature another file's.
        program_byte = signed.rindex(b"\0\0\0\0", 0, 30000) + 1
        first = run(ASSEMBLER, "--verify", package)
        layout = values_of(first.stdout)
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
                checked = run(ASSEMBLER, "--verify", path)
                self.assertEqual(checked.returncode, status, checked.stdout + checked.stderr)
                values = values_of(checked.stdout)
                self.assertEqual(values["signed"], "yes")
                self.assertEqual(values["digest_algorithm"], "sha256")
                self.assertEqual(values["signature_digest"], digest)
                self.assertGreaterEqual(int(values["certificate_table_offset"]),
                                        int(values["archive_offset"]) + int(values["archive_length"]))
                if message:
                    self.assertIn(message, checked.stderr)

    def test_a_wrong_or_missing_password_signs_nothing(self):
        for name, options, env, named, reason in (
                ("PKCS#12, wrong password", ["--sign-pkcs12", self.pkcs12],
                 {PASSWORD_VARIABLE: "wrong"}, self.pkcs12, "does not open with the password"),
                ("locked key, no password", ["--sign", self.cert, self.locked_key],
                 {PASSWORD_VARIABLE: ""}, self.locked_key, "(which is empty)")):
            with self.subTest(name):
                package = self.output("unsigned.exe")
                result = run(BUILD_PACKAGE, *options, self.folder, package, env=env)
                self.assertNotEqual(result.returncode, 0)
                # Refused before the copy, in one line of the tool's own, not osslsigncode's.
                self.assertIn(named, result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertIn(PASSWORD_VARIABLE, result.stderr)
                self.assertNotIn("copied", result.stdout)
                self.assertNotIn("Traceback", result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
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

    def test_without_source_date_epoch_the_signing_time_is_the_last_commits(self):
        unset = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        commit = subprocess.run(["git", "-C", paths.ROOT, "log", "-1", "--format=%ct"],
                                capture_output=True, text=True, check=True).stdout.strip()
        packages = {}
        for name, base in (("unset, first", unset), ("unset, second", unset),
                           ("the commit's time", dict(unset, SOURCE_DATE_EPOCH=commit)),
                           ("another time", dict(unset, SOURCE_DATE_EPOCH="1700000000"))):
            package = self.output("time.exe")
            result = subprocess.run([BUILD_PACKAGE, "--sign", self.cert, self.key, self.folder,
                                     package], capture_output=True, text=True,
                                    env=base)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(package, "rb") as f:
                packages[name] = f.read()
        # The archive's times differ between unset and set, so only the signatures compare.
        self.assertEqual(packages["unset, first"], packages["unset, second"])
        self.assertEqual(self.signing_time(packages["the commit's time"]),
                         self.signing_time(packages["unset, first"]))
        self.assertNotEqual(self.signing_time(packages["another time"]),
                            self.signing_time(packages["unset, first"]))

    def signing_time(self, package):
        path = self.output("signing-time.exe")
        with open(path, "wb") as f:
            f.write(package)
        shown = self.verify(path).stdout
        times = [line for line in shown.splitlines() if "Signing time" in line]
        self.assertTrue(times, shown)
        return times

    def test_the_timestamp_url_is_passed_on(self):
        # Nothing listens on the discard port: the signing must fail trying it, and say so in
        # the tool's words, with osslsigncode's own only under --verbose.
        package = self.output("stamped.exe")
        for verbose in (False, True):
            with self.subTest(verbose=verbose):
                result = run(BUILD_PACKAGE, *(["--verbose"] if verbose else []), "--sign",
                             self.cert, self.key, "--timestamp", "http://127.0.0.1:9/",
                             self.folder, package)
                self.assertEqual(result.returncode, 1)
                self.assertIn("signing %s failed: the time-stamping authority "
                              "http://127.0.0.1:9/ gave no time stamp (Connection refused)"
                              % package, result.stderr)
                self.assertEqual("osslsigncode: " in result.stderr, verbose, result.stderr)
                self.assertFalse(os.path.exists(package))
                self.assertEqual([n for n in os.listdir(self.work) if n.startswith("stamped")],
                                 [])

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


def table_of(data):
    """(offset, size) of the certificate table, from the security directory."""
    image = PeImage(data)
    return image.directory(4)


def flip(data, at):
    return data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:]


class VerifySignatureTest(unittest.TestCase):
    """--verify refuses a signature that is not this file's by the key it names, one
    with bytes no signature covers, and with --ca one whose signer does not chain
    to that CA; it names the signer."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tarvens-verify-")
        cls.signer = SigningCertificate(os.path.join(cls.work, "ours"), PASSWORD)
        cls.other = SigningCertificate(os.path.join(cls.work, "theirs"), PASSWORD)
        folder = make_patch_folder(cls.work)
        cls.packages = {}
        for name, options in (("pem", ["--sign", cls.signer.cert, cls.signer.key]),
                              ("pkcs12", ["--sign-pkcs12", cls.signer.pkcs12])):
            package = os.path.join(cls.work, name + ".exe")
            result = run(BUILD_PACKAGE, *options, folder, package,
                         env={PASSWORD_VARIABLE: PASSWORD})
            assert result.returncode == 0, result.stderr
            with open(package, "rb") as f:
                cls.packages[name] = f.read()

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.work], check=True)

    def verify(self, data, ca=None):
        path = os.path.join(self.work, "case.exe")
        with open(path, "wb") as f:
            f.write(data)
        result = run(ASSEMBLER, "--verify", *(["--ca", ca] if ca else []), path)
        return result, values_of(result.stdout)

    def test_a_good_signature_verifies_and_names_its_signer(self):
        for name, data in self.packages.items():
            for ca, chain in ((None, "unchecked"), (self.signer.ca, "ok")):
                with self.subTest(name, ca=bool(ca)):
                    result, values = self.verify(data, ca)
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertEqual(result.stderr, "")
                    self.assertEqual((values["signature_digest"], values["signature"],
                                      values["chain"]), ("ok", "ok", chain))
                    self.assertEqual(values["signer"], self.signer.signer_name)
                    self.assertEqual(values["signer_issuer"], self.signer.ca_name)
                    self.assertEqual(values["signer_sha256"], self.signer.sha256)
                    self.assertIn("CN=" + self.signer.signer_name, values["signer_subject"])

    def test_two_test_certificates_are_told_apart_by_name_and_fingerprint(self):
        self.assertTrue(self.signer.ca_name.startswith("Tarvens Test CA"))
        self.assertNotEqual(self.signer.ca_name, self.other.ca_name)
        self.assertNotEqual(self.signer.signer_name, self.other.signer_name)
        self.assertNotEqual(self.signer.sha256, self.other.sha256)

    def test_signer_sha256_accepts_only_that_signer(self):
        ours = self.signer.sha256
        colons = ":".join(ours[i:i + 2] for i in range(0, 64, 2)).upper()
        cases = [
            # name, --signer-sha256, exit, reason
            ("our signer's fingerprint", ours, 0, None),
            ("the same, as openssl prints it", colons, 0, None),
            ("another signer's fingerprint", self.other.sha256, 1,
             "not the %s that --signer-sha256 asks for" % self.other.sha256),
            ("not a fingerprint", "abc", 1, "64 hex digits"),
        ]
        for name, wanted, status, reason in cases:
            for package, data in self.packages.items():
                with self.subTest(name, package=package):
                    path = os.path.join(self.work, "case.exe")
                    with open(path, "wb") as f:
                        f.write(data)
                    result = run(ASSEMBLER, "--verify", "--signer-sha256", wanted, path)
                    self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                    if reason:
                        self.assertIn(reason, result.stderr)
                    else:
                        self.assertEqual(result.stderr, "")
                        self.assertEqual(values_of(result.stdout)["signer_sha256"], ours)

    def test_a_signer_asked_for_refuses_an_unsigned_or_stripped_package(self):
        pem = self.packages["pem"]
        offset, _ = table_of(pem)
        directory = PeImage(pem).optional + 96 + 8 * 4
        # The table cut off and the directory entry cleared, the checksum summed again: what a
        # copy with its signature removed looks like.
        stripped = bytearray(pem[:directory] + bytes(8) + pem[directory + 8:offset])
        field = PeImage(bytes(stripped)).optional + 64
        stripped[field:field + 4] = struct.pack("<I", PeImage(bytes(stripped)).computed_check_sum())
        cases = [
            ("--ca", ["--ca", self.signer.ca], "--ca asks for a signed one"),
            ("--signer-sha256", ["--signer-sha256", self.signer.sha256],
             "--signer-sha256 asks for a signed one"),
        ]
        for name, options, reason in cases:
            with self.subTest(name):
                path = os.path.join(self.work, "stripped.exe")
                with open(path, "wb") as f:
                    f.write(bytes(stripped))
                plain = run(ASSEMBLER, "--verify", path)
                self.assertEqual(plain.returncode, 0, plain.stderr)
                self.assertEqual(values_of(plain.stdout)["signed"], "no")
                result = run(ASSEMBLER, "--verify", *options, path)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(values_of(result.stdout)["signed"], "no")
                self.assertIn("carries no code signature", result.stderr)
                self.assertIn(reason, result.stderr)

    def test_a_broken_or_foreign_signature_is_refused(self):
        pem = self.packages["pem"]
        offset, size = table_of(pem)
        # The signature's DER ends with the signer's RSA signature value (no
        # unsigned attributes without a time stamp); the rest is padding.
        der_end = offset + 8 + 4 + int.from_bytes(pem[offset + 10:offset + 12], "big")
        subject = pem.rindex(SIGNER.encode(), offset)
        pkcs12 = self.packages["pkcs12"]
        pkcs12_subject = pkcs12.rindex(SIGNER.encode(), table_of(pkcs12)[0])
        directory = PeImage(pem).optional + 96 + 8 * 4
        cases = [
            # name, package, --ca, values expected, reason
            ("a flipped byte in the signature value", flip(pem, der_end - 20), None,
             {"signature": "bad", "signature_digest": "ok"},
             "the PKCS#7 signature over the signed content does not verify"),
            ("a flipped byte in the signer's certificate, checked against the CA",
             flip(pem, subject), self.signer.ca, {"signature": "ok", "chain": "bad"},
             "does not chain to the given CA: certificate signature failure"),
            ("a flipped byte in a certificate carried with its issuer's",
             flip(pkcs12, pkcs12_subject), None, {"chain": "unchecked"},
             "does not verify against its issuer's key"),
            ("signed under another CA", pem, self.other.ca, {"signature": "ok", "chain": "bad"},
             "does not chain to the given CA: unable to get local issuer certificate"),
            ("one byte appended after the certificate table", pem + b"\0", None,
             {"signature": "ok"},
             "1 byte after the certificate table, which must be the file's last part"),
            ("a table shorter than the file's rest",
             pem[:directory + 4] + struct.pack("<I", size - 8) + pem[directory + 8:], None, {},
             "8 bytes after the certificate table"),
            ("the table's size field disagreeing with the directory",
             pem[:offset] + struct.pack("<I", size + 8) + pem[offset + 4:], None, {},
             "the certificate table's own size field says %s bytes, the security directory %s"
             % (format(size + 8, ","), format(size, ","))),
            ("padding that is not zero", flip(pem, offset + size - 1), None, {},
             "after the signature inside the certificate table, not all zero padding"),
        ]
        self.assertLess(der_end, offset + size)
        for name, data, ca, expected, reason in cases:
            with self.subTest(name):
                result, values = self.verify(data, ca)
                self.assertEqual(result.returncode, 1, result.stdout)
                for key, value in expected.items():
                    self.assertEqual(values[key], value, key)
                self.assertIn(reason, result.stderr)

    def test_a_ca_file_that_cannot_be_read_is_refused(self):
        result, _ = self.verify(self.packages["pem"], os.path.join(self.work, "none.pem"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot read the CA certificate", result.stderr)

    def test_the_signed_package_carries_its_own_check_sum(self):
        for name, data in self.packages.items():
            with self.subTest(name):
                image = PeImage(data)
                self.assertEqual(image.check_sum(), image.computed_check_sum())

    def test_build_package_checks_the_signer_against_its_ca(self):
        folder = os.path.join(self.work, "patch")
        sign = ["--sign", self.signer.cert, self.signer.key]
        # Asked with --ca or --signer-sha256, the signer is checked before the copy; a refusal
        # leaves the package of the build before as it was.
        for name, options, status, message in (
                ("our CA", ["--ca", self.signer.ca] + sign, 0, None),
                ("our CA, given first", sign + ["--ca", self.signer.ca], 0, None),
                ("another CA", sign + ["--ca", self.other.ca], 1,
                 "does not chain to the CA %s (unable to get local issuer certificate)"
                 % self.other.ca),
                ("our signer", sign + ["--signer-sha256", self.signer.sha256], 0, None),
                ("another signer", sign + ["--signer-sha256", self.other.sha256], 1,
                 "not the %s that --signer-sha256 asks for" % self.other.sha256)):
            with self.subTest(name):
                package = os.path.join(self.work, "with-ca.exe")
                with open(package, "wb") as f:
                    f.write(b"the package before")
                result = run(BUILD_PACKAGE, *options, folder, package)
                self.assertEqual(result.returncode, status, result.stderr)
                with open(package, "rb") as f:
                    kept = f.read() == b"the package before"
                self.assertEqual(kept, status != 0)
                if status:
                    self.assertIn(message, result.stderr)
                    self.assertEqual(result.stdout, "")
        for name, options, message in (
                ("no signing", ["--ca", self.signer.ca], "--ca needs --sign"),
                ("a fingerprint, no signing", ["--signer-sha256", self.signer.sha256],
                 "--signer-sha256 needs --sign"),
                ("no such CA file", sign + ["--ca", os.path.join(self.work, "none.pem")],
                 "no such file")):
            with self.subTest(name):
                result = run(BUILD_PACKAGE, *options, folder,
                             os.path.join(self.work, "unsigned.exe"))
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.work, "unsigned.exe")))


if __name__ == "__main__":
    unittest.main()
