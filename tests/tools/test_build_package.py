"""tools/build-package, the release command: a missing or empty folder is refused clearly, a
folder becomes a sealed package whose archive lists its tree, and one folder packs to the same
bytes whatever its files' times and modes on disk and whoever builds it. Its name checks and
its signing have files of their own."""
import os
import pwd
import subprocess
import tempfile
import unittest

from tests.fixtures.signing_certificate import SigningCertificate
from tests.tools.seal_record import SEAL_MARK, parse_seal
from tools import paths
from tools.file_tree import write_tree

BUILD_PACKAGE = paths.BUILD_PACKAGE

# A patch folder: its files ("/" ends a folder) and their bytes.
TREE = {"Config.exe": b"MZ config", "Data/Maps/world.map": b"map" * 999,
        "Data/items.cfg": b"a=1\r\n", ".version": b"1.02", "Empty/": None}


class BuildPackageTest(unittest.TestCase):
    def run_tool(self, *args):
        return subprocess.run([BUILD_PACKAGE, *args], capture_output=True, text=True)

    def test_a_missing_or_empty_folder_is_refused_clearly(self):
        with tempfile.TemporaryDirectory() as work:
            output = os.path.join(work, "p.exe")
            missing = self.run_tool(os.path.join(work, "nowhere"), output)
            self.assertNotEqual(missing.returncode, 0)
            self.assertIn("no such folder", missing.stderr)
            empty = os.path.join(work, "empty")
            os.mkdir(empty)
            refused = self.run_tool(empty, output)
            self.assertNotEqual(refused.returncode, 0)
            self.assertIn("empty", refused.stderr)
            os.mkdir(os.path.join(empty, "only-folders"))
            refused = self.run_tool(empty, output)
            self.assertIn("no files", refused.stderr)
            self.assertFalse(os.path.exists(output))

    def test_a_folder_becomes_a_sealed_package_whose_archive_lists_its_tree(self):
        with tempfile.TemporaryDirectory() as work:
            folder = os.path.join(work, "patch files")
            os.makedirs(os.path.join(folder, "Data", "Maps"))
            for name, data in (("Config.exe", b"MZ"), ("Data/Maps/a.map", b"map" * 100)):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            output = os.path.join(work, "p.exe")
            result = self.run_tool(folder, output)
            self.assertEqual(result.returncode, 0, result.stderr)
            listing = subprocess.run(["rar", "lb", output], capture_output=True, text=True).stdout
            self.assertEqual(sorted(listing.split()),
                             sorted(["Config.exe", "Data", "Data/Maps", "Data/Maps/a.map"]))
            with open(output, "rb") as f:
                seal = parse_seal(f.read())
            self.assertEqual((seal["mark"], seal["unpacked"]), (SEAL_MARK, 2 + 300))


class PackTwiceTest(unittest.TestCase):
    def pack(self, work, name, when, file_mode, env):
        folder = os.path.join(work, name)
        write_tree(folder, TREE)
        for base, folders, files in os.walk(folder):
            for entry in files:
                os.chmod(os.path.join(base, entry), file_mode)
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


def second_user():
    return subprocess.run([paths.SECOND_USER], check=True, capture_output=True,
                          text=True).stdout.strip()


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
            write_tree(folder, TREE)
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

    def test_another_account_running_this_checkout_signs_at_its_last_commit_s_time(self):
        # The checkout is root's: git refuses another account's look at it unless told to
        # trust it, and the signing time would then be the moment of each build.
        user = second_user()
        unset = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        with tempfile.TemporaryDirectory() as work:
            os.chmod(work, 0o777)
            signer = SigningCertificate(os.path.join(work, "pair"), "pass")
            folder = os.path.join(work, "patch")
            write_tree(folder, TREE)
            subprocess.run(["chmod", "-R", "a+rX", folder, os.path.join(work, "pair")],
                           check=True)
            packages = []
            for who in ("root", user, user):
                output = os.path.join(work, "%s-%d.exe" % (who, len(packages)))
                command = [BUILD_PACKAGE, "--sign", signer.cert, signer.key, folder, output]
                if who != "root":
                    command = ["runuser", "-u", user, "--"] + command
                result = subprocess.run(command, capture_output=True, text=True, env=unset)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn("the signing time is now", result.stderr)
                with open(output, "rb") as f:
                    packages.append(f.read())
            self.assertEqual(packages[0], packages[1])
            self.assertEqual(packages[1], packages[2])


if __name__ == "__main__":
    unittest.main()
