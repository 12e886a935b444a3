"""scripts/setup as an account that is not root: it never calls sudo; with a package missing it
prints the apt-get line root must run and exits 1; with everything installed it goes on."""
import os
import subprocess
import tempfile
import unittest

from tools import paths

SETUP = os.path.join(paths.ROOT, "scripts", "setup")


@unittest.skipUnless(os.geteuid() == 0, "running as another account needs root")
class UnprivilegedSetupTest(unittest.TestCase):
    def setUp(self):
        self.user = subprocess.run([paths.SECOND_USER], check=True, capture_output=True,
                                   text=True).stdout.strip()
        self.stubs = tempfile.mkdtemp(prefix="tarvens-setup-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.stubs])
        self.called = os.path.join(self.stubs, "sudo-called")
        # A sudo that only records that it was called, as a machine with one would run it.
        self.stub("sudo", 'touch "%s"; exit 1' % self.called)
        os.chmod(self.stubs, 0o777)

    def stub(self, name, body):
        path = os.path.join(self.stubs, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)

    def setup_as_user(self):
        return subprocess.run(["runuser", "-u", self.user, "--", "env",
                               "PATH=%s:%s" % (self.stubs, os.environ["PATH"]), SETUP],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)

    def test_a_missing_package_is_an_apt_get_line_for_root(self):
        # dpkg's record, as the script reads it, says nsis is not installed.
        self.stub("dpkg-query", 'case "$*" in *" nsis"*) exit 1 ;; esac\n'
                                'exec /usr/bin/dpkg-query "$@"')
        result = self.setup_as_user()
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("As root, run", result.stderr)
        self.assertIn("apt-get install -y -qq --no-install-recommends nsis", result.stderr)
        self.assertIn("(packages: nsis)", result.stderr)
        self.assertNotIn("sudo", result.stderr)
        self.assertFalse(os.path.exists(self.called))

    def test_everything_installed_goes_on(self):
        result = self.setup_as_user()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertFalse(os.path.exists(self.called))


if __name__ == "__main__":
    unittest.main()
