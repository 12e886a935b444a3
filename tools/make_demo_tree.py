#!/usr/bin/env python3
"""Writes the demo patch tree (demo/): folders and files shaped like the game's,
a few megabytes, the same bytes on every run. Config.exe is added by the build."""
import os
import random
import sys

FOLDERS = ["Data", "Data\\Maps", "Data\\Maps\\North", "Data\\Sounds", "Modules", "Texts",
           "Texts\\Rus", "Saves"]


def module_bytes(rng, size):
    # Code-like: repeated short patterns with noise, so it compresses as binaries do.
    words = [bytes(rng.randrange(256) for _ in range(rng.randrange(2, 9))) for _ in range(64)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) if rng.random() < 0.8 else bytes([rng.randrange(256)])
    return bytes(out[:size])


def text_bytes(rng, lines, russian):
    vocabulary = (["\u0422\u0430\u0440\u0432\u0435\u043d\u044b", "\u0433\u043e\u0440\u043e\u0434",
                   "\u0440\u0435\u043a\u0430", "\u043c\u0435\u0447", "\u0437\u0430\u043c\u043e\u043a"]
                  if russian else ["Tarvens", "city", "river", "sword", "castle", "gate"])
    text = "\r\n".join(" ".join(rng.choice(vocabulary) for _ in range(rng.randrange(4, 12)))
                       for _ in range(lines))
    return text.encode("cp1251")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "demo"
    rng = random.Random(102)
    files = {
        "Tarvens.exe": module_bytes(rng, 900_000),
        "Modules\\engine.dll": module_bytes(rng, 700_000),
        "Modules\\sound.dll": module_bytes(rng, 250_000),
        "Modules\\script.dll": module_bytes(rng, 300_000),
        "Data\\items.cfg": b"\r\n".join(b"item%04d = %d, %d" % (i, rng.randrange(99), rng.randrange(999))
                                        for i in range(3000)),
        "Data\\Maps\\world.map": module_bytes(rng, 500_000),
        "Data\\Maps\\North\\fort.map": module_bytes(rng, 200_000),
        "Data\\Sounds\\theme.wav": bytes(rng.randrange(256) for _ in range(300_000)),
        "Texts\\readme.txt": text_bytes(rng, 200, False),
        "Texts\\Rus\\dialogs.txt": text_bytes(rng, 3000, True),
        "Texts\\Rus\\quests.txt": text_bytes(rng, 1500, True),
        "version.txt": b"Tarvens 1.02\r\n",
    }
    for folder in FOLDERS:
        os.makedirs(os.path.join(root, *folder.split("\\")), exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(root, *name.split("\\")), "wb") as f:
            f.write(data)
    # An empty save folder still needs something under it to be carried.
    with open(os.path.join(root, "Saves", "slot0.sav"), "wb") as f:
        f.write(bytes(64))


if __name__ == "__main__":
    main()
