#!/usr/bin/env python3
"""Kills the program at any moment and checks that nothing it saved is torn or lost.

The headless program runs on a data folder of MONITORS custom TCP monitors (of a local
listener), two maintenance windows, two reports and settings with a user for remote viewing.
While it runs, the command line adds, removes and describes monitors through the control
socket, one command after another; at a random moment the program gets SIGKILL. Every few
rounds, while no program runs, a command that works on the files itself ("set" on the monitor
list, "--set-web-password" on the settings) is killed the same way. After every kill:

  - the monitor list, maintenance windows, reports and settings load with the program's own
    loaders (WardlarkDataCheck) without an error;
  - the monitor list is the one after the last command that answered, or, when a command was
    cut off by the kill, the one after that command; the windows and reports are the seeded
    ones; the remote viewing user is the last one set or the one being set;
  - every statistics file holds whole records only, each with a valid kind and checksum;
  - the program starts again and answers on its control socket.

    kill_test.py --program WARDLARK --checker WARDLARKDATACHECK [--kills 20] [--seed N]

Exit status 0 when every kill passed, 1 with the findings printed otherwise. The long run
(`--kills 2000`) prints a line every 100 kills.
"""
import argparse
import json
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree
from script_helpers import Listener

READY_SECONDS = 60.0
# A temporary file of a save that a kill cut short: the target's name, eight random letters or
# digits and the temporaries' extension. The program removes them when it starts.
STRAY = re.compile(r"\.[A-Za-z0-9]{8}\.wltmp$")


def control_status(path):
    """True when the program answers a status request on its control socket."""
    try:
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(5)
            s.connect(path)
            body = b'{"op":"status"}'
            s.sendall(struct.pack(">I", len(body)) + body)
            head = b""
            while len(head) < 4:
                part = s.recv(4 - len(head))
                if not part:
                    return False
                head += part
            size = struct.unpack(">I", head)[0]
            data = b""
            while len(data) < size:
                part = s.recv(size - len(data))
                if not part:
                    return False
                data += part
            return json.loads(data).get("status") == "ok"
    except (OSError, ValueError):
        return False


