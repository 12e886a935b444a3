"""The built program's resources, read from the PE file: the manifest Windows
reads at start and the version Explorer shows, in both languages."""
import struct
import unittest
import xml.etree.ElementTree as ElementTree

from tests.tools.pe_image import RT_MANIFEST, RT_VERSION, PeImage, version_blocks
from tools import paths

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_SETTINGS = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"

# Windows 7 SP1 to 11; Vista is not claimed.
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}

BLOCKS = {
    "040904E4": "Tarvens Patch v.1.02",
    "041904E3": "Исправления для Тарвенов 1.02",
}


def resources_of(kind, ident):
    with open(paths.PROGRAM, "rb") as f:
        found = PeImage(f.read()).resources()
    return [data for (k, i, _), data in found.items() if (k, i) == (kind, ident)]


class ManifestTest(unittest.TestCase):
    def setUp(self):
        manifests = resources_of(RT_MANIFEST, 1)
        self.assertEqual(len(manifests), 1, "one manifest, id 1")
        self.root = ElementTree.fromstring(manifests[0])

    def test_the_four_settings_are_there(self):
        level = self.root.find(".//%strustInfo//%srequestedExecutionLevel" % (ASM_V3, ASM_V3))
        self.assertEqual(level.attrib, {"level": "requireAdministrator", "uiAccess": "false"})
        systems = {e.get("Id") for e in self.root.iter(COMPATIBILITY + "supportedOS")}
        self.assertEqual(systems, SUPPORTED_OS)
        aware = self.root.find(".//%swindowsSettings/%sdpiAware" % (ASM_V3, WINDOWS_SETTINGS))
        self.assertEqual(aware.text.strip(), "true")
        controls = self.root.find(
            "%sdependency/%sdependentAssembly/%sassemblyIdentity" % (ASM_V1, ASM_V1, ASM_V1))
        self.assertEqual(controls.get("name"), "Microsoft.Windows.Common-Controls")
        self.assertEqual(controls.get("version"), "6.0.0.0")
        self.assertIn(controls.get("processorArchitecture"), ("x86", "*"))
        self.assertEqual(controls.get("publicKeyToken"), "6595b64144ccf1df")


class VersionTest(unittest.TestCase):
    def setUp(self):
        versions = resources_of(RT_VERSION, 1)
        self.assertEqual(len(versions), 1)
        (self.key, self.fixed, children), = version_blocks(versions[0])
        self.children = {key: blocks for key, _, blocks in children}

    def test_the_fixed_part_says_1_0_2_0(self):
        self.assertEqual(self.key, "VS_VERSION_INFO")
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", self.fixed)
        self.assertEqual(signature, 0xFEEF04BD)
        for most, least in ((file_ms, file_ls), (product_ms, product_ls)):
            self.assertEqual((most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF), (1, 0, 2, 0))

    def test_both_blocks_hold_every_field(self):
        blocks = {key: {k: v for k, v, _ in fields}
                  for key, _, fields in self.children["StringFileInfo"]}
        self.assertEqual(set(blocks), set(BLOCKS))
        for block, description in BLOCKS.items():
            with self.subTest(block):
                self.assertEqual(blocks[block], {
                    "CompanyName": "Zantor",
                    "FileDescription": description,
                    "FileVersion": "1.0.2",
                    "OriginalFilename": "tarvens-patch.exe",
                    "ProductName": "Tarvens Patch v.1.02",
                    "ProductVersion": "1.0.2",
                })

    def test_the_translations_name_both_blocks(self):
        (key, value, _), = self.children["VarFileInfo"]
        self.assertEqual(key, "Translation")
        pairs = struct.unpack("<4H", value)
        self.assertEqual(pairs, (0x0409, 1252, 0x0419, 1251))


if __name__ == "__main__":
    unittest.main()
