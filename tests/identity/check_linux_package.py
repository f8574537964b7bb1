"""The Linux desktop integration and the Debian package: `cmake --install` into a scratch
prefix, the desktop entry and AppStream metainfo through their validators, and the .deb that
cpack builds, read back with dpkg-deb."""

import configparser
import os
import unittest
import xml.etree.ElementTree as ElementTree

from identity_common import env_path, identity, run, scratch_dir

HICOLOR_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)


def program_path():
    """The built program, or None when this build has no `tamsel` target."""
    value = os.environ.get("TAMSEL_PROGRAM", "")
    return env_path("TAMSEL_PROGRAM") if value else None


def desktop_files():
    """Paths below the install prefix that every package holds."""
    app_id = identity()["identifier"]
    files = [f"share/applications/{app_id}.desktop", f"share/metainfo/{app_id}.metainfo.xml",
             f"share/icons/hicolor/scalable/apps/{app_id}.svg"]
    files += [f"share/icons/hicolor/{n}x{n}/apps/{app_id}.png" for n in HICOLOR_SIZES]
    return files


class Installation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = scratch_dir("install") / "prefix"
        run(env_path("TAMSEL_CMAKE"), "--install", env_path("TAMSEL_BUILD_DIR"),
            "--prefix", cls.prefix)
        cls.app_id = identity()["identifier"]

    def test_desktop_integration_files_are_installed(self):
        for relative in desktop_files():
            with self.subTest(file=relative):
                self.assertTrue((self.prefix / relative).is_file())

    def test_program_is_installed(self):
        if program_path() is None:
            self.skipTest("this build has no `tamsel` target: bin/tamsel not checked")
        installed = self.prefix / "bin" / identity()["mainBinaryName"]
        self.assertTrue(os.access(installed, os.X_OK), f"{installed} is not an executable")
        self.assertEqual(installed.read_bytes()[:4], b"\x7fELF")

    def test_desktop_entry_is_valid_and_names_the_identity(self):
        path = self.prefix / f"share/applications/{self.app_id}.desktop"
        report = run("desktop-file-validate", path)
        self.assertEqual(report, b"", "desktop-file-validate has remarks")

        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str  # keys are case-sensitive
        entry.read(path)
        config = identity()
        desktop = entry["Desktop Entry"]
        self.assertEqual(
            {key: desktop.get(key) for key in
             ("Type", "Name", "Comment", "Exec", "Icon", "StartupWMClass")},
            {"Type": "Application", "Name": config["productName"],
             "Comment": config["package"]["description"], "Exec": config["mainBinaryName"],
             "Icon": self.app_id, "StartupWMClass": self.app_id})
        themed = list((self.prefix / "share/icons/hicolor").glob(f"*/apps/{desktop['Icon']}.*"))
        self.assertEqual(len(themed), len(HICOLOR_SIZES) + 1, "Icon= does not name the theme icon")

    def test_metainfo_is_valid_and_names_the_identity(self):
        path = self.prefix / f"share/metainfo/{self.app_id}.metainfo.xml"
        run("appstreamcli", "validate", "--no-net", "--pedantic", path)

        component = ElementTree.parse(path).getroot()
        config = identity()
        self.assertEqual(component.get("type"), "desktop-application")
        self.assertEqual(component.findtext("id"), self.app_id)
        self.assertEqual(component.findtext("name"), config["productName"])
        self.assertEqual(component.findtext("launchable[@type='desktop-id']"),
                         f"{self.app_id}.desktop")
        self.assertEqual(component.findtext("provides/binary"), config["mainBinaryName"])
        newest = component.find("releases/release")
        self.assertEqual(newest.get("version"), config["version"], "newest release")


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = scratch_dir("cpack")
        run(env_path("TAMSEL_CPACK"), "-G", "DEB",
            "--config", env_path("TAMSEL_BUILD_DIR") / "CPackConfig.cmake", "-B", work,
            "-D", f"CPACK_OUTPUT_FILE_PREFIX={work}")
        config = identity()
        arch = run("dpkg", "--print-architecture").decode().strip()
        cls.name = f"{config['package']['name']}_{config['version']}_{arch}.deb"
        cls.arch = arch
        cls.package = work / cls.name

    def test_file_name(self):
        self.assertTrue(self.package.is_file(), f"cpack made no {self.name}")

    def test_control_fields(self):
        config = identity()
        fields = {}
        for field in ("Package", "Version", "Architecture", "Description", "Depends"):
            fields[field] = run("dpkg-deb", "--field", self.package, field).decode().strip()
        self.assertEqual(fields["Package"], config["package"]["name"])
        self.assertEqual(fields["Version"], config["version"])
        self.assertEqual(fields["Architecture"], self.arch)
        self.assertEqual(fields["Description"].splitlines()[0], config["package"]["description"])
        if program_path() is not None:
            # dpkg-shlibdeps computes them from the program's libraries.
            self.assertIn("libc6", fields["Depends"])

    def test_contents(self):
        listing = run("dpkg-deb", "--contents", self.package).decode()
        paths = {line.split()[-1].removeprefix("./") for line in listing.splitlines()}
        expected = {f"usr/{relative}" for relative in desktop_files()}
        if program_path() is not None:
            expected.add(f"usr/bin/{identity()['mainBinaryName']}")
        else:
            print("skipped: usr/bin/tamsel (this build has no `tamsel` target)")
        self.assertLessEqual(expected, paths)


if __name__ == "__main__":
    unittest.main(verbosity=2)
