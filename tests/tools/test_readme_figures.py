"""The README's figures are the build's: its table of figures is what the layout and the built
files say (scripts/update-docs --check), and its synopsis of tools/try-package names every
option the tool takes."""
import os
import re
import subprocess
import tempfile
import unittest

from tools import paths

README = os.path.join(paths.ROOT, "README.md")
FIGURES = os.path.join(paths.ROOT, "tools", "update_readme_figures.py")


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          env=dict(os.environ, PYTHONPATH=paths.ROOT, PYTHONDONTWRITEBYTECODE="1"))


class ReadmeFiguresTest(unittest.TestCase):
    def test_the_figures_are_the_builds(self):
        result = run(os.path.join(paths.ROOT, "scripts", "update-docs"), "--check")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(README, encoding="utf-8") as f:
            readme = f.read()
        built = run(paths.ASSEMBLER, "--layout").stdout
        region = int(re.search(r"program_image_size=(\d+)", built).group(1))
        self.assertIn("| program region (`out/program.exe`, padded) | %s bytes |"
                      % format(region, ","), readme)

    def test_the_check_names_a_figure_that_is_not_the_builds(self):
        with open(README, encoding="utf-8") as f:
            readme = f.read()
        with tempfile.TemporaryDirectory() as work:
            copy = os.path.join(work, "README.md")
            with open(copy, "w", encoding="utf-8") as f:
                f.write(readme.replace("| archive offset | ", "| archive offset | 1", 1))
            result = run(FIGURES, "--check", "--readme", copy)
            self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
            self.assertIn("README.md differs from the build: | archive offset |", result.stderr)
            # Written, the copy is the build's again, and nothing else in it changed.
            self.assertEqual(run(FIGURES, "--readme", copy).returncode, 0)
            with open(copy, encoding="utf-8") as f:
                self.assertEqual(f.read(), readme)

    def test_the_try_package_synopsis_names_every_option(self):
        options = set(re.findall(r"(--[a-z-]+)", run(paths.TRY_PACKAGE, "--help").stdout))
        options.discard("--help")
        with open(README, encoding="utf-8") as f:
            readme = f.read()
        synopsis = re.search(r"```sh\ntools/try-package PACKAGE(.*?)```", readme, re.S).group(1)
        self.assertTrue(options)
        for option in sorted(options):
            self.assertIn("[" + option, synopsis)
        self.assertIn("`--lang ru`", readme)


if __name__ == "__main__":
    unittest.main()
