#!/usr/bin/env python3
"""The real program on a data folder that fills up, and on one that cannot be written at all.

The home folder (data folder and settings) lies on a tmpfs of a few MiB mounted in a mount
namespace of this test's own, so nothing outside sees it. Needs root: without it the test is
skipped (exit 77).

    full_disk_test.py WARDLARK_BINARY WARDLARKDATACHECK
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree
from script_helpers import Listener, wait_for

BINARY = None
CHECKER = None
NAMESPACE_MARK = "WARDLARK_FULL_DISK_NAMESPACE"


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return -1


class SmallDisk(unittest.TestCase):
    """A home folder on a tmpfs of 4 MiB."""

    def setUp(self):
        self.mount = tempfile.mkdtemp(prefix="wardlark-disk-")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0700", "tmpfs", self.mount], check=True)
        self.home = self.mount
        self.data = os.path.join(self.home, "corvex", "Wardlark") + "/"
        self.env = {"HOME": self.home, "XDG_DATA_HOME": self.home,
                    "XDG_CONFIG_HOME": os.path.join(self.home, "config"), "PATH": "/usr/bin:/bin"}
        self.listener = Listener()
        self.process = None
        self.output = os.path.join(tempfile.gettempdir(), "wardlark-disk-out-%d.txt" % os.getpid())

    def tearDown(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.listener.close()
        subprocess.run(["umount", "-l", self.mount])
        shutil.rmtree(self.mount, ignore_errors=True)
        if os.path.exists(self.output):
            os.unlink(self.output)

    def run_program(self, *arguments):
        return subprocess.run([BINARY, *arguments], env=self.env, capture_output=True, timeout=60)

    def check(self):
        result = subprocess.run([CHECKER, self.data], capture_output=True, timeout=60, check=True)
        return json.loads(result.stdout)

    def text(self):
        with open(self.output, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def start(self):
        out = open(self.output, "wb")
        self.process = subprocess.Popen([BINARY, "--headless"], env=self.env, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        wait_for(lambda: os.path.exists(self.data + "wardlark.sock"), what="control socket")

    def fill(self):
        """Fills the tmpfs with one file until no byte fits."""
        filler = os.path.join(self.mount, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            # Big blocks first, then the last bytes that fit, so that not even a small append
            # finds room.
            for size in (65536, 512, 1):
                try:
                    while True:
                        os.write(fd, b"\0" * size)
                except OSError:
                    pass
        finally:
            os.close(fd)
        return filler

    def test_saves_fail_clearly_and_resume_when_space_returns(self):
        os.makedirs(self.data, mode=0o700)
        subprocess.run([CHECKER, self.data, "--seed", "20", str(self.listener.port)], check=True,
                       capture_output=True)
        # Two monitors checked every second feed the statistics and check logs.
        for name in ("fast one", "fast two"):
            result = self.run_program("add", "tcp", "127.0.0.1", "Port=%d" % self.listener.port, "--name", name,
                                      "--interval", "1")
            self.assertEqual(result.returncode, 0, result.stderr)
        before = self.check()
        self.assertEqual(before["errors"], [])
        uins = {m["name"]: uin for uin, m in before["monitors"].items()}
        stats = self.data + "stats/" + uins["fast one"].lower() + ".sta"
        check_log = self.data + "logs/" + uins["fast one"].lower() + ".log"
        self.start()
        wait_for(lambda: file_size(stats) >= 30 and file_size(check_log) > 0, what="statistics of the checks")
        saved_list = read_bytes(self.data + "wardlarks.dat")

        filler = self.fill()
        # The statistics stop growing but the program goes on checking.
        checks_before = self.text().count("fast one  ")
        wait_for(lambda: self.text().count("fast one  ") >= checks_before + 3, what="checks on a full disk")
        self.assertIsNone(self.process.poll())

        # A change the user makes cannot be saved: the command says so, the log line says why,
        # and the file saved before stays as it was.
        result = self.run_program("add", "tcp", "127.0.0.1", "Port=%d" % self.listener.port, "--name", "on full disk")
        self.assertEqual(result.returncode, 1, result)
        self.assertIn(b"could not be saved", result.stderr)
        wait_for(lambda: re.search(r"Cannot save .*wardlarks\.dat: .*No space left on device", self.text()),
                 what="the log line of the failed save")
        during = self.check()
        self.assertEqual(during["errors"], [])
        self.assertEqual(set(during["monitors"]), set(before["monitors"]))
        self.assertEqual(during["stats"]["partial"], [])
        # The run-time saves fail every second, but the line is not repeated each time.
        checks_now = self.text().count("fast one  ")
        wait_for(lambda: self.text().count("fast one  ") >= checks_now + 3, what="more checks on a full disk")
        self.assertEqual(len(re.findall(r"Cannot save .*wardlarks\.dat", self.text())), 1, self.text())

        # Space returns: statistics and check logs go on, the next save holds every monitor, the
        # one added on the full disk included, and nothing saved before is lost.
        # (A check log holds the last check and is replaced whole by the next one.)
        stats_full = file_size(stats)
        log_full = read_bytes(check_log)
        os.unlink(filler)
        wait_for(lambda: file_size(stats) > stats_full and read_bytes(check_log) != log_full,
                 what="statistics and check logs after space returned")
        wait_for(lambda: read_bytes(self.data + "wardlarks.dat") != saved_list, what="a save")
        wait_for(lambda: "on full disk" in {m["name"] for m in self.check()["monitors"].values()},
                 what="the monitor added on the full disk saved")
        after = self.check()
        self.assertEqual(after["errors"], [])
        self.assertTrue(set(before["monitors"]) <= set(after["monitors"]))
        self.assertEqual(after["stats"]["partial"], [])
        self.assertEqual(after["stats"]["bad"], [])
        self.assertGreaterEqual(after["stats"]["records"], before["stats"]["records"])
        self.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.process.wait(60), 0)

    def test_a_read_only_data_folder_gives_a_message_and_a_status(self):
        # The folder exists with a monitor list, or does not exist at all under a read-only home.
        for exists in (True, False):
            with self.subTest(data_folder_exists=exists):
                subprocess.run(["mount", "-o", "remount,rw", self.mount], check=True)
                shutil.rmtree(os.path.join(self.home, "corvex"), ignore_errors=True)
                if exists:
                    os.makedirs(self.data, mode=0o700)
                    subprocess.run([CHECKER, self.data, "--seed", "3", str(self.listener.port)], check=True,
                                   capture_output=True)
                subprocess.run(["mount", "-o", "remount,ro", self.mount], check=True)
                result = self.run_program("--headless")
                self.assertEqual(result.returncode, 1, result)
                self.assertIn(b"read-only", result.stderr.lower().replace(b"read only", b"read-only"), result)
                self.assertIn(self.data.encode(), result.stderr)
                if exists:
                    self.assertEqual(self.check()["errors"], [])


def main():
    global BINARY, CHECKER
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    if os.geteuid() != 0:
        # The test command runs as root and requires every test to run: there a skip is a failure.
        if os.environ.get("WARDLARK_REQUIRE_PROGRAMS") == "1":
            print("needs root to mount a small filesystem, and WARDLARK_REQUIRE_PROGRAMS=1 forbids skipping")
            sys.exit(1)
        print("needs root to mount a small filesystem: skipped")
        sys.exit(77)
    if os.environ.get(NAMESPACE_MARK) != "1":
        # A mount namespace of its own: the tmpfs is seen by this test and its children only.
        env = dict(os.environ, **{NAMESPACE_MARK: "1"})
        os.execvpe("unshare", ["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv, env)
    BINARY, CHECKER = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
