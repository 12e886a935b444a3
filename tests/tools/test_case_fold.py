"""The program and the tools fold case alike, over every UTF-16 unit: src/core/case_fold.cpp's
table, compiled on the host, against tools/package_names.py's fold, which the tools' checks of
a folder's names use. A Python of another Unicode would give the tools another rule: this
fails then, rather than let the two drift apart."""
import os
import subprocess
import tempfile
import unicodedata
import unittest

from tools import package_names, paths

DRIVER = os.path.join(paths.ROOT, "tests", "tools", "case_fold_driver.cpp")
CASE_FOLD = os.path.join(paths.ROOT, "src", "core", "case_fold.cpp")


class CaseFoldAgreementTest(unittest.TestCase):
    def test_every_unit_folds_as_the_tools_fold_it(self):
        with tempfile.TemporaryDirectory(prefix="tarvens-case-") as work:
            driver = os.path.join(work, "case_fold")
            subprocess.run(["g++", "-std=c++17", "-Wall", "-Wextra", "-Werror", "-I",
                            os.path.join(paths.ROOT, "src"), "-o", driver, DRIVER, CASE_FOLD],
                           check=True, capture_output=True)
            program = [int(line, 16) for line in subprocess.run(
                [driver], check=True, capture_output=True, text=True).stdout.split()]
        self.assertEqual(len(program), 0x10000)
        differ = []
        for unit in range(0x10000):
            # A lone surrogate is no character for Python: the tools never see one.
            if 0xD800 <= unit <= 0xDFFF:
                self.assertEqual(program[unit], unit)
                continue
            tools = ord(package_names.ntfs_upcase(chr(unit)))
            if program[unit] != tools:
                differ.append("U+%04X: program U+%04X, tools U+%04X" % (unit, program[unit],
                                                                       tools))
        self.assertEqual(differ, [], "under Unicode %s" % unicodedata.unidata_version)


if __name__ == "__main__":
    unittest.main()
