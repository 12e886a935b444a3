#!/usr/bin/env python3
"""Runs the host tools' tests and the fixture writer's, ending with the count. The tests import
the repository's modules from its root, which the caller puts on PYTHONPATH (scripts/test does).

    PYTHONPATH=. python3 tests/tools/run_tool_tests.py
"""
import os
import sys
import unittest

from tests import summary
from tools import paths

suite = unittest.TestSuite()
loader = unittest.TestLoader()
for room in ("tests/tools", "tests/fixtures"):
    suite.addTests(loader.discover(os.path.join(paths.ROOT, room), pattern="test_*.py",
                                   top_level_dir=paths.ROOT))
result = unittest.TextTestRunner(verbosity=2).run(suite)
print(summary.of_unittest(result))
sys.exit(0 if result.wasSuccessful() else 1)
