"""Runs tools/build-package for the tool tests, with the assembler that lists an archive's
names: out/assemble_package once it has --list-names, the stand-in beside this file before."""
import functools
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD_PACKAGE = os.path.join(ROOT, "tools", "build-package")
ASSEMBLER = os.path.join(ROOT, "out", "assemble_package")
STANDIN = os.path.join(HERE, "assembler_standin.py")


@functools.lru_cache(maxsize=None)
def assembler_lists_names():
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "a.txt"), "w") as f:
            f.write("a")
        subprocess.run(["rar", "a", "-idq", "a.rar", "a.txt"], cwd=work, check=True)
        listed = subprocess.run([ASSEMBLER, "--list-names", os.path.join(work, "a.rar")],
                                capture_output=True, text=True)
        return listed.returncode == 0 and listed.stdout == "file\ta.txt\n"


def tool_env(extra=None, base=None):
    env = dict(os.environ if base is None else base, **(extra or {}))
    if not assembler_lists_names():
        env["ASSEMBLER"] = STANDIN
    return env


def build_package(*args, env=None, base=None, **options):
    """tools/build-package ARGS, its output captured as text."""
    return subprocess.run([BUILD_PACKAGE, *args], capture_output=True, text=True,
                          env=tool_env(env, base), **options)
