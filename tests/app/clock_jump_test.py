#!/usr/bin/env python3
"""The wall clock jumps forward and back by hours under the running program.

The headless program runs under a preloaded clock shift (WardlarkClockShift: the wall clock
of the C and C++ libraries plus an offset read from a file; the monotonic and boot-time clocks
and the kernel's timers are untouched, as in a real clock step) in a fixed time zone, on a data
folder of a few TCP monitors of a loopback listener checked every 2 s, a daily maintenance window
12:00 - 13:00 over all of them and a daily report at 18:00 saved to a folder.

First the probe (WardlarkClockProbe) shows that the shift reaches every wall clock the program
reads (clock_gettime, gettimeofday, time, std::chrono::system_clock and the program's own Now
and LocalUnixNow) and none of its interval clocks (monotonic, boot time, TickCount).

Then, per cycle, starting on a day D at 06:00 local time:

  1. 06:00            checks run at their interval;
  2. +6 h  D 12:00    into the window: every monitor turns to maintenance, no check runs, and
                      the suspensions (statistics event 9) keep the interval;
  3. +78 h D+3 18:00  out of the window, past the report's time, three days skipped: checks
                      resume at their interval with no burst, and the report is generated once,
                      for the new time, not once per skipped day;
  4. -5.5 h D+3 12:30 back into the window: maintenance again; the statistics files stay
                      append-only and take the records of the earlier time after the later ones;
  5. -2.5 h D+3 10:00 back out of it: checks go on at their interval (nothing waits for the
                      clock to catch up), and the report does not run again that day (one full
                      schedule look of the reports thread, 30 s, is waited for).

From the second cycle on, a sixth jump follows:

  6. -15 h D+2 19:00  back over midnight to a day whose report was skipped: the report runs
                      once for that day, and not again.

The next cycle jumps forward to D+4 06:00. At the end the program stops on SIGTERM and every
statistics file holds whole records only, one result record per check line.

    clock_jump_test.py --program WARDLARK --checker WARDLARKDATACHECK --shift LIBSHIFT.so
                       --probe WARDLARKCLOCKPROBE [--cycles N] [--window SECONDS] [--keep]

Exit status 0 when everything held; 1 with the failure printed otherwise. The numbers of each
phase (checks per monitor per window, suspensions, reports) are printed as it goes.
"""
import argparse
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
import time

sys.dont_write_bytecode = True  # keeps __pycache__ out of the source tree
from script_helpers import Listener, wait_for

ZONE = "WLT-3"  # a fixed zone three hours east of UTC, so local time is not UTC
MONITORS = 3
INTERVAL = 2  # seconds between the checks of a monitor
REPORT_CHECK = 30.0  # seconds between two looks of the reports thread for due reports
CHECK_LINE = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  (clock \d+)  ")
OK_KINDS = (4, 5, 6, 7, 8)  # statistics events of a check result
MAINTENANCE_KIND = 9


class Failure(Exception):
    pass


def expect(condition, text):
    if not condition:
        raise Failure(text)


def local_epoch(day, hours, minutes=0):
    """The Unix time of the local (ZONE) time `hours`:`minutes` on the date `day` (a
    (year, month, day) tuple)."""
    return time.mktime((day[0], day[1], day[2], hours, minutes, 0, 0, 0, -1))


def add_days(day, days):
    t = time.mktime((day[0], day[1], day[2], 12, 0, 0, 0, 0, -1)) + days * 86400
    local = time.localtime(t)
    return (local.tm_year, local.tm_mon, local.tm_mday)


def local_unix(epoch):
    """Local Unix seconds (the local clock read as if it were UTC): the time base of the
    statistics records."""
    return int(round(epoch + time.localtime(epoch).tm_gmtoff))


def text_epoch(text):
    """The Unix time of a local "yyyy-mm-dd hh:nn:ss"."""
    return time.mktime(time.strptime(text, "%Y-%m-%d %H:%M:%S"))


class Output:
    """Reads the program's output from its pipe as the lines come, copies it to `path` (shown
    when the test fails) and keeps every check line with the monotonic moment it was read."""

    def __init__(self, pipe, path):
        self.pipe = pipe
        self.path = path
        self.lines = []  # (monotonic, wall text, monitor name)
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._follow, daemon=True)
        self.thread.start()

    def _follow(self):
        # Each read blocks until the program writes a line; the pipe ends when the program does.
        with open(self.path, "wb") as copy:
            for raw in iter(self.pipe.readline, b""):
                now = time.monotonic()
                copy.write(raw)
                copy.flush()
                match = CHECK_LINE.match(raw.decode("utf-8", "replace"))
                if match:
                    with self.lock:
                        self.lines.append((now, match.group(1), match.group(2)))

    def checks(self, since=0.0, until=None):
        with self.lock:
            return [line for line in self.lines if line[0] >= since and (until is None or line[0] < until)]

    def count(self, name, since, until=None):
        return sum(1 for line in self.checks(since, until) if line[2] == name)

    def close(self):
        # Called once the program has ended: the rest of its output is read up to the pipe's end.
        self.thread.join(5)
        self.pipe.close()


