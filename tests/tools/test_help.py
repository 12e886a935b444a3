"""Every command a developer or a publisher runs answers --help with its usage and exit 0,
having done nothing (the tree as it was), and refuses an option it does not know with the
usage and exit 2. The commands are found, not listed: every file in scripts/, the tools'
commands, every tools/*.py with a main, the assembler and the benchmark."""
import glob
import os
import subprocess
import sys
import unittest

from tools import paths

ROOT = paths.ROOT
# Long enough for a Python start-up and an import of the Wine toolkit; a command that began
# its work instead of answering runs past it.
ANSWER_S = 60


def commands():
    """(name, argv prefix) of each command, in a stable order."""
    found = []
    for path in sorted(glob.glob(os.path.join(ROOT, "scripts", "*"))):
        if os.path.isfile(path):
            found.append(path)
    found += [paths.BUILD_PACKAGE, paths.SIGN_PACKAGE, paths.TRY_PACKAGE,
              paths.MAKE_TEST_CERTIFICATE]
    for path in sorted(glob.glob(os.path.join(ROOT, "tools", "*.py"))):
        with open(path, encoding="utf-8") as f:
            if '__name__ == "__main__"' in f.read():
                found.append(path)
    found += [paths.ASSEMBLER, os.path.join(ROOT, "bench", "run")]
    listed = []
    for path in found:
        name = os.path.relpath(path, ROOT)
        if path.endswith(".py") and not os.access(path, os.X_OK):
            listed.append((name, [sys.executable, path]))
        else:
            listed.append((name, [path]))
    return listed


def names_the_command(test, name, text):
    """The usage names the command as it is typed, or the command a Python tool stands behind
    (tools/build_package.py is tools/build-package)."""
    base = os.path.basename(name)
    test.assertTrue(base in text or base[:-3].replace("_", "-") in text, text)


def tree_state():
    """What git sees of the tree, ignored files (build/, out/) included."""
    return subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=all",
                           "--ignored"], capture_output=True, text=True, check=True).stdout


def run(argv):
    env = dict(os.environ, PYTHONPATH=ROOT, PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run(argv, capture_output=True, text=True, env=env, cwd=ROOT,
                          stdin=subprocess.DEVNULL, timeout=ANSWER_S)


class HelpTest(unittest.TestCase):
    def test_every_command_is_found(self):
        names = [name for name, _ in commands()]
        for expected in ("scripts/build", "scripts/test", "scripts/setup", "scripts/check-layers",
                         "scripts/second-user", "scripts/check-reproducible",
                         "tools/build-package", "tools/sign-package", "tools/try-package",
                         "tools/make-test-certificate", "tools/rar_end_block.py",
                         "out/assemble_package", "bench/run"):
            self.assertIn(expected, names)

    def test_help_prints_the_usage_and_changes_nothing(self):
        for name, argv in commands():
            with self.subTest(name):
                before = tree_state()
                result = run(argv + ["--help"])
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                # The usage names the command, as it is typed.
                names_the_command(self, name, result.stdout)
                self.assertNotIn("Traceback", result.stderr)
                self.assertEqual(tree_state(), before)

    def test_an_unknown_option_is_an_error_with_the_usage(self):
        for name, argv in commands():
            with self.subTest(name):
                before = tree_state()
                result = run(argv + ["--no-such-option"])
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                names_the_command(self, name, result.stdout + result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertEqual(tree_state(), before)


if __name__ == "__main__":
    unittest.main()
