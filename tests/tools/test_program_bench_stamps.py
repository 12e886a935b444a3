"""The shipped program holds none of the benchmark's instrumentation: its phase stamps
compile away. The benchmark's build of the same sources is the proof that the check
would see them."""
import os
import unittest

from tools import paths

# Texts only the instrumentation carries: the phase file's variable and phase names.
MARKS = [b"TARVENS_BENCH_PHASES", b"run_started", b"seal_check_started", b"box_shown"]


class ShippedImageTest(unittest.TestCase):
    def test_the_phase_stamps_are_only_in_the_benchmarks_build(self):
        for path, present in ((paths.PROGRAM_BENCH_LINKED, True), (paths.PROGRAM, False)):
            with open(path, "rb") as f:
                image = f.read()
            for mark in MARKS:
                with self.subTest(image=os.path.basename(path), mark=mark):
                    self.assertEqual(mark in image, present)


if __name__ == "__main__":
    unittest.main()
