"""The built Windows images carry SOURCE_DATE_EPOCH, not the time they were linked, and their
own check sums, so that a commit builds to the same bytes anywhere (scripts/check-reproducible
makes the whole comparison, in a second tree)."""
import os
import unittest

from tests.tools.pe_image import PeImage
from tools import paths


def source_date_epoch():
    """The value scripts/build linked with (the environment's, else the last commit's time), as
    it recorded it beside the Windows build."""
    with open(paths.WIN32_SOURCE_DATE) as f:
        return int(f.read().split()[0])


def image(path):
    with open(path, "rb") as f:
        return PeImage(f.read())


class ImageStampTest(unittest.TestCase):
    def test_the_windows_images_carry_source_date_epoch(self):
        epoch = source_date_epoch()
        for path in (paths.PROGRAM, paths.LIBRARY, paths.CONFIG):
            with self.subTest(os.path.basename(path)):
                self.assertEqual(image(path).time_stamp(), epoch)
        self.assertEqual(image(paths.LIBRARY).export_time_stamp(), epoch)

    def test_the_check_sum_is_the_images_own(self):
        # The linker sums the image's bytes, so the field adds nothing of the
        # build's own; Config.exe is left as linked, the program and library are
        # padded and marked after their links.
        settings = image(paths.CONFIG)
        self.assertEqual(settings.check_sum(), settings.computed_check_sum())


if __name__ == "__main__":
    unittest.main()
