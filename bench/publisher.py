#!/usr/bin/env python3
"""(publisher) The publisher's tools on a patch of a gigabyte: figures printed and written to the
results file, never asserted.

    python3 bench/publisher.py [--work DIR] [--sign-build] [--no-try] [--no-4g] [--results FILE]

Generates a tree of about 1.1 GB in 4,000 files (Cyrillic, Greek and Japanese names, three
files of 150-300 MiB, texts that compress and data that does not), then times
tools/build-package, tools/sign-package, out/assemble_package --verify and tools/try-package on
it, each with the longest silence between two of its lines; with --sign-build,
tools/build-package --sign too, and whether its package is sign-package's byte for byte. The
assembler's join is run again on the package's own archive and on archives of 1 GB and 4 GB,
for its peak memory (VmHWM, polled) and time. Everything made goes in DIR (default
build/bench/publisher) and is removed at the end but the tree, which is kept for the next run
and regenerated when its settings change. Run with the repository's root on PYTHONPATH;
scripts/build first.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from bench.report import say, section, write_results  # noqa: E402
from bench.trees import WORK, stamp, stamped  # noqa: E402
from tests.fixtures.signing_certificate import SigningCertificate  # noqa: E402
from tools import paths  # noqa: E402
from tools.peak_memory import run_with_peak  # noqa: E402

SETTINGS = "publisher-v1 4000 files, 150/220/300 MiB, seed 34"
# Names the tree's folders and files are made of, in three scripts beside Latin.
WORDS = ["Карта", "Данные", "Звук", "Θάλασσα", "Χάρτης", "Ήχος", "地図", "音楽", "設定",
         "Тексты", "Δεδομένα", "データ", "maps", "sounds"]
BIG_FILES = [("Видео/вступление.bin", 150), ("Ταινίες/τέλος.bin", 220), ("映像/世界.bin", 300)]
FILES = 4000
SMALL_BYTES = 400 << 20
GB = 10 ** 9


def mixed(rng, size):
    """Game-like data: runs of noise that do not compress between runs of text that do."""
    out = bytearray()
    while len(out) < size:
        run = min(size - len(out), rng.randint(1 << 10, 1 << 16))
        if rng.random() < 0.7:
            out += rng.randbytes(run)
        else:
            line = ("строка %d; γραμμή; 行\r\n" % rng.randint(0, 99999)).encode("utf-8")
            out += (line * (run // len(line) + 1))[:run]
    return bytes(out)


def make_tree(folder):
    if stamped(folder, SETTINGS):
        return folder
    started = time.monotonic()
    shutil.rmtree(folder, ignore_errors=True)
    rng = random.Random(34)
    os.makedirs(folder)
    with open(os.path.join(folder, "Config.exe"), "wb") as f:
        f.write(b"MZ" + rng.randbytes(40000))
    for name, mib in BIG_FILES:
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            for _ in range(mib):
                f.write(mixed(rng, 1 << 20))
    average = SMALL_BYTES // FILES
    for i in range(FILES - len(BIG_FILES) - 1):
        parts = [rng.choice(WORDS) for _ in range(rng.randint(1, 3))]
        path = os.path.join(folder, *parts, "%s %04d.dat" % (rng.choice(WORDS), i))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(mixed(rng, rng.randint(average // 4, average * 7 // 4)))
    stamp(folder, SETTINGS)
    say(f"generated {folder} in {time.monotonic() - started:.0f} s")
    return folder


def timed(command, env=None):
    """Runs command, its output and errors merged; (seconds, longest gap between two lines
    with the line that ended it, status, text)."""
    started = last = time.monotonic()
    gap, ended_by = 0.0, "the first line"
    lines = []
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, env=dict(os.environ, **(env or {})))
    for raw in process.stdout:
        now = time.monotonic()
        lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
        if now - last > gap:
            gap, ended_by = now - last, lines[-1]
        last = now
    status = process.wait()
    now = time.monotonic()
    if now - last > gap:
        gap, ended_by = now - last, "the end"
    return now - started, (gap, ended_by), status, "\n".join(lines)


def join_peak(assembler, archive, output):
    """(seconds, peak resident MiB) of one join."""
    started = time.monotonic()
    status, peak_kb, errors = run_with_peak([assembler, paths.PROGRAM, paths.LIBRARY, archive,
                                             output])
    if status != 0:
        raise RuntimeError("the join of %s failed: %s" % (archive, errors))
    return time.monotonic() - started, peak_kb / 1024


def noise_archive(work, size):
    """An archive of about size bytes: files of 1 GB of noise, packed solid with rar's
    fastest method and its default dictionary, which is what the library's test holds in
    memory whatever the method."""
    tree = os.path.join(work, "noise")
    os.makedirs(tree)
    rng = random.Random(size)
    for i in range(-(-size // GB)):
        with open(os.path.join(tree, "part%d.bin" % i), "wb") as f:
            for _ in range(min(GB, size - i * GB) // (1 << 20)):
                f.write(rng.randbytes(1 << 20))
    archive = os.path.join(work, "noise-%d.rar" % size)
    subprocess.run(["rar", "a", "-s", "-m1", "-idq", archive, "."], cwd=tree, check=True)
    shutil.rmtree(tree)
    return archive


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", default=os.path.join(WORK, "publisher"))
    parser.add_argument("--sign-build", action="store_true",
                        help="also build-package --sign (a second full pack)")
    parser.add_argument("--no-try", action="store_true", help="skip tools/try-package")
    parser.add_argument("--no-4g", action="store_true", help="skip the 4 GB join")
    parser.add_argument("--results", default=os.path.join(WORK, "results.md"))
    args = parser.parse_args()
    started = time.monotonic()
    os.makedirs(args.work, exist_ok=True)
    tree = make_tree(os.path.join(args.work, "tree"))
    rows = []
    epoch = {"SOURCE_DATE_EPOCH": "1700000000"}
    with tempfile.TemporaryDirectory(prefix="run-", dir=args.work) as work:
        signer = SigningCertificate(os.path.join(work, "pair"), "bench")
        sign = ["--sign", signer.cert, signer.key]
        package = os.path.join(work, "patch.exe")

        def measure(label, command, env=None):
            seconds, (gap, ended_by), status, text = timed(command, env)
            if status != 0:
                say(text)
                raise RuntimeError("%s failed" % label)
            rows.append((label, f"{seconds:.1f} s", f"{gap:.1f} s"))
            say("   " + " | ".join(rows[-1]) + " (the longest, up to: %s)" % ended_by[:100])
            return text

        measure("build-package (4,000 files, 1.1 GB)", [paths.BUILD_PACKAGE, tree, package],
                epoch)
        size = os.path.getsize(package)
        measure("sign-package", [paths.SIGN_PACKAGE, *sign, package], epoch)
        measure("assemble_package --verify, signed", [paths.ASSEMBLER, "--verify", package])
        if args.sign_build:
            signed = os.path.join(work, "signed.exe")
            measure("build-package --sign", [paths.BUILD_PACKAGE, *sign, tree, signed], epoch)
            with open(package, "rb") as a, open(signed, "rb") as b:
                same = a.read() == b.read()
            rows.append(("sign-package's package is build-package --sign's",
                         "identical" if same else "DIFFERENT", ""))
            os.remove(signed)
        if not args.no_try:
            measure("try-package --expect", [paths.TRY_PACKAGE, package, "--expect", tree,
                                             "--timeout", "1200"])
        archive = os.path.join(work, "patch.rar")
        offset = int(subprocess.run([paths.ASSEMBLER, "--layout"], capture_output=True,
                                    text=True, check=True).stdout.split("archive_offset=")[1]
                     .split()[0])
        with open(package, "rb") as f, open(archive, "wb") as g:
            f.seek(offset)
            shutil.copyfileobj(f, g, 1 << 20)
        # The signature's table behind the archive is no part of it.
        length = int(dict(line.split("=", 1) for line in subprocess.run(
            [paths.ASSEMBLER, "--verify", package], capture_output=True, text=True)
            .stdout.splitlines() if "=" in line)["archive_length"])
        with open(archive, "r+b") as g:
            g.truncate(length)
        os.remove(package)
        joins = [("the tree's archive (solid, best compression)", lambda: archive),
                 ("noise, solid", lambda: noise_archive(work, GB))]
        if not args.no_4g:
            joins.append(("noise, solid", lambda: noise_archive(work, 4 * GB)))
        for label, make in joins:
            path = make()
            seconds, peak = join_peak(paths.ASSEMBLER, path, os.path.join(work, "joined.exe"))
            rows.append((f"join, {label}: {os.path.getsize(path) / 1e9:.2f} GB",
                         f"{seconds:.1f} s", f"peak {peak:,.1f} MiB"))
            say("   " + " | ".join(rows[-1]))
            os.remove(os.path.join(work, "joined.exe"))
            os.remove(path)
    body = section("The publisher's tools at scale", ["step", "time", "longest silence"], rows,
                   [f"One run of each. The tree: {FILES:,} files, {sum(m for _, m in BIG_FILES)} MiB in three "
                    f"large ones; the package {size:,} bytes. The joins' last column is the "
                    "assembler's peak resident memory (VmHWM, polled every 20 ms)."])
    write_results(args.results, "publisher", " ".join(["bench/publisher.py"] + sys.argv[1:]),
                  time.monotonic() - started, body, [])
    return 0


if __name__ == "__main__":
    sys.exit(main())
