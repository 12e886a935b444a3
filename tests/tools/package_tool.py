"""Runs tools/build-package for the tool tests."""
import os
import subprocess

from tools import paths


def build_package(*args, env=None, **options):
    """tools/build-package ARGS, its output captured as text; env adds to the environment."""
    return subprocess.run([paths.BUILD_PACKAGE, *args], capture_output=True, text=True,
                          env=dict(os.environ, **(env or {})), **options)