class KillTest:
    def __init__(self, args):
        self.args = args
        self.random = random.Random(args.seed)
        self.home = tempfile.mkdtemp(prefix="wardlark-kill-")
        os.chmod(self.home, 0o700)
        self.data = os.path.join(self.home, "corvex", "Wardlark") + "/"
        os.makedirs(self.data, mode=0o700)
        self.env = {"HOME": self.home, "XDG_DATA_HOME": self.home,
                    "XDG_CONFIG_HOME": os.path.join(self.home, "config"), "PATH": "/usr/bin:/bin"}
        self.listener = Listener()
        self.program = None
        self.findings = []
        self.kills = 0
        self.commands_done = 0
        self.commands_cut = 0
        self.added = 0
        self.monitors = {}  # display name -> description, as the last answered command left it
        self.user = ""      # the remote viewing user, likewise
        self.seeded = None  # the maintenance windows and reports as seeded

    # ---- running things

    def run(self, arguments, stdin=None):
        return subprocess.run([self.args.program] + arguments, env=self.env, input=stdin,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)

    def check_files(self):
        result = subprocess.run([self.args.checker, self.data], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=120)
        if result.returncode != 0:
            raise RuntimeError("the checker failed: " + result.stderr.decode(errors="replace"))
        return json.loads(result.stdout)

    def start_program(self):
        out = open(os.path.join(self.home, "output.txt"), "wb")
        self.program = subprocess.Popen([self.args.program, "--headless"], env=self.env, stdout=out,
                                        stderr=subprocess.STDOUT)
        out.close()
        socket_path = self.data + "wardlark.sock"
        deadline = time.monotonic() + READY_SECONDS
        while time.monotonic() < deadline:
            if self.program.poll() is not None:
                break
            if control_status(socket_path):
                return True
            time.sleep(0.02)
        self.finding("the program did not answer on its control socket after a restart (status %s): %s" % (
            self.program.poll(), open(os.path.join(self.home, "output.txt"), errors="replace").read()[-1500:]))
        self.kill_program()
        return False

    def kill_program(self):
        if self.program is None:
            return
        if self.program.poll() is None:
            self.program.send_signal(signal.SIGKILL)
        self.program.wait()
        self.program = None

    def finding(self, text):
        self.findings.append("kill %d: %s" % (self.kills, text))
        print("FINDING " + self.findings[-1], flush=True)

    # ---- the commands and what each leaves behind

    def next_command(self):
        """A command and the monitor list it leaves when it succeeds."""
        names = sorted(self.monitors)
        choice = self.random.random()
        after = dict(self.monitors)
        if choice < 0.4 or len(names) < 10:
            self.added += 1
            name = "added %d" % self.added
            after[name] = ""
            return ["add", "tcp", "127.0.0.1", "Port=%d" % self.listener.port, "--name", name,
                    "--interval", "60"], after
        name = self.random.choice(names)
        if choice < 0.6:
            del after[name]
            return ["remove", name], after
        description = "described %d" % self.random.randrange(1000000)
        after[name] = description
        return ["set", name, "--description", description], after

    # ---- checks after a kill

    def verify(self, possible_monitors, possible_users):
        """Checks the files against the states a kill may leave; adopts the one found."""
        state = self.check_files()
        for error in state["errors"]:
            self.finding("a file does not load: " + error)
        loaded = {}
        for uin, monitor in state["monitors"].items():
            if monitor["name"] in loaded:
                self.finding("two monitors named %r" % monitor["name"])
            loaded[monitor["name"]] = monitor["description"]
        if loaded not in possible_monitors:
            expected = possible_monitors[0]
            self.finding("the monitor list is neither the last nor the previous save: %d monitors, "
                         "%d expected; missing %s, extra %s" % (
                             len(loaded), len(expected), sorted(set(expected) - set(loaded))[:5],
                             sorted(set(loaded) - set(expected))[:5]))
        self.monitors = loaded
        if (state["maintenances"], state["reports"]) != self.seeded:
            self.finding("maintenance windows or reports changed: %s %s" % (state["maintenances"], state["reports"]))
        user = state["settings"].get("WebServer User", "")
        if user not in possible_users:
            self.finding("the settings hold the user %r, expected one of %s" % (user, possible_users))
        self.user = user
        stats = state["stats"]
        if stats["partial"] or stats["bad"]:
            self.finding("statistics files with partial %s or bad records %s" % (stats["partial"][:5],
                                                                                  stats["bad"][:5]))
        return stats

    # ---- rounds

    def kill_running_program(self):
        """Starts the program, runs commands and kills it at a random moment."""
        if not self.start_program():
            return
        kill_at = time.monotonic() + self.random.uniform(0, self.args.max_delay)
        possible = [self.monitors]
        while True:
            command, after = self.next_command()
            process = subprocess.Popen([self.args.program] + command, env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE)
            killed = False
            try:
                process.wait(timeout=max(0.0, kill_at - time.monotonic()))
            except subprocess.TimeoutExpired:
                # The kill moment came while the command ran: the program dies under it.
                self.kill_program()
                killed = True
                process.wait()
            error = process.stderr.read().decode(errors="replace").strip()
            process.stderr.close()
            if process.returncode == 0:
                self.commands_done += 1
                self.monitors = after
                possible = [after]
            elif killed:
                # Cut off: the change may or may not have been saved.
                self.commands_cut += 1
                possible = [self.monitors, after]
            else:
                self.finding("%s failed with status %d: %s" % (" ".join(command), process.returncode, error))
            if killed:
                break
            if time.monotonic() >= kill_at:
                self.kill_program()
                break
        self.kills += 1
        return self.verify(possible, [self.user])

    def kill_offline_command(self):
        """Kills a command that works on the files itself (no program runs) at a random moment."""
        if self.random.random() < 0.5:
            name = self.random.choice(sorted(self.monitors))
            description = "offline %d" % self.random.randrange(1000000)
            after = dict(self.monitors)
            after[name] = description
            arguments, stdin = ["set", name, "--description", description], None
            possible_monitors, possible_users = [self.monitors, after], [self.user]
            new_user = None
        else:
            new_user = "user%d" % self.random.randrange(1000000)
            arguments, stdin = ["--set-web-password", "--web-user", new_user], b"secret\n"
            possible_monitors, possible_users = [self.monitors], [self.user, new_user]
            after = self.monitors
        process = subprocess.Popen([self.args.program] + arguments, env=self.env, stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if stdin:
            process.stdin.write(stdin)
        process.stdin.close()
        time.sleep(self.random.uniform(0, self.args.max_offline_delay))
        process.send_signal(signal.SIGKILL)
        status = process.wait()
        self.kills += 1
        if status == 0:
            # It ended before the kill: only its result may be on disk.
            possible_monitors = [after]
            possible_users = [new_user] if new_user else possible_users
        self.verify(possible_monitors, possible_users)

    def main(self):
        seed = subprocess.run([self.args.checker, self.data, "--seed", str(self.args.monitors),
                               str(self.listener.port)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if seed.returncode != 0:
            raise RuntimeError("seeding failed: " + seed.stderr.decode(errors="replace"))
        result = self.run(["--set-web-password", "--web-user", "admin"], b"secret\n")
        if result.returncode != 0:
            raise RuntimeError("--set-web-password failed: " + result.stderr.decode(errors="replace"))
        state = self.check_files()
        self.seeded = (state["maintenances"], state["reports"])
        self.monitors = {m["name"]: m["description"] for m in state["monitors"].values()}
        self.user = state["settings"].get("WebServer User", "")
        if len(self.monitors) != self.args.monitors or self.user != "admin" or state["errors"]:
            raise RuntimeError("the seeded folder does not read back: %s" % state["errors"])
        started = time.monotonic()
        stats = None
        while self.kills < self.args.kills:
            if self.kills % 5 == 4:
                self.kill_offline_command()
            else:
                stats = self.kill_running_program() or stats
            if self.kills % 100 == 0 and self.kills:
                print("%d kills, %d findings, %.0f s" % (self.kills, len(self.findings), time.monotonic() - started),
                      flush=True)
        # The program still starts, and ends in order, on what the kills left; on its way it
        # removes the temporaries of the saves the kills cut short.
        left = len([name for name in os.listdir(self.data) if STRAY.search(name)])
        if self.start_program():
            self.program.send_signal(signal.SIGTERM)
            try:
                if self.program.wait(60) != 0:
                    self.finding("the last run ended with status %d" % self.program.returncode)
            except subprocess.TimeoutExpired:
                self.finding("the last run did not end on SIGTERM")
            self.program = None
            stats = self.verify([self.monitors], [self.user])
        strays = [name for name in os.listdir(self.data) if STRAY.search(name)]
        if strays:
            self.finding("temporary files left after an orderly run: " + ", ".join(sorted(strays)))
        print("%d kills in %.0f s: %d commands answered, %d cut off; %d monitors at the end; statistics: %s "
              "files, %s records; temporary files left by kills: %d, after the last start: %d" % (
                  self.kills, time.monotonic() - started, self.commands_done, self.commands_cut,
                  len(self.monitors), stats["files"] if stats else "?", stats["records"] if stats else "?",
                  left, len(strays)))
        for text in self.findings:
            print("FINDING " + text)
        return 1 if self.findings else 0

    def close(self):
        self.kill_program()
        self.listener.close()
        if self.args.keep:
            print("kept " + self.home)
        else:
            shutil.rmtree(self.home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--checker", required=True)
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--monitors", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=None, help="random seed (a new one each run by default)")
    parser.add_argument("--max-delay", type=float, default=3.0, help="latest kill after the start, seconds")
    parser.add_argument("--max-offline-delay", type=float, default=0.5,
                        help="latest kill of a command on the files, seconds")
    parser.add_argument("--keep", action="store_true", help="leave the temporary folder")
    args = parser.parse_args()
    if args.seed is None:
        args.seed = random.randrange(1 << 30)
    print("seed %d" % args.seed, flush=True)
    test = KillTest(args)
    try:
        status = test.main()
    finally:
        test.close()
    sys.exit(status)


if __name__ == "__main__":
    main()
