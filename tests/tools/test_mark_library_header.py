"""tools/mark_library_header.py stamps the program's signature, as `assemble_package --layout`
gives it, over the DLL's DOS header fields the loader ignores, once, and refuses a file that is
not a PE image; the built library carries the mark and the linked one does not."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

from tools import layout, paths

MARKER = paths.MARK_LIBRARY_HEADER


def pe_image(size=0x200):
    """A minimal MZ/PE file: the DOS header's pointer at 0x3C leads to 'PE\\0\\0'."""
    head = bytearray(0x40)
    head[:2] = b"MZ"
    head[2:6] = b"\x90\x00\x03\x00"
    head[0x3C:0x40] = struct.pack("<I", 0x40)
    image = bytes(head) + b"PE\0\0"
    return image + bytes(size - len(image))


class MarkTest(unittest.TestCase):
    def mark(self, data):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "l.dll")
            with open(path, "wb") as f:
                f.write(data)
            result = subprocess.run([sys.executable, MARKER, path], capture_output=True,
                                    text=True)
            with open(path, "rb") as f:
                return result, f.read()

    def test_marks_the_header_with_the_layouts_signature_once(self):
        signature = layout.read().library_signature
        image = pe_image()
        result, marked = self.mark(image)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(marked[:len(signature)], signature)
        self.assertEqual(marked[len(signature):], image[len(signature):])
        again, remarked = self.mark(marked)
        self.assertEqual((again.returncode, remarked), (0, marked))

    def test_refuses_what_is_not_a_pe_image(self):
        for name, data, message in (
                ("no MZ", b"ZM" + pe_image()[2:], "no MZ header"),
                ("too short", b"MZ" + bytes(10), "no MZ header"),
                ("no PE signature", pe_image()[:0x40] + b"NE\0\0" + bytes(100), "not a PE image")):
            with self.subTest(name):
                result, after = self.mark(data)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertEqual(after, data)

    def test_the_package_library_is_marked_and_the_linked_one_is_not(self):
        signature = layout.read().library_signature
        with open(paths.LIBRARY, "rb") as f:
            self.assertTrue(f.read().startswith(signature))
        with open(paths.LIBRARY_LINKED, "rb") as f:
            self.assertFalse(f.read().startswith(signature))


if __name__ == "__main__":
    unittest.main()
