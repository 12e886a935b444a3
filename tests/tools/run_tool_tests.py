#!/usr/bin/env python3
"""Runs the host tools' tests and the fixture writer's, ending with the count."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TESTS, "fixtures"))

suite = unittest.TestSuite()
loader = unittest.TestLoader()
suite.addTests(loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE))
suite.addTests(loader.discover(os.path.join(TESTS, "fixtures"), pattern="test_*.py",
                               top_level_dir=os.path.join(TESTS, "fixtures")))
result = unittest.TextTestRunner(verbosity=2).run(suite)
failed = len(result.failures) + len(result.errors)
print(f"{result.testsRun - failed} passed, {failed} failed")
sys.exit(0 if result.wasSuccessful() else 1)
