#!/usr/bin/env python3
"""The Debian packages: "cpack -G DEB" of the build into a temporary folder, then each package
inspected with dpkg-deb (its files, its dependencies, its maintainer scripts) and lintian.

    deb_test.py BUILD_DIR DESKTOP(ON|OFF)

lintian, when a developer's machine lacks it, skips its test, except under the test command
(WARDLARK_REQUIRE_PROGRAMS=1), which installs it.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = None
DESKTOP = True


def need_program(test, name):
    if shutil.which(name):
        return
    if os.environ.get("WARDLARK_REQUIRE_PROGRAMS") == "1":
        test.fail(name + " is not installed")
    test.skipTest(name + " is not installed")


def field(package, name):
    return subprocess.run(["dpkg-deb", "--field", package, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def files(package):
    """The paths a package installs, without the leading "." and the folders."""
    listing = subprocess.run(["dpkg-deb", "--contents", package], capture_output=True, text=True,
                             check=True).stdout
    paths = []
    for line in listing.splitlines():
        parts = line.split(None, 5)
        if parts[0].startswith("d"):
            continue
        paths.append(parts[5].split(" -> ")[0].lstrip("."))
    return paths


def depends_names(package):
    """The package names of Depends, alternatives included."""
    return set(re.findall(r"([a-z0-9][a-z0-9+.-]+)(?: \([^)]*\))?", field(package, "Depends")))


class Packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="wardlark-deb-")
        run = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B",
                              cls.work], cwd=BUILD, capture_output=True, text=True)
        if run.returncode != 0:
            raise AssertionError("cpack failed:\n" + run.stdout + run.stderr)
        cls.packages = {}
        for name in ["wardlark", "wardlark-server"]:
            found = glob.glob(os.path.join(cls.work, name + "_*.deb"))
            cls.packages[name] = found[0] if len(found) == 1 else None

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def built(self):
        """The packages this build makes: both with the desktop, the server one alone without."""
        names = ["wardlark", "wardlark-server"] if DESKTOP else ["wardlark-server"]
        for name in names:
            self.assertIsNotNone(self.packages[name], name + " was not built")
        if not DESKTOP:
            self.assertIsNone(self.packages["wardlark"])
        return {name: self.packages[name] for name in names}

    def test_each_package_holds_the_program_and_nothing_outside_its_paths(self):
        common = ["/usr/bin/Wardlark", "/usr/bin/WardlarkSvc", "/usr/share/corvex/Wardlark/README.md",
                  "/usr/share/corvex/Wardlark/reports/index.htm.tml",
                  "/usr/share/corvex/Wardlark/reports/images/checked.png", "/usr/share/man/man1/Wardlark.1.gz",
                  "/usr/lib/systemd/system/wardlark.service", "/usr/lib/sysusers.d/wardlark.conf"]
        desktop = ["/usr/share/applications/wardlark.desktop", "/usr/share/icons/hicolor/scalable/apps/wardlark.svg"]
        for name, package in self.built().items():
            paths = files(package)
            for path in common + ["/usr/share/doc/%s/copyright" % name, "/usr/share/doc/%s/changelog.gz" % name]:
                self.assertIn(path, paths, name)
            for path in desktop:
                self.assertEqual(path in paths, name == "wardlark", name + ": " + path)
            self.assertEqual([path for path in paths if not path.startswith("/usr/")], [], name)
            self.assertEqual(field(package, "Package"), name)

    def test_dependencies_come_from_the_linked_libraries(self):
        for name, package in self.built().items():
            depends = depends_names(package)
            for library in ["libc6", "libssl3", "libcairo2", "libssh-4", "libzip4", "zlib1g", "systemd",
                            "systemd-sysusers"]:
                self.assertIn(library, depends, name)
            qt = sorted(d for d in depends if d.startswith("libqt6") or d.startswith("qt6"))
            if name == "wardlark":
                for library in ["libqt6widgets6", "libqt6multimedia6", "qt6-qpa-plugins", "libqt6svg6"]:
                    self.assertIn(library, qt)
            else:
                # The server package needs nothing graphical.
                self.assertEqual(qt, [])
                self.assertNotIn("wardlark", depends)

    def test_the_daemon_unit_and_the_maintainer_scripts(self):
        for name, package in self.built().items():
            unit = subprocess.run(["dpkg-deb", "--fsys-tarfile", package], capture_output=True, check=True).stdout
            self.assertIn(b"ExecStart=/usr/bin/Wardlark --headless\n", unit)
            control = os.path.join(self.work, name + "-control")
            subprocess.run(["dpkg-deb", "--control", package, control], check=True)
            for script in ["postinst", "prerm", "postrm"]:
                self.assertTrue(os.access(os.path.join(control, script), os.X_OK), script)
            with open(os.path.join(control, "postinst"), encoding="utf-8") as file:
                self.assertIn("systemd-sysusers wardlark.conf", file.read())

    def test_lintian_finds_no_error(self):
        need_program(self, "lintian")
        for name, package in self.built().items():
            run = subprocess.run(["lintian", "--tag-display-limit", "0", package], capture_output=True, text=True)
            errors = [line for line in run.stdout.splitlines() if line.startswith("E:")]
            self.assertEqual(errors, [], name + ":\n" + run.stdout + run.stderr)


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    DESKTOP = sys.argv.pop(1).upper() in ("ON", "1", "TRUE", "YES")
    unittest.main(verbosity=2)
