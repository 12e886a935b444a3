#!/usr/bin/env python3
"""Pads the linked program image to its fixed region size.

The package puts the library image right behind the program image, so the
program must be exactly its region's size, and it must not hold the library's
signature anywhere, or the run would find that copy first.
"""
import sys

REGION_SIZE = 36864
SIGNATURE = bytes([0x4D, 0x5A, 0x50, 0x00, 0x02])


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: pad_program_image.py PROGRAM.exe")
    path = sys.argv[1]
    with open(path, "rb") as f:
        image = f.read()
    if not image.startswith(b"MZ"):
        sys.exit(f"{path}: not an executable image")
    # Padding is zeros and the signature holds no long run of zeros, so an image
    # padded earlier (a rebuild that did not relink) is recognised by its size.
    unpadded = len(image.rstrip(b"\0")) if len(image) == REGION_SIZE else len(image)
    if len(image) > REGION_SIZE:
        sys.exit(f"{path}: program image is {len(image):,} bytes, over its "
                 f"{REGION_SIZE:,}-byte region")
    if SIGNATURE in image:
        sys.exit(f"{path}: program image holds the library signature at "
                 f"offset {image.index(SIGNATURE)}")
    with open(path, "wb") as f:
        f.write(image + bytes(REGION_SIZE - len(image)))
    with open(path + ".linked-size", "w") as f:
        f.write(f"{unpadded}\n")
    print(f"program image: {unpadded:,} bytes linked, padded to {REGION_SIZE:,}")


if __name__ == "__main__":
    main()
