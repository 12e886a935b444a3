"""The same sources give the same bytes: a folder packs to one archive whatever
its files' times and modes on disk, and the built Windows images carry
SOURCE_DATE_EPOCH, not the time they were linked. scripts/check-reproducible
makes the whole comparison, in a second tree."""
import os
import pwd
import subprocess
import tempfile
import unittest

from pe_image import PeImage

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_PACKAGE = os.path.join(ROOT, "tools", "build-package")
OUT = os.path.join(ROOT, "out")
CONFIG = os.path.join(ROOT, "build", "win32", "Config.exe")


def source_date_epoch():
    """The value scripts/build linked with (the environment's, else the last commit's time), as
    it recorded it beside the Windows build."""
    with open(os.path.join(ROOT, "build", "win32", "source-date-epoch")) as f:
        return int(f.read().split()[0])


def image(path):
    with open(path, "rb") as f:
        return PeImage(f.read())


# A patch folder: its files ("/" ends a folder) and their bytes.
TREE = (("Config.exe", b"MZ config"), ("Data/Maps/world.map", b"map" * 999),
        ("Data/items.cfg", b"a=1\r\n"), (".version", b"1.02"), ("Empty/", None))


def make_tree(folder, file_mode):
    for path, data in TREE:
        target = os.path.join(folder, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if data is not None:
            with open(target, "wb") as f:
                f.write(data)
            os.chmod(target, file_mode)


def second_user():
    return subprocess.run([os.path.join(ROOT, "scripts", "second-user")], check=True,
                          capture_output=True, text=True).stdout.strip()


class PackTwiceTest(unittest.TestCase):
    def pack(self, work, name, when, file_mode, env):
        folder = os.path.join(work, name)
        make_tree(folder, file_mode)
        for base, folders, files in os.walk(folder):
            for entry in folders + files:
                os.utime(os.path.join(base, entry), (when, when))
        output = os.path.join(work, name + ".exe")
        result = subprocess.run([BUILD_PACKAGE, folder, output], capture_output=True, text=True,
                                env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(output, "rb") as f:
            return f.read()

    def test_one_folder_packed_twice_gives_identical_bytes(self):
        environments = [("SOURCE_DATE_EPOCH set", dict(os.environ, SOURCE_DATE_EPOCH="1700000000")),
                        ("SOURCE_DATE_EPOCH unset",
                         {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"})]
        for name, env in environments:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                first = self.pack(work, "one", 1000000000, 0o600, env)
                second = self.pack(work, "two", 1600000000, 0o755, env)
                self.assertEqual(first, second)


@unittest.skipUnless(os.geteuid() == 0, "building as another user needs root")
class TwoUsersTest(unittest.TestCase):
    """The files the archive holds are owned by whoever builds, and rar stores owners: a
    package built by an unprivileged user must still be the same bytes as root's.
    scripts/check-reproducible builds the whole commit so, in a second tree."""

    def test_root_and_an_unprivileged_user_pack_identical_bytes(self):
        user = second_user()
        with tempfile.TemporaryDirectory() as work:
            os.chmod(work, 0o777)
            folder = os.path.join(work, "patch")
            make_tree(folder, 0o644)
            subprocess.run(["chmod", "-R", "a+rX", folder], check=True)
            packages = []
            for who in ("root", user):
                output = os.path.join(work, who + ".exe")
                command = [BUILD_PACKAGE, folder, output]
                if who != "root":
                    command = ["runuser", "-u", user, "--"] + command
                result = subprocess.run(command, capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(output, "rb") as f:
                    packages.append(f.read())
                self.assertEqual(os.stat(output).st_uid,
                                 0 if who == "root" else pwd.getpwnam(user).pw_uid)
            self.assertEqual(packages[0], packages[1])


def tree_is_committed():
    status = subprocess.run(["git", "-C", ROOT, "status", "--porcelain"], capture_output=True,
                            text=True)
    return status.returncode == 0 and not status.stdout.strip()


class SecondTreeTest(unittest.TestCase):
    """The whole commit built again at another path (by another user when root), about half
    a minute on this machine: the release's three files must be identical."""

    @unittest.skipUnless(tree_is_committed(), "the second tree builds the commit, and this "
                         "tree has changes that are not in it")
    def test_the_commit_builds_to_the_same_bytes_in_a_second_tree(self):
        result = subprocess.run([os.path.join(ROOT, "scripts", "check-reproducible")],
                                capture_output=True, text=True, timeout=900)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("reproducible: every file identical", result.stdout)
        self.assertEqual(result.stdout.count("second tree: identical"), 3, result.stdout)
        if os.geteuid() == 0:
            self.assertIn("built by " + second_user(), result.stdout)


class ImageStampTest(unittest.TestCase):
    def test_the_windows_images_carry_source_date_epoch(self):
        epoch = source_date_epoch()
        for path in (os.path.join(OUT, "program.exe"), os.path.join(OUT, "unrar.dll"), CONFIG):
            with self.subTest(os.path.basename(path)):
                self.assertEqual(image(path).time_stamp(), epoch)
        self.assertEqual(image(os.path.join(OUT, "unrar.dll")).export_time_stamp(), epoch)

    def test_the_check_sum_is_the_images_own(self):
        # The linker sums the image's bytes, so the field adds nothing of the
        # build's own; Config.exe is left as linked, the program and library are
        # padded and marked after their links.
        settings = image(CONFIG)
        self.assertEqual(settings.check_sum(), settings.computed_check_sum())


if __name__ == "__main__":
    unittest.main()
