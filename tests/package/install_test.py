#!/usr/bin/env python3
"""The installed program: "cmake --install" of the build into a temporary DESTDIR with the
packages' prefix, then the installed Wardlark started from there headless on a fresh home. It
must find its shared folder beside itself, serve the report pages with their images over
loopback and stop cleanly on SIGTERM. The manual page must say what --help says and render
without warnings, and systemd must accept the daemon's unit.

    install_test.py BUILD_DIR SOURCE_DIR DESKTOP(ON|OFF)

Programs that a developer's machine may lack (groff, systemd-analyze) skip their test, except
under the test command (WARDLARK_REQUIRE_PROGRAMS=1), which installs them.
"""
import gzip
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

BUILD = None
SOURCE = None
DESKTOP = True
PREFIX = "/usr"


def wait_for(condition, seconds=30.0):
    """The first true answer of `condition`, or its last (false) one after `seconds`."""
    deadline = time.monotonic() + seconds
    value = condition()
    while not value and time.monotonic() < deadline:
        time.sleep(0.05)
        value = condition()
    return value


def need_program(test, name):
    """Skips `test` without the program `name`, or fails under the test command."""
    if shutil.which(name):
        return
    if os.environ.get("WARDLARK_REQUIRE_PROGRAMS") == "1":
        test.fail(name + " is not installed")
    test.skipTest(name + " is not installed")


def normalise(text):
    return " ".join(text.split())


def help_blocks(text):
    """The --help text cut into blocks: a synopsis line, a paragraph, or an entry (its term and
    its text), each with its blanks normalised; section headings are left out."""
    blocks = []
    current = []

    def close():
        if current:
            blocks.append(normalise(" ".join(current)))
            current.clear()

    for line in text.splitlines():
        if not line.strip():
            close()
        elif line.startswith("Usage: ") or (line.startswith("       ") and line.strip().startswith("Wardlark")):
            close()
            blocks.append(normalise(line.replace("Usage: ", "", 1)))
        elif re.match(r"^[A-Z][a-z ]*:$", line):
            close()
        elif re.match(r"^  \S", line):
            close()
            current.append(line)
        else:
            current.append(line)
    close()
    return blocks


class InstalledProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="wardlark-install-")
        cls.root = os.path.join(cls.work, "root")
        environment = dict(os.environ, DESTDIR=cls.root)
        subprocess.run(["cmake", "--install", BUILD, "--prefix", PREFIX], env=environment, check=True,
                       stdout=subprocess.DEVNULL)
        cls.usr = cls.root + PREFIX
        cls.program = cls.usr + "/bin/Wardlark"
        cls.shared = cls.usr + "/share/corvex/Wardlark/"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_tree_holds_what_the_program_and_the_desktop_read(self):
        for path in ["bin/Wardlark", "bin/WardlarkSvc"]:
            self.assertTrue(os.access(os.path.join(self.usr, path), os.X_OK), path)
        expected = ["share/corvex/Wardlark/README.md", "share/man/man1/Wardlark.1.gz",
                    "share/man/man1/WardlarkSvc.1.gz", "lib/systemd/system/wardlark.service", "lib/sysusers.d/wardlark.conf"]
        if DESKTOP:
            expected += ["share/applications/wardlark.desktop", "share/icons/hicolor/scalable/apps/wardlark.svg"]
        for path in expected:
            self.assertTrue(os.path.isfile(os.path.join(self.usr, path)), path)
        # Every report template and image of the repository, byte for byte.
        resources = os.path.join(SOURCE, "resources", "reports")
        count = 0
        for folder, _, files in os.walk(resources):
            for name in files:
                source = os.path.join(folder, name)
                installed = os.path.join(self.shared, "reports", os.path.relpath(source, resources))
                with open(source, "rb") as a, open(installed, "rb") as b:
                    self.assertEqual(a.read(), b.read(), installed)
                count += 1
        self.assertGreater(count, 5)
        # Nothing lands outside the prefix.
        self.assertEqual(os.listdir(self.root), [PREFIX.strip("/")])

    def test_the_installed_program_serves_its_pages_and_stops_on_sigterm(self):
        home = os.path.join(self.work, "home")
        os.makedirs(home, mode=0o700)
        environment = {"HOME": home, "XDG_DATA_HOME": home + "/data", "XDG_CONFIG_HOME": home + "/config",
                       "XDG_CONFIG_DIRS": home + "/etc", "PATH": "/usr/bin:/bin"}
        output = os.path.join(self.work, "output.txt")
        with open(output, "wb") as sink:
            process = subprocess.Popen([self.program, "--headless", "--web-server=0", "--example-monitors"],
                                       env=environment, stdout=sink, stderr=subprocess.STDOUT, cwd=home)
        try:
            def printed():
                with open(output, encoding="utf-8", errors="replace") as file:
                    return file.read()

            port = wait_for(lambda: re.search(r"Remote viewing: http://127\.0\.0\.1:(\d+)/", printed()))
            self.assertTrue(port, printed())
            self.assertIn("Shared folder: " + self.shared + "\n", printed())
            base = "http://127.0.0.1:%s/" % port.group(1)
            # The index lists the example monitors, each with its status image.
            page = wait_for(lambda: (lambda text: text if "images/" in text else "")(
                urllib.request.urlopen(base, timeout=10).read().decode("utf-8")))
            self.assertTrue(page, "the index page shows no image")
            images = sorted(set(re.findall(r'src="(images/[^"]+\.png)"', page)))
            self.assertTrue(images, page)
            for image in images:
                with urllib.request.urlopen(base + image, timeout=10) as answer:
                    self.assertEqual(answer.headers.get_content_type(), "image/png")
                    body = answer.read()
                with open(os.path.join(self.shared, "reports", image), "rb") as file:
                    self.assertEqual(body, file.read(), image)
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=30), 0, printed())
            self.assertIn("Stopping.", printed())
            # The data folder was made in the fresh home, nowhere near the installation.
            self.assertTrue(os.path.isfile(home + "/data/corvex/Wardlark/wardlarks.dat"))
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()

    def test_the_manual_page_says_what_help_says(self):
        need_program(self, "groff")
        with gzip.open(self.usr + "/share/man/man1/Wardlark.1.gz", "rt", encoding="utf-8") as file:
            roff = file.read()
        rendered = subprocess.run(["groff", "-man", "-Tascii", "-ww", "-P-cbou"], input=roff, capture_output=True,
                                  text=True, check=True)
        self.assertEqual(rendered.stderr, "", "groff warns about the manual page")
        manual = normalise(rendered.stdout)
        usage = subprocess.run([self.program, "--help"], capture_output=True, text=True, check=True).stdout
        blocks = help_blocks(usage)
        self.assertGreater(len(blocks), 40)
        for block in blocks:
            self.assertIn(block, manual)
        for section in ["SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "FILES", "ENVIRONMENT", "EXIT STATUS"]:
            self.assertIn("\n" + section + "\n", rendered.stdout)

    def test_systemd_accepts_the_daemon_unit(self):
        need_program(self, "systemd-analyze")
        with open(self.usr + "/lib/systemd/system/wardlark.service", encoding="utf-8") as file:
            unit = file.read()
        start = re.search(r"^ExecStart=(\S+)", unit, re.MULTILINE)
        self.assertEqual(start.group(1), PREFIX + "/bin/Wardlark")
        # The unit as the package installs it, its program taken from the temporary tree.
        folder = os.path.join(self.work, "units")
        os.makedirs(folder, exist_ok=True)
        copy = os.path.join(folder, "wardlark.service")
        with open(copy, "w", encoding="utf-8") as file:
            file.write(unit.replace("ExecStart=" + PREFIX, "ExecStart=" + self.usr))
        # Its documentation key names the installed manual page, which verify looks up.
        environment = dict(os.environ, MANPATH=self.usr + "/share/man")
        verify = subprocess.run(["systemd-analyze", "verify", copy], capture_output=True, text=True, env=environment)
        self.assertEqual((verify.returncode, verify.stdout + verify.stderr), (0, ""))


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv.pop(1))
    SOURCE = os.path.abspath(sys.argv.pop(1))
    DESKTOP = sys.argv.pop(1).upper() in ("ON", "1", "TRUE", "YES")
    unittest.main(verbosity=2)
