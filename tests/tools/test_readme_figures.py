"""The documents' figures are their sources': the README's table of figures is what the layout
and the built files say, and every generated section (the player's tables, the device names,
the benchmark's figures, the memory a package needs) is what its data gives
(scripts/update-docs --check); the publisher's guide's synopsis of tools/try-package names
every option the tool takes."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from tools import paths, tables

README = os.path.join(paths.ROOT, "README.md")
PUBLISHING = os.path.join(paths.ROOT, "docs", "publishing.md")
FIGURES = os.path.join(paths.ROOT, "tools", "update_readme_figures.py")
SECTIONS = os.path.join(paths.ROOT, "tools", "update_readme_tables.py")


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
        with open(PUBLISHING, encoding="utf-8") as f:
            readme = f.read()
        synopsis = re.search(r"```sh\ntools/try-package PACKAGE(.*?)```", readme, re.S).group(1)
        self.assertTrue(options)
        for option in sorted(options):
            self.assertIn("[" + option, synopsis)
        self.assertIn("`--lang ru`", readme)



class GeneratedSectionsTest(unittest.TestCase):
    """Each generated section in a scratch copy of the documents, spoiled: the check names it,
    and writing the sections gives back the tree's documents byte for byte."""

    DOCUMENTS = ("README.md", os.path.join("docs", "publishing.md"),
                 os.path.join("docs", "benchmark.md"), os.path.join("bench", "results.md"))

    def copy(self, work):
        for name in self.DOCUMENTS:
            os.makedirs(os.path.dirname(os.path.join(work, name)), exist_ok=True)
            shutil.copy(os.path.join(paths.ROOT, name), os.path.join(work, name))

    def test_every_section_is_its_sources(self):
        result = run(SECTIONS, "--check")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(README, encoding="utf-8") as f:
            readme = f.read()
        # What the player sees comes from the data: every text in every language, every end.
        texts = tables.texts()
        for language in texts.languages:
            for key in texts.keys:
                self.assertIn(texts.text(language.column, key), readme)
        for end in tables.ends():
            self.assertIn("`end: %s`" % end["log"], readme)
        with open(PUBLISHING, encoding="utf-8") as f:
            self.assertIn(tables.device_words(), f.read())

    def test_a_spoiled_section_is_named_and_written_back(self):
        spoils = [
            ("README.md", "| Russian | 866 |", "| Russian | 855 |", "README.md: languages"),
            ("README.md", "Архив Повреждён!", "Архив Поврежден!", "README.md: texts"),
            ("README.md", "`end: cannot write`", "`end: write failed`", "README.md: ends"),
            # A row by hand, not a figure: the figures change with every run of the bench.
            ("README.md", "| the benchmark's case | peak memory |",
             "| the benchmark's case | peak memory |\n| a case by hand | 1 MiB |",
             "README.md: memory"),
            (os.path.join("docs", "publishing.md"), "CONIN$, CONOUT$", "CONIN$",
             "docs/publishing.md: devices"),
            (os.path.join("docs", "benchmark.md"), "| key figure | value |",
             "| key figure | value |\n| a figure by hand | 1 |", "docs/benchmark.md: bench"),
        ]
        for document, old, new, named in spoils:
            with self.subTest(named), tempfile.TemporaryDirectory() as work:
                self.copy(work)
                path = os.path.join(work, document)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                self.assertIn(old, text)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text.replace(old, new, 1))
                result = run(SECTIONS, "--check", "--root", work)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(named, result.stderr)
                self.assertEqual(run(SECTIONS, "--root", work).returncode, 0)
                with open(path, encoding="utf-8") as f:
                    self.assertEqual(f.read(), text)

if __name__ == "__main__":
    unittest.main()
