"""tools/try-package runs a package under Wine as a player would and, with --expect, compares
every file that landed with the publisher's folder by sha256: the demo package matches the
demo's tree, and a package from another folder fails naming each file that differs. With
--silent it runs the package unattended with no display, and says what its exit status means
and why the run ended."""
import os
import shutil
import subprocess
import tempfile
import unittest

from tests.tools.package_tool import build_package
from tools import paths


def try_package(*args, env=None):
    return subprocess.run([paths.TRY_PACKAGE, *args], capture_output=True, text=True, timeout=600,
                          env=env)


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

    def test_silent_needs_no_display_and_tells_the_end(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        with tempfile.TemporaryDirectory() as work:
            prefix = os.path.join(work, "prefix")
            result = try_package(paths.DEMO_PACKAGE, "--silent", "--prefix", prefix, "--expect",
                                 paths.DEMO_TREE, env=env)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            for text in ("unattended (/S), no display", "status:    0: completed",
                         "-> C:\\Games\\Тарвены\\Config.exe", "landed with its bytes"):
                self.assertIn(text, result.stdout)
            self.assertNotIn("box:", result.stdout)
            result = try_package(paths.DEMO_PACKAGE, "--silent", "--prefix", prefix,
                                 "--game-folder", "C:\\Games\\Tarvens", env=env)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        for text in ("status:    6: another edition",
                     "cause:     C:\\Games\\Tarvens is not the Russian edition's folder",
                     "exit:      6"):
            self.assertIn(text, result.stdout)

    def test_silent_takes_no_answer_and_no_window(self):
        for option in (["--answer", "no"], ["--interactive"], ["--display", "0"]):
            with self.subTest(option=option):
                result = try_package(paths.DEMO_PACKAGE, "--silent", *option)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn("--silent answers nothing", result.stderr)


if __name__ == "__main__":
    unittest.main()
