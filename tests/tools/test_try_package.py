"""tools/try-package runs a package under Wine as a player would and, with --expect, compares
every file that landed with the publisher's folder by sha256: the demo package matches the
demo's tree, and a package from another folder fails naming each file that differs."""
import os
import shutil
import subprocess
import tempfile
import unittest

from tests.tools.package_tool import build_package
from tools import paths


def try_package(*args):
    return subprocess.run([paths.TRY_PACKAGE, *args], capture_output=True, text=True, timeout=600)


class TryPackageTest(unittest.TestCase):
    def test_the_demo_package_lands_as_its_tree(self):
        result = try_package(paths.DEMO_PACKAGE, "--expect", paths.DEMO_TREE)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        for text in ("Внести Исправления?", "Исправления Внесены!", "Config.exe",
                     "-> C:\\Games\\Тарвены\\Config.exe", "exit:      0",
                     "landed with its bytes"):
            self.assertIn(text, result.stdout)

    def test_a_package_of_another_folder_fails_naming_each_difference(self):
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "patch")
            shutil.copytree(paths.DEMO_TREE, folder)
            with open(os.path.join(folder, "Texts", "readme.txt"), "ab") as f:
                f.write(b"one more line\r\n")
            with open(os.path.join(folder, "extra.txt"), "wb") as f:
                f.write(b"not the publisher's\r\n")
            os.remove(os.path.join(folder, "Saves", "slot0.sav"))
            package = os.path.join(work, "other.exe")
            built = build_package(folder, package)
            self.assertEqual(built.returncode, 0, built.stderr)
            result = try_package(package, "--lang", "en", "--expect", paths.DEMO_TREE)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("exit:      0", result.stdout)
        self.assertIn("3 difference(s)", result.stdout)
        for name, what in (("Texts/readme.txt", "differs: sha256"),
                           ("extra.txt", "written, but not in"),
                           ("Saves/slot0.sav", "not written")):
            self.assertIn('"%s": %s' % (name, what), result.stdout)


if __name__ == "__main__":
    unittest.main()