class ClockJumpTest:
    def __init__(self, args):
        self.args = args
        self.home = tempfile.mkdtemp(prefix="wardlark-clock-")
        os.chmod(self.home, 0o700)
        self.data = os.path.join(self.home, "corvex", "Wardlark") + "/"
        os.makedirs(self.data, mode=0o700)
        self.reports = os.path.join(self.home, "reports") + "/"
        self.shift_file = os.path.join(self.home, "clock-shift")
        self.env = {"HOME": self.home, "XDG_DATA_HOME": self.home,
                    "XDG_CONFIG_HOME": os.path.join(self.home, "config"), "PATH": "/usr/bin:/bin", "TZ": ZONE}
        # A sanitizer build's options (suppressions) reach the program.
        self.env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        self.listener = Listener()
        self.program = None
        self.output = None
        self.uins = {}  # monitor name -> UIN
        self.names = ["clock %d" % i for i in range(1, MONITORS + 1)]
        self.shift = 0.0  # seconds added to the program's wall clock
        self.jumped = 0.0  # the monotonic moment of the last jump

    # ---- the clock

    def set_shift(self, seconds):
        temporary = self.shift_file + ".new"
        with open(temporary, "w") as f:
            f.write("%.3f\n" % seconds)
        os.replace(temporary, self.shift_file)

    def jump_to(self, epoch):
        """Moves the program's wall clock so that it reads `epoch` now; returns the jump. The
        monotonic moment of the jump is kept in `jumped`."""
        before = time.time() + self.shift
        self.jumped = time.monotonic()
        self.shift = epoch - time.time()
        self.set_shift(self.shift)
        return epoch - before

    def shifted_env(self, binary):
        """The environment that runs `binary` under the clock shift. A sanitizer's runtime that
        the binary links must come first in the preload list, so it is put in front."""
        linked = subprocess.run(["ldd", binary], capture_output=True, text=True, timeout=30).stdout
        runtimes = re.findall(r"lib(?:asan|tsan|ubsan)\.so\S* => (\S+)", linked)
        return dict(self.env, LD_PRELOAD=" ".join(runtimes + [os.path.abspath(self.args.shift)]),
                    WARDLARK_CLOCK_SHIFT_FILE=self.shift_file)

    # ---- the program and its files

    def run(self, *arguments):
        result = subprocess.run([self.args.program, *arguments], env=self.env, capture_output=True, timeout=60)
        expect(result.returncode == 0, "%s failed: %s" % (" ".join(arguments), result.stderr.decode(errors="replace")))
        return result.stdout

    def check_files(self):
        result = subprocess.run([self.args.checker, self.data], capture_output=True, timeout=60)
        expect(result.returncode == 0, "the checker failed: " + result.stderr.decode(errors="replace"))
        return json.loads(result.stdout)

    def statuses(self):
        listed = json.loads(self.run("monitors", "--json"))["monitors"]
        return {m["name"]: m["status"] for m in listed}

    def stat_bytes(self, name):
        try:
            with open(self.data + "stats/" + self.uins[name].lower() + ".sta", "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    @staticmethod
    def records(data):
        whole = len(data) - len(data) % 10
        return list(struct.iter_unpack("<IIBB", data[:whole]))

    def report_files(self):
        try:
            return sorted(n for n in os.listdir(self.reports) if n.startswith("clock ") and n.endswith(".zip"))
        except FileNotFoundError:
            return []

    def control_ready(self):
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(5)
                s.connect(self.data + "wardlark.sock")
                return True
        except OSError:
            return False

    # ---- the probe

    def probe(self):
        """The shift reaches every wall clock and no interval clock."""
        shift = 86400 * 3 + 3600 * 5 + 0.25
        self.set_shift(shift)
        result = subprocess.run([self.args.probe], env=self.shifted_env(self.args.probe), capture_output=True,
                                timeout=30, check=True)
        real, monotonic, boottime = time.time(), time.monotonic(), time.clock_gettime(time.CLOCK_BOOTTIME)
        seen = json.loads(result.stdout)
        for key in ("realtime", "realtime_coarse", "gettimeofday", "time", "system_clock"):
            expect(abs(seen[key] - (real + shift)) < 3, "%s is not shifted: %s, expected %.3f" % (
                key, seen[key], real + shift))
        expect(abs(seen["local_unix"] - local_unix(real + shift)) < 3,
               "the program's local Unix time is not shifted: %s" % seen)
        expect(abs((seen["now_days"] - 25569) * 86400 - local_unix(real + shift)) < 3,
               "the program's Now is not shifted: %s" % seen)
        expect(abs(seen["monotonic"] - monotonic) < 3, "the monotonic clock moved: %s" % seen)
        expect(abs(seen["boottime"] - boottime) < 3, "the boot-time clock moved: %s" % seen)
        apart = (seen["tick_ms"] - int(seen["boottime"] * 1000)) & 0xFFFFFFFF
        expect(min(apart, (1 << 32) - apart) < 1000,
               "the program's tick does not follow the boot-time clock: %s" % seen)
        print("probe: every wall clock (clock_gettime, gettimeofday, time, system_clock, Now, LocalUnixNow) "
              "shifted by %.2f s; monotonic, boot time and the tick not" % shift, flush=True)

    # ---- phases

    def checks_over(self, what, seconds, expect_checks=True):
        """Counts the checks of every monitor over `seconds` from the last jump when checks are
        expected (so that a burst right after it counts), from now otherwise, and holds them to the interval: none when `expect_checks` is false, otherwise
        at least one per interval and a tick, less one, and at most one per interval and one
        more. Suspensions (statistics event 9) are counted from now."""
        start = self.jumped if expect_checks else time.monotonic()
        before = {name: self.records(self.stat_bytes(name)) for name in self.names}
        wait_for(lambda: time.monotonic() >= start + seconds, seconds + 5, "the end of a counting window")
        end = time.monotonic()
        counts = {name: self.output.count(name, start, end) for name in self.names}
        suspensions = {}
        for name in self.names:
            added = self.records(self.stat_bytes(name))[len(before[name]):]
            suspensions[name] = sum(1 for record in added if record[2] == MAINTENANCE_KIND)
        length = end - start
        # Half a second more for the moments the lines were read at the window's edges.
        most = int((length + 0.5) / INTERVAL) + 1
        least = max(int(length / (INTERVAL + 1)) - 1, 1)
        print("  %-44s %.1f s: checks %s, suspensions %s (at the interval: %d to %d)" % (
            what, length, [counts[n] for n in self.names], [suspensions[n] for n in self.names], least, most),
            flush=True)
        for name in self.names:
            if expect_checks:
                expect(least <= counts[name] <= most, "%s: %s made %d checks in %.1f s (%d to %d expected)" % (
                    what, name, counts[name], length, least, most))
            else:
                expect(counts[name] == 0, "%s: %s was checked %d times in a maintenance window" % (
                    what, name, counts[name]))
                expect(least <= suspensions[name] <= most, "%s: %s was suspended %d times in %.1f s (%d to %d "
                       "expected)" % (what, name, suspensions[name], length, least, most))
        return counts

    def wait_maintenance(self, what):
        wait_for(lambda: all(s == 6 for s in self.statuses().values()), 5 * INTERVAL + 5,
                 "every monitor in maintenance " + what)

    def wait_checks_at(self, epoch, what):
        """Waits for a check of every monitor that the program timed at `epoch` or later (and
        less than a minute after it), which shows it runs on the new time."""
        def done():
            seen = {line[2] for line in self.output.checks() if 0 <= text_epoch(line[1]) - epoch < 60}
            return seen >= set(self.names)
        wait_for(done, 5 * INTERVAL + 5, "checks on the new time " + what)

    def cycle(self, day, first):
        label = "%04d-%02d-%02d" % day
        if first:
            self.wait_checks_at(local_epoch(day, 6), "at 06:00")
            self.jumped = time.monotonic()
        else:
            jump = self.jump_to(local_epoch(day, 6))
            print("jump %+.1f h to %s 06:00" % (jump / 3600, label), flush=True)
            self.wait_checks_at(local_epoch(day, 6), "at 06:00")
        self.checks_over("06:00, before the window", self.args.window)

        jump = self.jump_to(local_epoch(day, 12))
        print("jump %+.1f h to %s 12:00 (into the window 12:00 - 13:00)" % (jump / 3600, label), flush=True)
        self.wait_maintenance("after the jump into the window")
        self.checks_over("12:00, in the window", self.args.window, expect_checks=False)

        later = add_days(day, 3)
        later_label = "%04d-%02d-%02d" % later
        reports_before = self.report_files()
        jump = self.jump_to(local_epoch(later, 18))
        print("jump %+.1f h to %s 18:00 (out of the window, past the report's time)" % (jump / 3600, later_label),
              flush=True)
        self.wait_checks_at(local_epoch(later, 18), "after the jump out of the window")
        self.checks_over("18:00, after three days skipped", self.args.window)
        new, report_seen = self.wait_report(reports_before, later_label, "18")

        files_before = {name: self.stat_bytes(name) for name in self.names}
        last_before = {name: max(r[0] for r in self.records(files_before[name])) for name in self.names}
        jump = self.jump_to(local_epoch(later, 12, 30))
        print("jump %+.1f h to %s 12:30 (back into the window)" % (jump / 3600, later_label), flush=True)
        self.wait_maintenance("after the jump back into the window")
        self.checks_over("12:30, in the window again", self.args.window, expect_checks=False)
        self.statistics_after_backward(files_before, last_before, local_epoch(later, 12, 30))

        jump = self.jump_to(local_epoch(later, 10))
        print("jump %+.1f h to %s 10:00 (back out of the window)" % (jump / 3600, later_label), flush=True)
        self.wait_checks_at(local_epoch(later, 10), "after the jump back out of the window")
        rest = max(report_seen + REPORT_CHECK + 5 - self.jumped, self.args.window)
        self.checks_over("10:00, while the report is looked for", rest)
        after = [n for n in self.report_files() if n not in reports_before]
        expect(after == new, "the report ran again after the clock went back on the same day: %s" % after)

        if not first:
            # Back over midnight to a day whose report was skipped: it runs once, for that day.
            earlier = add_days(later, -1)
            earlier_label = "%04d-%02d-%02d" % earlier
            reports_before = self.report_files()
            jump = self.jump_to(local_epoch(earlier, 19))
            print("jump %+.1f h to %s 19:00 (back over midnight, past the report's time)" % (
                jump / 3600, earlier_label), flush=True)
            self.wait_checks_at(local_epoch(earlier, 19), "after the jump back over midnight")
            new, report_seen = self.wait_report(reports_before, earlier_label, "19")
            rest = max(report_seen + REPORT_CHECK + 5 - self.jumped, self.args.window)
            self.checks_over("19:00, while the report is looked for", rest)
            after = [n for n in self.report_files() if n not in reports_before]
            expect(after == new, "the report ran more than once after the clock went back a day: %s" % after)
        return add_days(later, 1)

    def wait_report(self, before, date, hour):
        """Waits for one new report file and checks it was made on `date` at `hour` (the new
        local time); returns its name in a list and the monotonic moment it was seen."""
        new = wait_for(lambda: [n for n in self.report_files() if n not in before], REPORT_CHECK + 30,
                       "the report of " + date)
        seen = time.monotonic()
        expect(len(new) == 1, "more than one report after the jump: %s" % new)
        stamp = re.match(r"clock (\d{4}-\d\d-\d\d) (\d\d)-(\d\d)-(\d\d)\.zip$", new[0])
        expect(stamp is not None and stamp.group(1) == date and stamp.group(2) == hour,
               "the report was not made for the new time: %s" % new[0])
        print("  report: %s" % new[0], flush=True)
        return new, seen

    def statistics_after_backward(self, files_before, last_before, epoch):
        """The files only grew, and the records of the earlier time follow the later ones in
        the order they were written, each at its own (earlier) time."""
        base = local_unix(epoch)
        for name in self.names:
            now = self.stat_bytes(name)
            old = files_before[name]
            expect(now[:len(old)] == old, "%s: the statistics file changed before its end after the clock went back" %
                   name)
            added = [r[0] for r in self.records(now[len(old):])]
            # A record may have been written on the old time before the program read the new
            # offset (within 50 ms of the jump); it comes before every record of the new time.
            on_old = 0
            while on_old < len(added) and added[on_old] >= last_before[name] - 5:
                on_old += 1
            times = added[on_old:]
            expect(times, "%s: no statistics record on the new time after the clock went back: %s" % (name, added))
            expect(times == sorted(times), "%s: the records after the jump are out of order: %s" % (name, times))
            expect(all(base - 5 <= t <= base + 120 for t in times),
                   "%s: records after the jump are not on the new local time %d: %s" % (name, base, times))
            expect(max(times) < last_before[name], "%s: the records after the jump are not earlier than the last "
                   "one before it" % name)
        print("  statistics: append-only; %d records on the earlier time follow the later ones" % sum(
            len(self.records(self.stat_bytes(n)[len(files_before[n]):])) for n in self.names), flush=True)

    # ---- the run

    def main(self):
        for name in self.names:
            self.run("add", "tcp", "127.0.0.1", "Port=%d" % self.listener.port, "--name", name,
                     "--interval", str(INTERVAL))
        subprocess.run([self.args.checker, self.data, "--schedule", "12:00", "13:00", "18:00", self.reports],
                       check=True, capture_output=True, timeout=60)
        state = self.check_files()
        expect(not state["errors"], "the seeded folder does not load: %s" % state["errors"])
        self.uins = {m["name"]: uin for uin, m in state["monitors"].items()}
        expect(sorted(self.uins) == self.names, "the monitors did not read back: %s" % state["monitors"])

        self.probe()
        day = time.localtime()[:3]
        self.jump_to(local_epoch(day, 6))
        self.program = subprocess.Popen([self.args.program, "--headless"], env=self.shifted_env(self.args.program),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.output = Output(self.program.stdout, os.path.join(self.home, "output.txt"))
        wait_for(self.control_ready, 60, "the control socket")
        started = time.monotonic()
        print("started at %04d-%02d-%02d 06:00 (%s), %d monitors every %d s" % (day + (ZONE, MONITORS, INTERVAL)),
              flush=True)

        for number in range(self.args.cycles):
            day = self.cycle(day, number == 0)
            expect(self.program.poll() is None, "the program ended: %s" % self.program.returncode)

        # Every check line is one result record; nothing torn.
        self.program.send_signal(signal.SIGTERM)
        expect(self.program.wait(60) == 0, "the program ended with status %d" % self.program.returncode)
        self.output.close()
        state = self.check_files()
        expect(not state["errors"], "files do not load: %s" % state["errors"])
        expect(not state["stats"]["partial"] and not state["stats"]["bad"],
               "statistics files with partial %s or bad %s records" % (state["stats"]["partial"],
                                                                        state["stats"]["bad"]))
        gaps = []
        for name in self.names:
            results = sum(1 for r in self.records(self.stat_bytes(name)) if r[2] in OK_KINDS)
            checks = self.output.count(name, 0.0)
            expect(results == checks, "%s: %d check lines but %d result records" % (name, checks, results))
            moments = [line[0] for line in self.output.checks() if line[2] == name]
            gaps += [b - a for a, b in zip(moments, moments[1:])]
        # No two checks of a monitor closer than half an interval, across every jump (a burst
        # puts them milliseconds apart; a check line printed late under load, a little less
        # than an interval).
        expect(min(gaps) >= INTERVAL * 0.5, "two checks of a monitor %.2f s apart" % min(gaps))
        print("the closest two checks of a monitor: %.2f s apart" % min(gaps), flush=True)
        expect(len(self.report_files()) == 2 * self.args.cycles - 1, "reports: %s" % self.report_files())
        print("%d cycles in %.0f s: %d checks, %d reports (%s)" % (
            self.args.cycles, time.monotonic() - started, len(self.output.checks()), len(self.report_files()),
            ", ".join(self.report_files())), flush=True)
        return 0

    def close(self):
        if self.program is not None and self.program.poll() is None:
            self.program.kill()
            self.program.wait()
        if self.output is not None:
            self.output.close()
        self.listener.close()
        if self.args.keep:
            print("kept " + self.home)
        else:
            shutil.rmtree(self.home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--checker", required=True)
    parser.add_argument("--shift", required=True, help="the clock shift library (libWardlarkClockShift.so)")
    parser.add_argument("--probe", required=True, help="WardlarkClockProbe")
    parser.add_argument("--cycles", type=int, default=1)
    parser.add_argument("--window", type=float, default=6.0, help="seconds of each counting window")
    parser.add_argument("--keep", action="store_true", help="leave the temporary folder")
    args = parser.parse_args()
    os.environ["TZ"] = ZONE
    time.tzset()
    test = ClockJumpTest(args)
    try:
        status = test.main()
    except (Failure, AssertionError) as error:
        print("FAILED: %s" % error, flush=True)
        if test.output is not None:
            with open(os.path.join(test.home, "output.txt"), errors="replace") as f:
                print("output (end):\n" + f.read()[-3000:])
        status = 1
    finally:
        test.close()
    sys.exit(status)


if __name__ == "__main__":
    main()
