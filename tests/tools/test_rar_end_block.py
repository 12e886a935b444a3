"""tools/rar_end_block.py, which tools/build-package asks before it signs: an archive ends with
its end-of-archive block, found by walking the archive's blocks, or it is refused."""
import os
import subprocess
import sys
import tempfile
import unittest

from tests.fixtures import rar2_writer
from tools import paths

END_BLOCK = paths.RAR_END_BLOCK


def run(*command):
    return subprocess.run(command, capture_output=True, text=True)


class EndBlockTest(unittest.TestCase):
    """The end-of-archive block is found by walking the archive's blocks."""

    def test_the_walk_tells_each_shape(self):
        entry = rar2_writer.Entry("a.txt", b"text")
        old, _ = rar2_writer.build_archive([entry], end_block=True)
        old_open, _ = rar2_writer.build_archive([entry])
        # A file whose data holds the bytes of an end block: only a walk tells.
        fake_end = rar2_writer.end_header()
        old_fake, _ = rar2_writer.build_archive([rar2_writer.Entry("b.bin", fake_end)])
        with tempfile.TemporaryDirectory() as work:
            subprocess.run(["rar", "a", "-idq", os.path.join(work, "r5.rar"), END_BLOCK],
                           check=True)
            with open(os.path.join(work, "r5.rar"), "rb") as f:
                rar5 = f.read()
            cases = [
                ("RAR5 from rar", rar5, True),
                ("RAR5 cut before its end block", rar5[:-8], False),
                ("RAR5 with bytes behind its end block", rar5 + b"\0" * 16, False),
                ("old format with an end block", old, True),
                ("old format without one", old_open, False),
                ("old format whose last file's data looks like an end block", old_fake, False),
                ("old format cut inside its end block", old[:-3], False),
                ("not an archive", b"PK\x03\x04" + bytes(30), False),
            ]
            for name, data, ends in cases:
                with self.subTest(name):
                    path = os.path.join(work, "a.rar")
                    with open(path, "wb") as f:
                        f.write(data)
                    result = run(sys.executable, END_BLOCK, path)
                    self.assertEqual(result.returncode == 0, ends, result.stdout)
                    # The same archive inside a package, behind other bytes and in front of
                    # a signature's: only its own length is walked.
                    with open(path, "wb") as f:
                        f.write(b"MZ" + bytes(4094) + data + b"\x30\x82" + bytes(500))
                    inside = run(sys.executable, END_BLOCK, "--at", "4096", "--length",
                                 str(len(data)), path)
                    self.assertEqual(inside.returncode == 0, ends, inside.stdout)


if __name__ == "__main__":
    unittest.main()
