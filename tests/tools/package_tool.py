"""Runs tools/build-package for the tool tests."""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD_PACKAGE = os.path.join(ROOT, "tools", "build-package")


def build_package(*args, env=None, **options):
    """tools/build-package ARGS, its output captured as text; env adds to the environment."""
    return subprocess.run([BUILD_PACKAGE, *args], capture_output=True, text=True,
                          env=dict(os.environ, **(env or {})), **options)
