"""The Windows resources as a program carries them: the resource script compiled by windres is
linked into a probe executable, and every resource is read back from it with wrestool."""

import re
import struct
import unittest
import xml.etree.ElementTree as ElementTree

from identity_common import (PNG_COLOUR_RGBA, env_path, ico_entries, identity, png_header, run,
                             scratch_dir)

ENGLISH_US = 1033
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_GROUP_ID = 32512
ICON_SIZES = (16, 24, 32, 48, 64, 256)
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
COMMON_CONTROLS = {
    "type": "win32",
    "name": "Microsoft.Windows.Common-Controls",
    "version": "6.0.0.0",
    "processorArchitecture": "*",
    "publicKeyToken": "6595b64144ccf1df",
    "language": "*",
}


def align4(offset):
    return (offset + 3) & ~3


def version_node(data, offset=0):
    """One node of a VS_VERSIONINFO tree: (key, value bytes, value in words if text, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = data.index(b"\0\0", offset + 6)
    while (key_end - offset) % 2:  # the terminator starts on a UTF-16 boundary
        key_end = data.index(b"\0\0", key_end + 1)
    key = data[offset + 6:key_end].decode("utf-16-le")
    value_start = align4(key_end + 2)
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[value_start:value_start + value_size]
    children, child = [], align4(value_start + value_size)
    while child < end:
        node = version_node(data, child)
        children.append(node)
        child = align4(child + struct.unpack_from("<H", data, child)[0])
    return dict(key=key, text=kind == 1, value=value, children=children)


class WindowsResources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = scratch_dir("windows-resources")
        (work / "probe.c").write_text("int main(void) { return 0; }\n")
        cls.program = work / "probe.exe"
        run(env_path("TAMSEL_MINGW_GCC"), "-mwindows", work / "probe.c",
            env_path("TAMSEL_RESOURCE_OBJECT"), "-o", cls.program)

    def extract(self, kind, name):
        return run("wrestool", "--extract", "--raw", f"--type={kind}", f"--name={name}",
                   f"--language={ENGLISH_US}", self.program)

    def test_program_carries_exactly_the_identity_resources(self):
        listing = run("wrestool", "--list", self.program).decode()
        found = sorted((int(kind), int(name), int(language)) for kind, name, language in
                       re.findall(r"--type=(\d+) --name=(\d+) --language=(\d+)", listing))
        expected = sorted([(RT_ICON, index, ENGLISH_US) for index in range(1, 7)] +
                          [(RT_GROUP_ICON, ICON_GROUP_ID, ENGLISH_US),
                           (RT_VERSION, 1, ENGLISH_US), (RT_MANIFEST, 1, ENGLISH_US)])
        self.assertEqual(found, expected, listing)

    def test_version_record(self):
        config = identity()
        product, version = config["productName"], config["version"]
        major, minor, patch = map(int, version.split("."))
        root = version_node(self.extract(RT_VERSION, 1))
        self.assertEqual(root["key"], "VS_VERSION_INFO")
        fixed = struct.unpack("<13I", root["value"])
        self.assertEqual(fixed, (
            FIXED_FILE_INFO_SIGNATURE, 0x10000,
            major << 16 | minor, patch << 16,  # file version 0.1.2.0
            major << 16 | minor, patch << 16,  # product version 0.1.2.0
            0x3F, 0,  # flags mask, flags
            0x40004,  # VOS_NT_WINDOWS32
            1, 0,  # VFT_APP, no subtype
            0, 0))  # no file date

        blocks = {child["key"]: child for child in root["children"]}
        self.assertEqual(sorted(blocks), ["StringFileInfo", "VarFileInfo"])
        tables = blocks["StringFileInfo"]["children"]
        self.assertEqual([table["key"] for table in tables], ["000004b0"])
        strings = {}
        for entry in tables[0]["children"]:
            self.assertTrue(entry["text"], entry["key"])
            text = entry["value"].decode("utf-16-le")
            self.assertTrue(text.endswith("\0"), f"{entry['key']} is not zero-terminated")
            strings[entry["key"]] = text[:-1]
        self.assertEqual(strings, {
            "CompanyName": product,
            "FileDescription": product,
            "FileVersion": version,
            "ProductName": product,
            "ProductVersion": version,
        })

        variables = blocks["VarFileInfo"]["children"]
        self.assertEqual([(var["key"], var["value"]) for var in variables],
                         [("Translation", struct.pack("<HH", 0x0000, 0x04B0))])

    def test_icon_group_holds_six_png_images(self):
        group = self.extract(RT_GROUP_ICON, ICON_GROUP_ID)
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((reserved, kind, count), (0, 1, len(ICON_SIZES)))
        self.assertEqual(len(group), 6 + 14 * count)
        built = ico_entries(env_path("TAMSEL_ICON_ICO").read_bytes())
        ids = set()
        for index, size in enumerate(ICON_SIZES):
            with self.subTest(size=size):
                width, height, colours, reserved, planes, bits, length, image_id = (
                    struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index))
                stored = size % 256  # 256 is given as 0
                self.assertEqual((width, height, colours, reserved), (stored, stored, 0, 0))
                self.assertEqual((planes, bits), (1, 32))
                image = self.extract(RT_ICON, image_id)
                self.assertEqual(len(image), length)
                self.assertEqual(png_header(image), (size, size, 8, PNG_COLOUR_RGBA))
                self.assertEqual(image, built[index]["image"])
                ids.add(image_id)
        self.assertEqual(len(ids), len(ICON_SIZES), "two entries share an image")

    def test_manifest_settings(self):
        manifest = self.extract(RT_MANIFEST, 1)
        self.assertEqual(manifest, env_path("TAMSEL_WINDOWS_MANIFEST").read_bytes())

        assembly_ns = "{urn:schemas-microsoft-com:asm.v1}"
        root = ElementTree.fromstring(manifest)
        self.assertEqual((root.tag, root.attrib), (f"{assembly_ns}assembly",
                                                   {"manifestVersion": "1.0"}))
        # Windows 10 and 11, per-monitor DPI aware (v2, with the v1 fallback), common controls 6;
        # no trustInfo (execution level).
        found = {(element.tag, (element.text or "").strip()): element.attrib
                 for element in root.iter()}
        self.assertIn(("{urn:schemas-microsoft-com:compatibility.v1}supportedOS", ""), found)
        self.assertEqual(found[("{urn:schemas-microsoft-com:compatibility.v1}supportedOS", "")],
                         {"Id": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        # Per-monitor v2 where Windows has it, else per-monitor (Windows 8.1 to 10 1607).
        self.assertIn(("{http://schemas.microsoft.com/SMI/2016/WindowsSettings}dpiAwareness",
                       "PerMonitorV2, PerMonitor"), found)
        self.assertIn(("{http://schemas.microsoft.com/SMI/2005/WindowsSettings}dpiAware",
                       "true/pm"), found)
        self.assertIn((f"{assembly_ns}assemblyIdentity", ""), found)
        self.assertEqual(found[(f"{assembly_ns}assemblyIdentity", "")], COMMON_CONTROLS)
        self.assertFalse([tag for tag, _ in found if "trustInfo" in tag])

if __name__ == "__main__":
    unittest.main(verbosity=2)
