"""Where the build puts what Wine runs: every script and test reads its paths from here."""
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
OUT = os.path.join(ROOT, "out")
WIN32 = os.path.join(BUILD, "win32")

PROGRAM = os.path.join(OUT, "program.exe")
LIBRARY = os.path.join(OUT, "unrar.dll")
ASSEMBLER = os.path.join(OUT, "assemble_package")
DEMO_PACKAGE = os.path.join(OUT, "tarvens-patch.exe")
DEMO_TREE = os.path.join(BUILD, "demo-tree")
BUILD_PACKAGE = os.path.join(ROOT, "tools", "build-package")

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
CONFIG = os.path.join(WIN32, "Config.exe")
# What hostile.dll writes when anything loads it.
HOSTILE_MARK = "C:\\hostile-library-was-loaded.txt"
