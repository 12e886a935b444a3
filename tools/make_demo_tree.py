#!/usr/bin/env python3
"""Writes the demo patch tree: folders and files shaped like the game's, a few megabytes, the
same bytes on every machine and Python version, then checks them against the sha256 sums kept
in tools/demo_tree.sha256. scripts/build makes build/demo-tree with it and adds Config.exe.

    tools/make_demo_tree.py DIR                  write DIR afresh, fail on any drift
    tools/make_demo_tree.py --write-hashes DIR   write DIR and record its sums (a meant change)

(with the repository root on PYTHONPATH, as scripts/build runs it)
"""
import argparse
import hashlib
import os
import shutil
import sys

from tools.file_tree import write_tree

HASHES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo_tree.sha256")
# Built, not generated: the build copies it in after the check.
BUILT = {"Config.exe"}
SEED = 102
MASK = (1 << 64) - 1


class SplitMix64:
    """Steele, Lea and Flood's splitmix64, written out so that the sequence is ours to keep
    (Python's random promises no sequence across versions)."""

    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def below(self, n):
        """0 <= value < n, from the high bits (multiply and shift)."""
        return (self.next() * n) >> 64

    def between(self, low, high):
        """low <= value < high."""
        return low + self.below(high - low)

    def noise(self, size):
        words = (self.next().to_bytes(8, "little") for _ in range((size + 7) // 8))
        return b"".join(words)[:size]


def module_bytes(rng, size):
    # Code-like: repeated short patterns with noise, so that it compresses as binaries do.
    words = [rng.noise(rng.between(2, 9)) for _ in range(64)]
    out = bytearray()
    while len(out) < size:
        r = rng.next()
        if r % 5 < 4:
            out += words[(r >> 8) & 63]
        else:
            out.append((r >> 16) & 0xFF)
    return bytes(out[:size])


def text_bytes(rng, lines, russian):
    vocabulary = (["Тарвены", "город", "река", "меч", "замок"] if russian
                  else ["Tarvens", "city", "river", "sword", "castle", "gate"])
    text = "\r\n".join(" ".join(vocabulary[rng.below(len(vocabulary))]
                                for _ in range(rng.between(4, 12)))
                       for _ in range(lines))
    return text.encode("cp1251")


def items_bytes(rng, count):
    return b"\r\n".join(b"item%04d = %d, %d" % (i, rng.below(99), rng.below(999))
                        for i in range(count))


def demo_files():
    """Name (backslashes) -> bytes, in a fixed order: each file's bytes follow from the seed."""
    rng = SplitMix64(SEED)
    return {
        "Tarvens.exe": module_bytes(rng, 900_000),
        "Modules\\engine.dll": module_bytes(rng, 700_000),
        "Modules\\sound.dll": module_bytes(rng, 250_000),
        "Modules\\script.dll": module_bytes(rng, 300_000),
        "Data\\items.cfg": items_bytes(rng, 3000),
        "Data\\Maps\\world.map": module_bytes(rng, 500_000),
        "Data\\Maps\\North\\fort.map": module_bytes(rng, 200_000),
        "Data\\Sounds\\theme.wav": rng.noise(300_000),
        "Texts\\readme.txt": text_bytes(rng, 200, False),
        "Texts\\Rus\\dialogs.txt": text_bytes(rng, 3000, True),
        "Texts\\Rus\\quests.txt": text_bytes(rng, 1500, True),
        "version.txt": b"Tarvens 1.02\r\n",
        # A save folder carried with the patch needs a file in it.
        "Saves\\slot0.sav": bytes(64),
    }


def write_demo_tree(root):
    if os.path.exists(root):
        shutil.rmtree(root)
    write_tree(root, {name.replace("\\", "/"): data for name, data in demo_files().items()})


def tree_sums(root):
    """relative/path -> sha256 hex of every generated file under root."""
    sums = {}
    for base, _, names in os.walk(root):
        for name in names:
            rel = os.path.relpath(os.path.join(base, name), root).replace(os.sep, "/")
            if rel in BUILT:
                continue
            with open(os.path.join(base, name), "rb") as f:
                sums[rel] = hashlib.sha256(f.read()).hexdigest()
    return sums


def read_sums(path):
    sums = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip():
                digest, rel = line.rstrip("\n").split("  ", 1)
                sums[rel] = digest
    return sums


def write_sums(path, sums):
    with open(path, "w", encoding="utf-8") as f:
        for rel in sorted(sums):
            f.write("%s  %s\n" % (sums[rel], rel))


def drift(expected, got):
    """What differs between the recorded sums and the tree's, one line each."""
    lines = []
    for rel in sorted(set(expected) | set(got)):
        if rel not in got:
            lines.append("missing   " + rel)
        elif rel not in expected:
            lines.append("extra     " + rel)
        elif expected[rel] != got[rel]:
            lines.append("differs   " + rel)
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", help="the tree to write (replaced if it exists)")
    parser.add_argument("--write-hashes", action="store_true",
                        help="record the new tree's sums in tools/demo_tree.sha256")
    args = parser.parse_args()
    write_demo_tree(args.folder)
    got = tree_sums(args.folder)
    if args.write_hashes:
        write_sums(HASHES, got)
        print("make_demo_tree: %d sums written to %s" % (len(got), HASHES))
        return 0
    problems = drift(read_sums(HASHES), got)
    if problems:
        print("make_demo_tree: the generated demo tree is not the one recorded in %s:" % HASHES,
              file=sys.stderr)
        for line in problems:
            print("  " + line, file=sys.stderr)
        print("make_demo_tree: if the change is meant, run tools/make_demo_tree.py "
              "--write-hashes %s and commit the sums" % args.folder, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
