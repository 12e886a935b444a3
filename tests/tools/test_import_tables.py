"""What the package's two images make the loader look for by name. The package runs
elevated from a Downloads folder, where a DLL named after a non-KnownDLL import would be
found first: every DLL either image imports, at load time or delay-loaded, must be a
KnownDLL. The one exception is the program's Common Controls, which its manifest binds
to the side-by-side assembly, so that no search by name takes place."""
import glob
import os
import re
import unittest

from tests.tools import pe_image
from tests.tools.known_dlls import is_known
from tools import paths

PROGRAM = paths.PROGRAM
LIBRARY = paths.LIBRARY
# The library's build recipe names each DLL it delay-loads in a .def file of its own.
DELAYED_DEFS = os.path.join(paths.ROOT, "third_party", "unrar", "compat", "*_delayed.def")
COMMON_CONTROLS_6 = re.compile(
    rb'name="Microsoft\.Windows\.Common-Controls"\s+version="6\.0\.0\.0"')


def image(path):
    with open(path, "rb") as f:
        return pe_image.PeImage(f.read())


def recipe_delayed():
    names = set()
    for path in glob.glob(DELAYED_DEFS):
        with open(path) as f:
            names.update(m.group(1).lower() for m in re.finditer(r"^LIBRARY\s+(\S+)", f.read(),
                                                                  re.M))
    return names


class ImportTableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.images = {"program": image(PROGRAM), "library": image(LIBRARY)}

    def test_every_load_time_import_is_a_known_dll(self):
        # The program's manifest redirects comctl32; the library has no manifest of its own.
        allowed = {"program": {"comctl32.dll"}, "library": set()}
        for which, pe in self.images.items():
            for name in pe.imports():
                with self.subTest(image=which, dll=name):
                    self.assertTrue(is_known(name) or name.lower() in allowed[which])

    def test_the_program_binds_the_shell_late_and_its_manifest_brings_common_controls_6(self):
        # comctl32, ole32 and shell32 are bound on first use, after the question; the manifest
        # is what makes that bare-name load the Common Controls 6 of the side-by-side store.
        imported = {name.lower() for name in self.images["program"].imports()}
        self.assertFalse(imported & {"comctl32.dll", "ole32.dll", "shell32.dll"}, imported)
        manifests = [data for (kind, _, _), data in self.images["program"].resources().items()
                     if kind == pe_image.RT_MANIFEST]
        self.assertTrue(any(COMMON_CONTROLS_6.search(m) for m in manifests), manifests)

    def test_every_delay_loaded_dll_is_a_known_dll(self):
        # The delay-load helper calls LoadLibraryA with the bare name when a function is
        # first called, long after the program could vouch for the search path.
        for which, pe in self.images.items():
            for delayed in pe.delay_imports():
                with self.subTest(image=which, dll=delayed.name):
                    self.assertTrue(is_known(delayed.name))

    def test_the_library_delays_what_its_recipe_delays_and_nothing_else(self):
        delayed = {d.name.lower() for d in self.images["library"].delay_imports()}
        self.assertEqual(delayed, recipe_delayed())
        loaded = {name.lower() for name in self.images["library"].imports()}
        self.assertFalse(delayed & loaded, "delayed and loaded with the image too")

    def test_each_delayed_slot_starts_at_its_binding_stub(self):
        # A slot left 0 (ld drops the stub of an import member when only the __imp_
        # pointer is named) crashes on the first call instead of binding.
        for which, pe in self.images.items():
            base = pe.image_base()
            code = pe.executable_ranges()
            for delayed in pe.delay_imports():
                for function, slot in zip(delayed.functions, delayed.slots):
                    with self.subTest(image=which, function=function):
                        self.assertTrue(any(start <= slot - base < end for start, end in code),
                                        hex(slot))


if __name__ == "__main__":
    unittest.main()
