"""Where the build puts what the tests, the scripts and Wine read: every script and test takes
its paths from here."""
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
OUT = os.path.join(ROOT, "out")
WIN32 = os.path.join(BUILD, "win32")

# The program's tables as data (tools/tables.py reads them; the build makes C++ of them).
RESOURCES = os.path.join(ROOT, "resources")
TEXTS = os.path.join(RESOURCES, "texts.tsv")
RUN_ENDS = os.path.join(RESOURCES, "run_ends.tsv")
DEVICE_NAMES = os.path.join(RESOURCES, "device_names.txt")
MAKE_TABLES = os.path.join(ROOT, "tools", "make_tables.py")

PROGRAM = os.path.join(OUT, "program.exe")
LIBRARY = os.path.join(OUT, "unrar.dll")
# The DLL as linked, before tools/mark_library_header.py marks the package's copy.
LIBRARY_LINKED = os.path.join(BUILD, "unrar", "unrar.dll")
ASSEMBLER = os.path.join(OUT, "assemble_package")
DEMO_PACKAGE = os.path.join(OUT, "tarvens-patch.exe")
DEMO_TREE = os.path.join(BUILD, "demo-tree")
BUILD_PACKAGE = os.path.join(ROOT, "tools", "build-package")
RAR_END_BLOCK = os.path.join(ROOT, "tools", "rar_end_block.py")
MARK_LIBRARY_HEADER = os.path.join(ROOT, "tools", "mark_library_header.py")
TRY_PACKAGE = os.path.join(ROOT, "tools", "try-package")
MAKE_TEST_CERTIFICATE = os.path.join(ROOT, "tools", "make-test-certificate")
# The unprivileged account that builds a second time, to show a package does not carry its
# builder; and the script that builds the whole commit again in a second tree.
SECOND_USER = os.path.join(ROOT, "scripts", "second-user")
CHECK_REPRODUCIBLE = os.path.join(ROOT, "scripts", "check-reproducible")

# The program as the benchmark builds it (with its phase stamps), as linked.
PROGRAM_BENCH_LINKED = os.path.join(WIN32, "program_bench.exe")
# The SOURCE_DATE_EPOCH the Windows images were linked with, as scripts/build recorded it.
WIN32_SOURCE_DATE = os.path.join(WIN32, "source-date-epoch")

# The Windows helpers built beside the program.
PROBE = os.path.join(WIN32, "probe.exe")
LINK_READER = os.path.join(WIN32, "link_reader.exe")
HOSTILE = os.path.join(WIN32, "hostile.dll")
LOCK_FILE = os.path.join(WIN32, "lock_file.exe")
# Another program of the same user against a running patch: one copying a library over the
# temp folder's unpack.dll, one trying to rename and write the package, one reading the staging
# folder's DACL.
LIBRARY_RACER = os.path.join(WIN32, "library_racer.exe")
SHARE_CHECK = os.path.join(WIN32, "share_check.exe")
STAGING_ACL = os.path.join(WIN32, "staging_acl.exe")
PRIVATE_DESCRIPTOR = os.path.join(WIN32, "private_descriptor.exe")
CONFIG = os.path.join(WIN32, "Config.exe")
# The Wine toolkit's self-check drives this sample, and reads the texts it shows from its source.
SELFTEST_SAMPLE = os.path.join(WIN32, "selftest_sample.exe")
SELFTEST_SAMPLE_TEXTS = os.path.join(ROOT, "tests", "e2e", "win32", "selftest_sample_texts.h")
# What hostile.dll writes when anything loads it.
HOSTILE_MARK = "C:\\hostile-library-was-loaded.txt"
