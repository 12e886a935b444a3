"""tools/make-test-certificate: a CA and a code-signing certificate it issued, in PEM and in a
PKCS#12 under the environment's password or the fixed test one."""
import os
import subprocess
import tempfile
import unittest

from tests.fixtures.signing_certificate import PASSWORD_VARIABLE
from tools import paths

MAKE_TEST_CERTIFICATE = paths.MAKE_TEST_CERTIFICATE


def run(*command):
    return subprocess.run(command, capture_output=True, text=True)


class MakeTestCertificateTest(unittest.TestCase):
    def test_the_pair_chains_and_the_pkcs12_opens_with_its_password(self):
        cases = [("the fixed test password", {}, "tarvens-test"),
                 ("the environment's password", {PASSWORD_VARIABLE: "s3cret"}, "s3cret")]
        for name, env, password in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                environment = {k: v for k, v in os.environ.items() if k != PASSWORD_VARIABLE}
                result = subprocess.run([MAKE_TEST_CERTIFICATE, work], capture_output=True,
                                        text=True, env=dict(environment, **env))
                self.assertEqual(result.returncode, 0, result.stderr)
                files = {"ca.pem", "ca.key", "signer.pem", "signer.key", "signer.p12"}
                self.assertEqual(set(os.listdir(work)), files)
                chained = run("openssl", "verify", "-CAfile", os.path.join(work, "ca.pem"),
                              "-purpose", "any", os.path.join(work, "signer.pem"))
                self.assertEqual(chained.returncode, 0, chained.stderr)
                usage = run("openssl", "x509", "-in", os.path.join(work, "signer.pem"), "-noout",
                            "-ext", "extendedKeyUsage").stdout
                self.assertIn("Code Signing", usage)
                opened = run("openssl", "pkcs12", "-in", os.path.join(work, "signer.p12"),
                             "-passin", "pass:" + password, "-nokeys")
                self.assertEqual(opened.returncode, 0, opened.stderr)
                self.assertEqual(opened.stdout.count("BEGIN CERTIFICATE"), 2)

    def test_help_names_the_fixed_password(self):
        result = run(MAKE_TEST_CERTIFICATE, "--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("tarvens-test", result.stdout)
        self.assertIn("TARVENS_SIGN_PASSWORD", result.stdout)


if __name__ == "__main__":
    unittest.main()
