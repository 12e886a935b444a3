"""scripts/check-reproducible: the commit's release built again at another path (by another user
when root) gives the release's three files byte for byte, and nothing else is built for it."""
import os
import subprocess
import unittest

from tests.tools.test_build_package import second_user
from tools import paths


def tree_is_committed():
    status = subprocess.run(["git", "-C", paths.ROOT, "status", "--porcelain"],
                            capture_output=True, text=True)
    return status.returncode == 0 and not status.stdout.strip()


class SecondTreeTest(unittest.TestCase):
    """The commit's release built again at another path (by another user when root), about half
    a minute on this machine: the release's three files must be identical."""

    @unittest.skipUnless(tree_is_committed(), "the second tree builds the commit, and this "
                         "tree has changes that are not in it")
    def test_the_commit_builds_to_the_same_bytes_in_a_second_tree(self):
        result = subprocess.run([paths.CHECK_REPRODUCIBLE], capture_output=True, text=True,
                                timeout=900)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("reproducible: every file identical", result.stdout)
        self.assertEqual(result.stdout.count("second tree: identical"), 3, result.stdout)
        # Only what it compares: no test, sanitizer or fuzz build in either tree.
        for step in ("unit tests", "fuzzers", "AddressSanitizer"):
            self.assertNotIn(step, result.stdout)
        if os.geteuid() == 0:
            self.assertIn("built by " + second_user(), result.stdout)


if __name__ == "__main__":
    unittest.main()
