"""The benchmark's inputs: generated game-like trees under build/bench/NAME-tree, kept for the
peer and for runs over existing files, and each packed once into build/bench/NAME.rar."""
import os
import random
import shutil
import subprocess
import time

from tools import layout, paths
from tools.file_tree import write_tree

from .report import say

WORK = os.path.join(paths.BUILD, "bench")


def stamped(path, stamp):
    """True if path exists and its .stamp file names the same settings."""
    mark = path.rstrip("/") + ".stamp"
    if not os.path.exists(path) or not os.path.exists(mark):
        return False
    with open(mark) as f:
        return f.read().strip() == stamp


def stamp(path, settings):
    with open(path.rstrip("/") + ".stamp", "w") as f:
        f.write(settings + "\n")


class Input:
    """A generated tree of `entries` files (Config.exe among them) of about `total` bytes
    together, and its archive; the stamp names the generator's settings."""

    def __init__(self, name, label, entries, total, seed=20240102, on_demand=False):
        self.name, self.label, self.entries, self.total = name, label, entries, total
        self.seed, self.on_demand = seed, on_demand
        self.rar = os.path.join(WORK, name + ".rar")
        self.folder = os.path.join(WORK, name + "-tree")
        self.settings = "%s-v1 %d %d %d" % (name, entries, total, seed)

    def tree(self):
        if stamped(self.folder, self.settings):
            return self.folder
        t = time.monotonic()
        shutil.rmtree(self.folder, ignore_errors=True)
        generate_tree(self.folder, self.entries, self.total, self.seed)
        stamp(self.folder, self.settings)
        say(f"generated {os.path.relpath(self.folder, paths.ROOT)} in "
            f"{time.monotonic() - t:.0f} s")
        return self.folder

    def archive(self):
        if stamped(self.rar, self.settings):
            return self.rar
        tree = self.tree()
        t = time.monotonic()
        if os.path.exists(self.rar):
            os.remove(self.rar)
        subprocess.run(["rar", "a", "-r", "-s", "-m5", "-ep1", "-idq", "--", self.rar, "./*"],
                       cwd=tree, check=True, stdin=subprocess.DEVNULL)
        stamp(self.rar, self.settings)
        say(f"packed {os.path.relpath(self.rar, paths.ROOT)} in {time.monotonic() - t:.0f} s")
        return self.rar

    def files(self):
        """The tree's files and folders: (files, folders, bytes)."""
        files = folders = size = 0
        for _, dirs, names in os.walk(self.tree()):
            folders += len(dirs)
            files += len(names)
            size += sum(os.path.getsize(os.path.join(_, n)) for n in names)
        return files, folders, size


# The large archive of the phases, the variants and the peer; also the 100 MB scale point.
LARGE = Input("large", "100 MB mixed, 1,000 entries", 1000, 100 * 1000 * 1000)
SMALL_100 = Input("small-100", "100 small entries", 100, 100 * 2000)
SMALL_10000 = Input("small-10000", "10,000 small entries", 10000, 10000 * 2000)
SCALE = [
    SMALL_100,
    Input("small-1000", "1,000 small entries", 1000, 1000 * 2000),
    SMALL_10000,
    Input("mixed-10mb", "10 MB mixed, 100 entries", 100, 10 * 1000 * 1000),
    LARGE,
    Input("mixed-1gb", "1 GB mixed, 10,000 entries", 10000, 1000 * 1000 * 1000, on_demand=True),
]


def generate_tree(tree, entries, total, seed):
    """Game-like data that compresses, but not to nothing: word-salad texts with numbers,
    maps from a small skewed alphabet, and tables of records with random fields. Handed to
    write_tree file by file: the 1 GB tree would not fit in memory at once."""
    rng = random.Random(seed)
    vocabulary = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz")
                        for _ in range(rng.randrange(2, 11))) for _ in range(4000)]
    mean = total // (entries - 1)
    os.makedirs(tree)
    shutil.copy(paths.CONFIG, os.path.join(tree, "Config.exe"))
    for i in range(entries - 1):
        size = rng.randrange(mean // 4, mean * 7 // 4)
        kind = i % 10
        if kind < 5:
            words = rng.choices(vocabulary, k=size // 6 + 1)
            out = bytearray()
            for n, w in enumerate(words):
                out += w
                out += b"\r\n" if n % 12 == 11 else b" "
                if n % 7 == 3:
                    out += b"%d " % rng.randrange(100000)
            data, folder, ext = bytes(out[:size]), "Texts", "txt"
        elif kind < 8:
            data = bytes(rng.choices(range(24), weights=[2 ** (24 - k) for k in range(24)],
                                     k=size))
            folder, ext = "Maps", "map"
        else:
            record = bytearray()
            for n in range(size // 16 + 1):
                record += n.to_bytes(4, "little") + rng.randbytes(4) + b"\x00\x00\x01\x00" + \
                    rng.randrange(256).to_bytes(1, "little") * 4
            data, folder, ext = bytes(record[:size]), "Tables", "dat"
        write_tree(tree, {"Data/%s/S%02d/%s%04d.%s" % (folder, i // 100, folder.lower()[:-1], i,
                                                        ext): data})


def demo_archive():
    """The demo package's archive, as the build packed it: everything from the archive offset."""
    rar = os.path.join(WORK, "demo.rar")
    with open(paths.DEMO_PACKAGE, "rb") as f:
        f.seek(layout.read().archive_offset)
        data = f.read()
    with open(rar, "wb") as f:
        f.write(data)
    return rar
