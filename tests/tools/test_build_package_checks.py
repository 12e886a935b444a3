"""tools/build-package checks before it packs: each refusal names the path and the system's
reason, and writes nothing (no output, no partial file, nothing left in the temporary
folder); a copy of a sparse folder takes only the room the folder takes; an existing output
is replaced only after a line says so, and a refused build leaves it as it was."""
import contextlib
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

from tests.fixtures.signing_certificate import PASSWORD_VARIABLE, SigningCertificate
from tests.tools.package_tool import build_package
from tools import entry_paths, layout, paths


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def is_root():
    return os.geteuid() == 0


@contextlib.contextmanager
def tmpfs(path, size, read_only=False):
    os.makedirs(path, exist_ok=True)
    options = "size=%s,mode=0777" % size + (",ro" if read_only else "")
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path], check=True)
    try:
        yield path
    finally:
        subprocess.run(["umount", path], check=True)


class RefusalTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tarvens-checks-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.work])
        self.folder = os.path.join(self.work, "patch")
        write(os.path.join(self.folder, "Config.exe"), b"MZ config")
        write(os.path.join(self.folder, "Data", "items.cfg"), b"a=1\r\n" * 100)
        self.temp = os.path.join(self.work, "tmp")
        os.makedirs(self.temp)

    def files_under(self, *folders):
        return sorted(os.path.join(b, n) for folder in folders
                      for b, dirs, names in os.walk(folder) for n in dirs + names)

    def refuse(self, args, named, reasons, temp=None, env=None, command=None):
        """Runs build-package ARGS and checks that it refused, naming each of named and
        giving each of reasons, before the copy and without a traceback, and that nothing was
        written anywhere under the work folder."""
        before = self.files_under(self.work)
        if command:
            result = subprocess.run(command + [paths.BUILD_PACKAGE, *args], capture_output=True,
                                    text=True)
        else:
            result = build_package(*args, env=dict(env or {}, TMPDIR=temp or self.temp))
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        for text in named + reasons:
            self.assertIn(text, result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        self.assertNotIn("copied", result.stdout)
        self.assertNotIn("packed:", result.stdout)
        self.assertEqual(self.files_under(self.work), before)
        self.assertEqual(os.listdir(temp or self.temp), [])
        return result

    def test_each_refusal_names_the_path_and_the_reason(self):
        not_a_folder = os.path.join(self.work, "patch.rar")
        write(not_a_folder, b"Rar!\x1a\x07\x01\x00")
        output_folder = os.path.join(self.work, "out")
        os.makedirs(output_folder)
        cases = [
            ("the output's folder is missing",
             [self.folder, os.path.join(self.work, "missing", "x.exe")],
             [os.path.join(self.work, "missing")], ["No such file or directory"]),
            ("the output's folder is a file",
             [self.folder, os.path.join(not_a_folder, "x.exe")], [not_a_folder],
             ["Not a directory"]),
            ("the output is a folder", [self.folder, output_folder], [output_folder],
             ["is a folder", "Is a directory"]),
            ("the output lies in the patch folder",
             [self.folder, os.path.join(self.folder, "Data", "x.exe")],
             [os.path.join(self.folder, "Data", "x.exe"), self.folder],
             ["inside the patch folder"]),
            ("the folder is a file", [not_a_folder, os.path.join(self.work, "x.exe")],
             [not_a_folder], ["Not a directory", "a ready .rar goes with --archive"]),
            ("the folder is missing",
             [os.path.join(self.work, "nowhere"), os.path.join(self.work, "x.exe")],
             [os.path.join(self.work, "nowhere")], ["No such file or directory"]),
            ("the archive is missing",
             ["--archive", os.path.join(self.work, "none.rar"), os.path.join(self.work, "x.exe")],
             [os.path.join(self.work, "none.rar")], ["no such archive"]),
        ]
        for name, args, named, reasons in cases:
            with self.subTest(name):
                self.refuse(args, named, reasons)

    def test_an_output_folder_that_takes_no_files_is_refused(self):
        locked = os.path.join(self.work, "locked")
        if is_root():
            # Root writes through every mode: only a read-only mount refuses it.
            with tmpfs(locked, "1m", read_only=True):
                self.refuse([self.folder, os.path.join(locked, "x.exe")], [locked],
                            ["Read-only file system"])
        else:
            os.makedirs(locked)
            os.chmod(locked, 0o555)
            self.addCleanup(os.chmod, locked, 0o755)
            self.refuse([self.folder, os.path.join(locked, "x.exe")], [locked],
                        ["Permission denied"])

    @unittest.skipUnless(is_root(), "a small temporary folder is a tmpfs, which needs root")
    def test_a_temporary_folder_without_room_for_the_copy_is_refused(self):
        write(os.path.join(self.folder, "Maps", "world.map"), os.urandom(3 << 20))
        small = os.path.join(self.work, "small-tmp")
        with tmpfs(small, "1m"):
            result = self.refuse([self.folder, os.path.join(self.work, "x.exe")],
                                 [small, self.folder], ["No space left on device", "TMPDIR"],
                                 temp=small)
        self.assertNotIn("copied", result.stdout)

    @unittest.skipUnless(is_root(), "a small temporary folder is a tmpfs, which needs root")
    def test_a_sparse_file_is_copied_sparse(self):
        # 256 MB of which only the first and last 4 KiB hold data; the temporary folder could
        # not hold it written out.
        sparse = os.path.join(self.folder, "Maps", "sparse.map")
        os.makedirs(os.path.dirname(sparse))
        with open(sparse, "wb") as f:
            f.write(b"head" * 1024)
            f.seek((256 << 20) - 4096)
            f.write(b"tail" * 1024)
        small = os.path.join(self.work, "small-tmp")
        output = os.path.join(self.work, "x.exe")
        with tmpfs(small, "32m"):
            result = build_package(self.folder, output, env={"TMPDIR": small})
        self.assertEqual(result.returncode, 0, result.stderr)
        extracted = os.path.join(self.work, "extracted")
        subprocess.run(["rar", "x", "-idq", output, extracted + "/"], check=True)
        with open(os.path.join(extracted, "Maps", "sparse.map"), "rb") as f:
            data = f.read()
        self.assertEqual(len(data), 256 << 20)
        self.assertEqual(data[:4096], b"head" * 1024)
        self.assertEqual(data[-4096:], b"tail" * 1024)
        self.assertEqual(data[4096:-4096].count(0), len(data) - 8192)

    @unittest.skipUnless(is_root(), "a small temporary folder is a tmpfs, which needs root")
    def test_a_temporary_folder_without_room_for_rars_archive_is_refused(self):
        # Room for the copy of 3 MB that does not compress, not for the archive beside it.
        write(os.path.join(self.folder, "Maps", "world.map"), os.urandom(3 << 20))
        small = os.path.join(self.work, "small-tmp")
        with tmpfs(small, "5m"):
            self.refuse([self.folder, os.path.join(self.work, "x.exe")],
                        [small, self.folder], ["rar's archive", "No space left on device",
                                               "TMPDIR"], temp=small)

    @unittest.skipUnless(is_root(), "a small output disk is a tmpfs, which needs root")
    def test_an_output_disk_without_room_for_the_package_is_refused_before_the_copy(self):
        # 3 MB that does not compress: a package of about 3.7 MB, and 7.4 MB with its signed
        # copy beside it.
        write(os.path.join(self.folder, "Maps", "world.map"), os.urandom(3 << 20))
        signer = SigningCertificate(os.path.join(self.work, "pair"), "pass")
        sign = ["--sign", signer.cert, signer.key]
        cases = [
            # name, disk, options, refused
            ("too small for the package", "2m", [], True),
            ("too small for the package, signing", "2m", sign, True),
            ("room for one package, not signing", "6m", [], False),
            ("room for one package but not two, signing", "6m", sign, True),
        ]
        for name, size, options, refused in cases:
            with self.subTest(name):
                disk = os.path.join(self.work, "out-disk")
                with tmpfs(disk, size):
                    output = os.path.join(disk, "x.exe")
                    if not refused:
                        result = build_package(*options, self.folder, output,
                                               env={"TMPDIR": self.temp})
                        self.assertEqual(result.returncode, 0, result.stderr)
                        continue
                    result = self.refuse(options + [self.folder, output], [disk],
                                         ["No space left on device", "MB free"])
                    line = [x for x in result.stderr.splitlines() if "No space" in x][0]
                    figures = [float(n) for n in re.findall(r"([0-9.]+) MB", line)]
                    free, needed = figures[0], figures[-1]
                    self.assertLess(free, needed, line)
                    self.assertEqual("signed copy" in line, bool(options), line)
                    self.assertEqual(os.listdir(disk), [])

    def test_paths_longer_than_the_program_writes_are_refused_before_the_copy(self):
        built = layout.read()
        room = built.entry_path_limit

        def path_of(length, last="Карта"):
            # Folders of 100 characters, then the rest: Linux holds 255 bytes a name.
            parts, rest = [], length - len(last)
            while rest > 101:
                parts.append("d" * 100)
                rest -= 101
            return "/".join(parts + ["f" * rest + last])

        longest = path_of(room + 1)
        cyrillic = path_of(room + 1, "Тарвены.txt")
        self.assertEqual(entry_paths.units(longest), room + 1)
        for name, path in (("one character too many", longest),
                           ("Cyrillic names, counted in UTF-16 units", cyrillic)):
            with self.subTest(name):
                write(os.path.join(self.folder, path), b"x")
                result = self.refuse([self.folder, os.path.join(self.work, "x.exe")],
                                     [path.split("/")[-1]],
                                     ["is %d characters long" % (room + 1), "shorten it by 1"])
                self.assertIn("longest entry path: %d characters" % (room + 1), result.stdout)
                subprocess.run(["rm", "-rf", os.path.join(self.folder, path.split("/")[0])],
                               check=True)
        # The longest path the program writes builds, with a warning that the game may not
        # open it; one that fits Windows' own limit behind a deep game folder builds quietly.
        fits = path_of(room)
        quiet = path_of(built.classic_path_limit - entry_paths.DEEP_GAME_FOLDER - 1, "Тар")
        for path in (fits, quiet):
            write(os.path.join(self.folder, path), b"x")
        result = build_package(self.folder, os.path.join(self.work, "x.exe"),
                               env={"TMPDIR": self.temp})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn('warning: "%s" is %d characters long' % (fits, room), result.stderr)
        self.assertIn("passes Windows' own %d-character path limit" % built.classic_path_limit,
                      result.stderr)
        self.assertNotIn(quiet.split("/")[-1], result.stderr)
        self.assertIn("longest entry path: %d characters" % room, result.stdout)

    def test_signing_inputs_that_cannot_sign_are_refused_before_the_copy(self):
        ours = SigningCertificate(os.path.join(self.work, "ours"), "right")
        theirs = SigningCertificate(os.path.join(self.work, "theirs"), "right")
        output = os.path.join(self.work, "x.exe")
        cases = [
            # name, options, password, named, reasons
            ("a certificate and another pair's key",
             ["--sign", ours.cert, theirs.key], "right", [theirs.key, ours.cert],
             ["is not the certificate"]),
            ("a PKCS#12 file under another password", ["--sign-pkcs12", ours.pkcs12], "wrong",
             [ours.pkcs12], ["does not open with the password", PASSWORD_VARIABLE]),
            ("a PKCS#12 file without the password", ["--sign-pkcs12", ours.pkcs12], "",
             [ours.pkcs12], ["(which is empty)"]),
            ("a certificate that is not one", ["--sign", ours.key, ours.key], "right",
             [ours.key], ["the certificate", "cannot be read"]),
        ]
        for name, options, password, named, reasons in cases:
            with self.subTest(name):
                result = self.refuse(options + [self.folder, output], named, reasons,
                                     env={PASSWORD_VARIABLE: password})
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)

    @unittest.skipUnless(is_root(), "reading as another account needs root to make it")
    def test_files_and_folders_the_build_cannot_read_are_named_before_the_copy(self):
        user = subprocess.run([paths.SECOND_USER], check=True, capture_output=True,
                              text=True).stdout.strip()
        os.chmod(self.work, 0o777)
        subprocess.run(["chmod", "-R", "a+rwX", self.folder, self.temp], check=True)
        write(os.path.join(self.folder, "Data", "secret.cfg"), b"root only")
        os.chmod(os.path.join(self.folder, "Data", "secret.cfg"), 0o600)
        os.makedirs(os.path.join(self.folder, "Locked", "inside"))
        write(os.path.join(self.folder, "Locked", "inside", "a.txt"), b"a")
        os.chmod(os.path.join(self.folder, "Locked"), 0o700)
        as_user = ["runuser", "-u", user, "--", "env", "TMPDIR=" + self.temp]
        self.refuse([self.folder, os.path.join(self.work, "x.exe")],
                    ["Data/secret.cfg", '"Locked"'], ["cannot be read (Permission denied)"],
                    command=as_user)
        os.chmod(self.folder, 0o700)
        self.refuse([self.folder, os.path.join(self.work, "x.exe")],
                    [self.folder], ["cannot be read (Permission denied)"], command=as_user)

    def test_an_existing_output_is_replaced_after_a_line_and_kept_when_refused(self):
        output = os.path.join(self.work, "x.exe")
        write(output, b"the package of yesterday")
        write(os.path.join(self.folder, "CON"), b"device")
        result = build_package(self.folder, output, env={"TMPDIR": self.temp})
        self.assertEqual(result.returncode, 1)
        with open(output, "rb") as f:
            self.assertEqual(f.read(), b"the package of yesterday")
        os.remove(os.path.join(self.folder, "CON"))
        result = build_package(self.folder, output, env={"TMPDIR": self.temp})
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        replacing = [i for i, line in enumerate(lines) if "replacing the existing " + output in line]
        self.assertEqual(len(replacing), 1, result.stdout)
        self.assertIn("%s exists" % output, result.stdout)
        self.assertTrue(lines[-1].startswith(output + ":"), result.stdout)
        self.assertGreater(len(lines) - 1, replacing[0])
        with open(output, "rb") as f:
            self.assertEqual(f.read(2), b"MZ")
        self.assertEqual(os.listdir(self.temp), [])

    def test_an_earlier_package_survives_every_failure(self):
        """Whatever fails, before the copy or minutes into the build, the package at the
        output stays as it was, and nothing of the new one is left beside it."""
        write(os.path.join(self.folder, "Maps", "world.map"), os.urandom(3 << 20))
        good = os.path.join(self.work, "good.exe")
        self.assertEqual(build_package(self.folder, good, env={"TMPDIR": self.temp}).returncode,
                         0)
        with open(good, "rb") as f:
            earlier = f.read()
        signer = SigningCertificate(os.path.join(self.work, "pair"), "pass")
        damaged = os.path.join(self.work, "damaged.rar")
        subprocess.run(["rar", "a", "-idq", "-m0", damaged, "Maps/world.map"], cwd=self.folder,
                       check=True)
        with open(damaged, "r+b") as f:
            f.seek(-5000, os.SEEK_END)
            f.write(b"damage")
        device = os.path.join(self.work, "with-device")
        write(os.path.join(device, "Config.exe"), b"MZ")
        write(os.path.join(device, "CON"), b"device")
        # Each case: the options, what to do once the packing has begun, the words expected.
        cases = [
            ("a name refused before the copy", [device], None, ['"CON"']),
            ("rar's test of the archive failing", ["--archive", damaged], None,
             ["rar's test of %s failed" % damaged]),
            ("the assembler refusing the join", [self.folder], None,
             ["the assembler refused to join", "program image is 5 bytes"],
             {"PROGRAM": os.path.join(self.work, "short.exe")}),
            ("the signer failing", ["--sign", signer.cert, signer.key, "--timestamp",
                                    "http://127.0.0.1:9/", self.folder], None,
             ["gave no time stamp"]),
            ("interrupted while packing", [self.folder], "interrupt", ["interrupted"]),
        ]
        if is_root():
            cases.append(("the output's disk filling during the build", [self.folder], "fill",
                          ["No space left on device"]))
        write(os.path.join(self.work, "short.exe"), b"MZ\0\0\0")
        for name, options, act, words, *env in cases:
            with self.subTest(name), contextlib.ExitStack() as stack:
                disk = self.work
                if act == "fill":
                    disk = stack.enter_context(tmpfs(os.path.join(self.work, "disk"), "12m"))
                output = os.path.join(disk, "x.exe")
                write(output, earlier)
                result = self.build_and_act(options + [output], act, disk,
                                            dict(env[0] if env else {}, TMPDIR=self.temp))
                self.assertNotEqual(result.returncode, 0, result.stdout + result.stderr)
                for word in words:
                    self.assertIn(word, result.stderr)
                if "names checked" in result.stdout:
                    self.assertIn("the earlier %s is as it was" % output, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                with open(output, "rb") as f:
                    self.assertEqual(f.read(), earlier)
                self.assertEqual(sorted(n for n in os.listdir(disk) if n.startswith("x.exe")),
                                 ["x.exe"])
                self.assertEqual(os.listdir(self.temp), [])

    def build_and_act(self, args, act, disk, env):
        """Runs build-package; once its packing step has begun, interrupts it or fills the
        output's disk, as act says."""
        process = subprocess.Popen([paths.BUILD_PACKAGE, *args], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True,
                                   env=dict(os.environ, **env), start_new_session=True)
        out = []
        for line in process.stdout:
            out.append(line)
            if act and "packing" in line:
                if act == "interrupt":
                    os.killpg(process.pid, signal.SIGINT)
                else:
                    # What the disk has left after the checks, taken by another writer.
                    free = os.statvfs(disk).f_bavail * os.statvfs(disk).f_frsize
                    write(os.path.join(disk, "filler"), bytes(free - (1 << 20)))
                act = None
        err = process.stderr.read()
        process.wait()
        if os.path.exists(os.path.join(disk, "filler")):
            os.remove(os.path.join(disk, "filler"))
        return subprocess.CompletedProcess(args, process.returncode, "".join(out), err)

    def test_a_long_step_says_how_far_it_has_come_every_few_seconds(self):
        # 100 MB that does not compress: packing takes seconds even on many cores.
        with open(os.path.join(self.folder, "Data", "noise.bin"), "wb") as f:
            for _ in range(100):
                f.write(os.urandom(1 << 20))
        process = subprocess.Popen([paths.BUILD_PACKAGE, self.folder,
                                    os.path.join(self.work, "x.exe")], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True,
                                   env=dict(os.environ, TMPDIR=self.temp))
        lines = []
        for line in process.stdout:
            lines.append((time.monotonic(), line.rstrip("\n")))
        self.assertEqual(process.wait(), 0, "\n".join(text for _, text in lines))
        texts = [text for _, text in lines]
        packing = [text for text in texts
                   if re.search(r"\[3/6\] packing .* \.\.\. \d+%, \d+ s$", text)]
        self.assertTrue(packing, "\n".join(texts))
        gaps = [later - earlier for (earlier, _), (later, _) in zip(lines, lines[1:])]
        self.assertLess(max(gaps), 10, "\n".join(texts))

    def test_the_steps_are_shown_in_order(self):
        result = build_package(self.folder, os.path.join(self.work, "x.exe"),
                               env={"TMPDIR": self.temp})
        self.assertEqual(result.returncode, 0, result.stderr)
        done = [line.split("] ", 1)[1].split(":")[0].split(" (")[0]
                for line in result.stdout.splitlines() if "] " in line and "..." not in line]
        self.assertEqual(done, ["names checked", "copied", "packed", "tested", "joined",
                                "verified"])

    def test_help_is_an_answer_not_an_error(self):
        for option in ("--help", "-h"):
            with self.subTest(option):
                result = build_package(option)
                self.assertEqual(result.returncode, 0, result.stderr)
                for text in ("usage:", "--archive", "--sign", "SOURCE_DATE_EPOCH"):
                    self.assertIn(text, result.stdout)


if __name__ == "__main__":
    unittest.main()
