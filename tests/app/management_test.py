#!/usr/bin/env python3
"""The command line and the JSON API of the real program, end to end: the command line on a
stopped and on a running instance (through its control socket), the API with curl and
urllib, many clients at once, and the control socket's refusal of another user.

    management_test.py WARDLARK_BINARY
"""
import concurrent.futures
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree
from script_helpers import Listener, wait_for  # noqa: E402

BINARY = None
NOBODY = 65534
CLIENTS = 12


def read_bytes(path):
    with open(path, "rb") as file:
        return file.read()


class DataFolder:
    """A private home with the program's data folder and settings."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="wardlark-mgmt-")
        self.data = os.path.join(self.home, "corvex", "Wardlark") + "/"
        os.makedirs(self.data, mode=0o700)
        for path in (self.home, os.path.join(self.home, "corvex")):
            os.chmod(path, 0o700)
        self.env = {
            "HOME": self.home,
            "XDG_DATA_HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "PATH": "/usr/bin:/bin",
        }

    def settings(self, **values):
        # The settings file is the option list's text; without a ".crc" companion it is taken
        # as it is.
        text = "\r\n".join("%s=%s" % (k.replace("_", " "), v) for k, v in values.items())
        path = self.data + "config.dat"
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write(text)

    def run(self, *arguments, check=None):
        result = subprocess.run([BINARY, *arguments], env=self.env, capture_output=True, timeout=60)
        if check is not None and result.returncode != check:
            raise AssertionError("%s: exit %d, stdout %r, stderr %r" % (
                arguments, result.returncode, result.stdout, result.stderr))
        return result

    def json(self, *arguments, check=0):
        return json.loads(self.run(*arguments, "--json", check=check).stdout)

    def remove(self):
        shutil.rmtree(self.home, ignore_errors=True)


class Instance:
    """The headless program on a data folder, with remote viewing on a free loopback port."""

    def __init__(self, folder):
        self.folder = folder
        self.output = open(folder.home + "/out.txt", "wb")
        self.process = subprocess.Popen([BINARY, "--headless", "--web-server=0"], env=folder.env,
                                        stdout=self.output, stderr=subprocess.STDOUT)
        text = wait_for(lambda: self.text() if "Monitoring " in self.text() else None, what="start")
        match = re.search(r"Remote viewing: http://127\.0\.0\.1:(\d+)/", text)
        self.port = int(match.group(1)) if match else 0
        wait_for(lambda: os.path.exists(folder.data + "wardlark.sock"), what="control socket")

    def text(self):
        with open(self.folder.home + "/out.txt", "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=60)
        self.output.close()
        return self.process.returncode


def api(port, method, path, body=None, raw=None):
    """One request with urllib: (status, decoded JSON or None, headers)."""
    data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data, method=method)
    request.add_header("Authorization", "Basic YWRtaW46c2VjcmV0")  # admin:secret
    if data is not None:
        request.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            return response.status, json.loads(response.read() or b"null"), response.headers
    except urllib.error.HTTPError as error:
        payload = error.read()
        return error.code, json.loads(payload) if payload else None, error.headers


class CommandLineOnStoppedInstance(unittest.TestCase):
    def setUp(self):
        self.folder = DataFolder()

    def tearDown(self):
        self.folder.remove()

    def test_commands_work_on_the_files_and_refuse_bad_requests(self):
        f = self.folder
        f.run("add", "ping", "127.0.0.1", "--name", "Loop", "--interval", "30", check=0)
        f.run("add", "http", "https://user:pw@shop.example/", "--name", "Shop", "Pass=hunter2", check=0)
        listed = f.json("monitors")["monitors"]
        self.assertEqual([m["name"] for m in listed], ["Loop", "Shop"])
        self.assertEqual(listed[0]["interval"], 30)
        shown = f.json("show", "shop")["monitor"]
        # No password and no credentials of the URL leave the program.
        self.assertEqual(shown["options"]["URL"], "https://shop.example/")
        self.assertNotIn("Pass", shown["options"])
        self.assertEqual(shown["secrets_set"], ["Pass"])
        table = f.run("monitors", check=0).stdout.decode()
        self.assertIn("Not checked yet", table)
        self.assertNotIn("hunter2", f.run("show", "Shop", check=0).stdout.decode())
        # Exit codes: usage 2, not found 3, refused 4.
        cases = [
            (("add", "ping"), 2, "Usage"),
            (("show", "Nothing"), 3, "No monitor"),
            (("add", "gopher", "x"), 4, "Unknown monitor type"),
            (("add", "ping", "h", "--name", "LOOP"), 4, "exists already"),
            (("set", "Loop", "interval=0"), 4, "between 1 and 1000000"),
            (("set", "Loop", "Colour=red"), 4, "Unknown setting"),
            (("set", "Loop", "PacketSize=big"), 4, "whole number"),
            (("add", "ftp", "", "--name", "Files"), 4, "Please specify the host."),
            (("check", "Loop"), 4, "checks run only"),
        ]
        for arguments, code, message in cases:
            result = f.run(*arguments)
            self.assertEqual(result.returncode, code, arguments)
            self.assertIn(message, result.stderr.decode(), arguments)
        self.assertEqual(len(f.json("monitors")["monitors"]), 2)
        # Nothing monitored: no "monitoring started/stopped" statistics were written.
        stats = f.data + "stats/"
        self.assertEqual(os.listdir(stats) if os.path.isdir(stats) else [], [])
        f.run("set", "Loop", "interval=45", "--description", "the loopback", "--disabled", check=0)
        loop = f.json("show", "Loop")["monitor"]
        self.assertEqual((loop["interval"], loop["description"], loop["enabled"]), (45, "the loopback", False))
        # Export, remove, restore.
        f.run("export", f.home + "/backup.wlb", check=0)
        self.assertEqual(os.stat(f.home + "/backup.wlb").st_mode & 0o777, 0o600)
        f.run("remove", "Loop", check=0)
        self.assertEqual([m["name"] for m in f.json("monitors")["monitors"]], ["Shop"])
        restored = f.json("restore", f.home + "/backup.wlb")
        self.assertEqual((restored["added"], restored["skipped"]), (1, 1))
        self.assertEqual(len(f.json("monitors")["monitors"]), 2)

    def test_import_previews_then_adds_and_asks_before_many(self):
        f = self.folder
        source = f.home + "/servers.csv"
        with open(source, "w") as file:
            file.write("Router;192.0.2.1\r\nShop;https://shop.example/\r\nFiles;files.example;990\r\n")
        template = "\n{{Name}};{{Ping Host}}\r"
        # A dry run prints what it found and writes nothing.
        dry = f.run("import", source, "--template", "\n{{Name}};{{HTTP URL}}\r", "--dry-run", check=0)
        self.assertIn("URL: https://shop.example/", dry.stdout.decode())
        self.assertFalse(os.path.exists(f.data + "wardlarks.dat"))
        # The first line has no line end before it: a template anchored on one skips it.
        f.run("import", source, "--template", "{{Name}};{{Ping Host}}\r", check=0)
        names = sorted(m["name"] for m in f.json("monitors")["monitors"])
        self.assertEqual(names, ["Files", "Router", "Shop"])
        hosts = {m["name"]: m["host"] for m in f.json("monitors")["monitors"]}
        self.assertEqual(hosts["Router"], "192.0.2.1")
        # A template that never matches adds nothing and says so; a missing file is a file error.
        never = f.run("import", source, "--template", "<tr>{{Ping Host}}</tr>")
        self.assertEqual((never.returncode, never.stderr.decode().strip()), (4, "Nothing to import."))
        self.assertEqual(f.run("import", f.home + "/missing.csv", "--template", template).returncode, 1)
        self.assertEqual(f.run("import", source).returncode, 2)
        # Many monitors want --yes when nobody can be asked.
        with open(source, "w") as file:
            file.write("".join("h%d\n" % i for i in range(1200)))
        many = f.run("import", source, "--template", "{{Ping Host}}\n")
        self.assertEqual(many.returncode, 4)
        self.assertIn("needs --yes", many.stderr.decode())
        self.assertEqual(len(f.json("monitors")["monitors"]), 3)
        self.assertEqual(f.json("import", source, "--template", "{{Ping Host}}\n", "--yes")["added"], 1200)
        self.assertEqual(len(f.json("monitors")["monitors"]), 1203)

    def test_an_unreadable_monitor_list_is_never_replaced(self):
        f = self.folder
        f.run("add", "ping", "h", "--name", "A", check=0)
        for name in ("wardlarks.dat", "wardlarks.dat.bkp"):
            with open(f.data + name, "r+b") as file:
                file.seek(0)
                file.write(b"\xff" * 64)
        before = read_bytes(f.data + "wardlarks.dat")
        result = f.run("add", "ping", "h2", "--name", "B")
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot be read", result.stderr.decode())
        self.assertEqual(read_bytes(f.data + "wardlarks.dat"), before)


class RunningInstance(unittest.TestCase):
    def setUp(self):
        self.folder = DataFolder()
        # "secret", scrambled as the program stores passwords; every request must carry it.
        self.folder.settings(WebServer_User="admin", WebServer_Password="IhAKHgky")
        self.target = Listener()
        self.instance = Instance(self.folder)
        self.assertNotEqual(self.instance.port, 0, self.instance.text())

    def tearDown(self):
        self.instance.stop()
        self.target.close()
        self.folder.remove()

    def test_the_command_line_changes_the_running_list(self):
        f = self.folder
        f.run("add", "tcp", "127.0.0.1", "Port=%d" % self.target.port, "--name", "Web", "--interval", "1", check=0)
        # The running program checks it: its own output shows the result.
        wait_for(lambda: re.search(r"\bWeb\s+OK\b", self.instance.text()), what="a check of Web")
        saved = read_bytes(f.data + "wardlarks.dat")
        self.assertIn("Web".encode("utf-16-le"), saved)
        f.run("set", "Web", "--description", "edited while running", check=0)
        f.run("check", "Web", check=0)
        self.assertEqual(f.json("status")["program"]["running"], True)
        f.run("disable", "Web", check=0)
        self.assertEqual(f.json("show", "Web")["monitor"]["status_text"], "Disabled")
        f.run("remove", "Web", check=0)
        self.assertEqual(f.json("monitors")["monitors"], [])
        self.assertEqual(self.instance.stop(), 0)
        # The running program saved every change; the stopped files agree.
        self.assertEqual(f.json("monitors")["monitors"], [])

    def test_an_import_goes_to_the_running_instance_which_checks_it(self):
        f = self.folder
        source = f.home + "/hosts.txt"
        with open(source, "w") as file:
            file.write("<a href=\"http://127.0.0.1:%d/\">Local</a>\n" % self.target.port)
        f.run("import", source, "--template", "<a href=\"{{HTTP URL}}\">{{Name}}</a>", check=0)
        self.assertEqual([m["name"] for m in f.json("monitors")["monitors"]], ["Local"])
        f.run("check", "Local", check=0)
        wait_for(lambda: re.search(r"\bLocal\s+\S", self.instance.text()), what="a check of Local")
        saved = read_bytes(f.data + "wardlarks.dat")
        self.assertIn("Local".encode("utf-16-le"), saved)

    def test_the_api_answers_each_error_with_a_json_body(self):
        port = self.instance.port
        name = 'He said "hi" \u2014 Z\u00fcrich \u2603'
        status, created, headers = api(port, "POST", "/api/v1/monitors",
                                       {"type": "tcp", "target": "127.0.0.1", "name": name, "interval": 60,
                                        "options": {"Port": self.target.port, "UseSSL": False}})
        self.assertEqual(status, 201, created)
        self.assertEqual(created["name"], name)
        self.assertEqual(headers["Location"], "/api/v1/monitors/" + created["uin"])
        status, shown, _ = api(port, "GET", "/api/v1/monitors/" + urllib.parse.quote(name))
        self.assertEqual((status, shown["uin"], shown["options"]["UseSSL"]), (200, created["uin"], "FALSE"))
        self.assertEqual(self.folder.json("show", name)["monitor"]["uin"], created["uin"])
        # PUT with what GET showed changes nothing but what it names.
        shown["description"] = "put back"
        status, put, _ = api(port, "PUT", "/api/v1/monitors/" + created["uin"], shown)
        self.assertEqual((status, put["description"], put["options"]), (200, "put back", shown["options"]))
        cases = [
            ("POST", "/api/v1/monitors", None, b"{not json", 400, "not valid JSON"),
            ("POST", "/api/v1/monitors", {"type": "tcp", "target": "h", "colour": "red"}, None, 400,
             'Unknown field "colour"'),
            ("POST", "/api/v1/monitors", {"type": "gopher", "target": "h"}, None, 400, "Unknown monitor type"),
            ("POST", "/api/v1/monitors", {"type": "tcp", "target": "h", "interval": 0}, None, 400, "interval"),
            ("POST", "/api/v1/monitors", {"type": "tcp", "target": "h", "name": name.replace("He said", "HE SAID")}, None, 409,
             "exists already"),
            ("POST", "/api/v1/monitors", None, b"[" * 100 + b"]" * 100, 400, "nested too deeply"),
            ("PATCH", "/api/v1/monitors/" + created["uin"], {"type": "ping"}, None, 400, "cannot change"),
            ("PATCH", "/api/v1/monitors/" + created["uin"], {"timeout": 5}, None, 400, "time-out"),
            ("GET", "/api/v1/monitors/nothing", None, None, 404, "No monitor"),
            ("GET", "/api/v1/nothing", None, None, 404, "No such route"),
            ("PUT", "/api/v1/status", {}, None, 405, "GET"),
            ("DELETE", "/api/v1/monitors", None, None, 405, "GET, POST"),
            ("POST", "/api/v1/statistics", {}, None, 405, "GET"),
            ("GET", "/api/v1/statistics?from=2026-02-30", None, None, 400, "local dates"),
            ("POST", "/api/v1/monitors", None, b"x" * (1048576 + 1), 413, "too large"),
        ]
        for method, path, body, raw, code, message in cases:
            status, answer, _ = api(port, method, path, body, raw)
            self.assertEqual(status, code, (method, path, answer))
            self.assertIn(message, answer["error"], (method, path))
        status, _, headers = api(port, "PUT", "/api/v1/status", {})
        self.assertEqual(headers["Allow"], "GET")
        # curl, the other real client: bad JSON, a delete, and the list.
        curl = ["curl", "-s", "-u", "admin:secret", "-o", "-", "-w", "\n%{http_code}"]
        base = "http://127.0.0.1:%d/api/v1/monitors" % port
        out = subprocess.run(curl + ["-X", "POST", "--data-binary", '{"type": ', base], capture_output=True).stdout
        body, code = out.decode().rsplit("\n", 1)
        self.assertEqual((code, "error" in json.loads(body)), ("400", True))
        out = subprocess.run(curl + ["-X", "DELETE", base + "/" + urllib.parse.quote(name)], capture_output=True)
        self.assertTrue(out.stdout.decode().endswith("\n200"), out.stdout)
        out = subprocess.run(curl + [base], capture_output=True).stdout.decode()
        self.assertEqual(json.loads(out.rsplit("\n", 1)[0]), {"monitors": []})
        status, summary, _ = api(port, "GET", "/api/v1/statistics")
        self.assertEqual((status, summary["monitors"]), (200, []))
        status, program, _ = api(port, "GET", "/api/v1/status")
        self.assertEqual((status, program["monitors"]), (200, 0))

    def test_many_concurrent_edits_and_check_results_lose_nothing(self):
        port = self.instance.port
        monitors = [{"type": "tcp", "target": "127.0.0.1", "name": "Busy %d" % i, "interval": 1,
                     "options": {"Port": self.target.port}} for i in range(10)]
        status, added, _ = api(port, "POST", "/api/v1/monitors", monitors)
        self.assertEqual(status, 201, added)
        uins = [m["uin"] for m in added["monitors"]]
        last = {}
        lock = threading.Lock()

        def client(number):
            for i in range(20):
                uin = uins[(number + i) % len(uins)]
                text = "client %d edit %d" % (number, i)
                status, answer, _ = api(port, "PATCH", "/api/v1/monitors/" + uin, {"description": text})
                assert status == 200, answer
                with lock:
                    last.setdefault(uin, set()).add(text)
                status, answer, _ = api(port, "POST", "/api/v1/monitors",
                                        {"type": "ping", "target": "127.0.0.1", "name": "New %d-%d" % (number, i),
                                         "enabled": False})
                assert status == 201, answer
            return True

        # Twelve clients at once: the server serves up to 16 connections of one address.
        with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
            self.assertTrue(all(pool.map(client, range(CLIENTS))))
        status, listed, _ = api(port, "GET", "/api/v1/monitors")
        names = {m["name"] for m in listed["monitors"]}
        self.assertEqual(len(listed["monitors"]), 10 + CLIENTS * 20)
        self.assertTrue(all("New %d-%d" % (n, i) in names for n in range(CLIENTS) for i in range(20)))
        # Checks went on while the edits came in, and every edit's text is one that was sent.
        for uin in uins:
            status, monitor, _ = api(port, "GET", "/api/v1/monitors/" + uin)
            self.assertIn(monitor["description"], last[uin])
        wait_for(lambda: all(api(port, "GET", "/api/v1/monitors/" + u)[1]["response_time"] >= 0 for u in uins),
                 what="checks of every busy monitor")
        # The checks' statistics: the summary of the last day for one monitor.
        status, summary, _ = api(port, "GET", "/api/v1/statistics?monitor=" + uins[0])
        self.assertEqual(status, 200)
        self.assertEqual([m["uin"] for m in summary["monitors"]], [uins[0]])
        self.assertIn("NormalTime", summary["monitors"][0]["items"])
        self.assertEqual(self.instance.stop(), 0)
        self.assertEqual(len(self.folder.json("monitors")["monitors"]), 10 + CLIENTS * 20)

    def test_the_control_socket_drops_oversized_and_malformed_requests(self):
        path = self.folder.data + "wardlark.sock"

        def exchange(payload, head=None):
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(30)
                s.connect(path)
                s.sendall((head if head is not None else struct.pack(">I", len(payload))) + payload)
                answer = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        return answer
                    answer += chunk

        # A frame over the cap ends the connection without an answer (and without reading it).
        self.assertEqual(exchange(b"", struct.pack(">I", 0xFFFFFFFF)), b"")
        answer = exchange(b"{not json")
        self.assertEqual(json.loads(answer[4:])["status"], "usage")
        answer = exchange(json.dumps({"op": "rename", "key": "x"}).encode())
        self.assertIn("Unknown operation", json.loads(answer[4:])["message"])
        # The socket still serves.
        self.assertEqual(self.folder.json("monitors")["monitors"], [])

    def test_the_control_socket_refuses_another_user(self):
        f = self.folder
        path = f.data + "wardlark.sock"
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(f.data).st_mode & 0o777, 0o700)
        f.run("add", "ping", "h", "--name", "Kept", check=0)
        # Even with the modes loosened, the peer's credentials decide.
        for folder in (f.home, f.home + "/corvex", f.data):
            os.chmod(folder, 0o711)
        os.chmod(path, 0o666)
        client = (
            "import json, socket, struct, sys\n"
            "s = socket.socket(socket.AF_UNIX)\n"
            "s.connect(sys.argv[1])\n"
            "body = json.dumps({'op': 'remove', 'key': 'Kept'}).encode()\n"
            "s.sendall(struct.pack('>I', len(body)) + body)\n"
            "head = s.recv(4)\n"
            "print(s.recv(struct.unpack('>I', head)[0]).decode())\n")

        def drop():
            os.setgid(NOBODY)
            os.setuid(NOBODY)

        # The system's interpreter: one that the other user may run.
        result = subprocess.run(["/usr/bin/python3", "-c", client, path], preexec_fn=drop, capture_output=True,
                                timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout)["status"], "refused")
        self.assertEqual([m["name"] for m in f.json("monitors")["monitors"]], ["Kept"])


class ApiOff(unittest.TestCase):
    def test_without_credentials_the_api_is_off_and_other_methods_close(self):
        folder = DataFolder()
        try:
            instance = Instance(folder)
            try:
                status, answer, _ = api(instance.port, "GET", "/api/v1/monitors")
                self.assertEqual(status, 403)
                self.assertIn("The API is off", answer["error"])
                # The report pages keep their rules: no answer at all to a PUT.
                out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "PUT",
                                      "http://127.0.0.1:%d/" % instance.port], capture_output=True)
                self.assertEqual(out.stdout, b"000")
            finally:
                instance.stop()
        finally:
            folder.remove()


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    if os.geteuid() != 0:
        del RunningInstance.test_the_control_socket_refuses_another_user
    unittest.main(verbosity=2)
