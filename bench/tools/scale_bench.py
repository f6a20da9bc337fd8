#!/usr/bin/env python3
"""The headless program under a large monitor list, measured from outside.

Starts a local nginx on a loopback port, writes COUNT monitors (TCP, HTTP and ping of that
nginx and 127.0.0.1, in turn) with WardlarkMakeMonitors into a fresh data folder, runs
`Wardlark --headless` on it and reads /proc of the program while it works:

  - per round (every monitor checked once more): the burst's length and CPU time (user+sys),
    the CPU between rounds (% of one core), VmRSS and VmHWM, threads, open descriptors, and
    the bytes the program wrote to storage (/proc/PID/io write_bytes);
  - in total: the same over the whole run, and bytes written per minute.

    scale_bench.py [--monitors 10000] [--interval 60] [--rounds 3 | --minutes M]
                   [--program build/Wardlark] [--make-monitors build/bench/WardlarkMakeMonitors]
    scale_bench.py --soak 60 ...      # one sample a minute for 60 minutes: RSS at 10 min vs end,
                                      # growth of descriptors and threads

The program is stopped with SIGTERM when the work is done (SIGKILL when it does not end within
two minutes), nginx with it, and the temporary folder is removed (--keep leaves it).
"""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
CHECK_LINE = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  ")
SAMPLE_SECONDS = 0.25


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, seconds, step=0.05):
    """Polls `condition` until it holds or `seconds` passed; returns its last value."""
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class Nginx:
    """nginx in the foreground with its whole configuration in `folder`, serving index.html."""

    def __init__(self, folder):
        self.folder = folder
        self.port = 0
        self.process = None

    def start(self):
        docs = os.path.join(self.folder, "docs")
        os.makedirs(os.path.join(self.folder, "temp"), exist_ok=True)
        os.makedirs(docs, exist_ok=True)
        with open(os.path.join(docs, "index.html"), "w") as page:
            page.write("<html><body>" + "<p>Wardlark scale benchmark page.</p>\n" * 50 + "</body></html>\n")
        for _ in range(5):
            self.port = free_port()
            temp = os.path.join(self.folder, "temp")
            conf = os.path.join(self.folder, "nginx.conf")
            with open(conf, "w") as f:
                f.write(
                    "daemon off;\nmaster_process off;\nworker_processes 1;\nworker_rlimit_nofile 65536;\n"
                    "pid %(f)s/nginx.pid;\nerror_log %(f)s/error.log warn;\n"
                    "events { worker_connections 16384; }\n"
                    "http {\n  access_log off;\n  client_body_temp_path %(t)s/body;\n"
                    "  proxy_temp_path %(t)s/proxy;\n  fastcgi_temp_path %(t)s/fastcgi;\n"
                    "  uwsgi_temp_path %(t)s/uwsgi;\n  scgi_temp_path %(t)s/scgi;\n"
                    "  types { text/html html; }\n"
                    "  server { listen 127.0.0.1:%(p)d backlog=4096; root %(d)s; }\n}\n"
                    % {"f": self.folder, "t": temp, "p": self.port, "d": docs}
                )
            log = open(os.path.join(self.folder, "output.log"), "wb")
            self.process = subprocess.Popen(
                ["nginx", "-p", self.folder, "-c", conf, "-e", os.path.join(self.folder, "error.log")],
                stdout=log, stderr=log)
            if wait_for(lambda: accepts(self.port) or self.process.poll() is not None, 10) and accepts(self.port):
                return
            self.stop()
        raise RuntimeError("nginx did not start: " + open(os.path.join(self.folder, "error.log")).read())

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


class Sample:
    """One reading of /proc/PID."""

    __slots__ = ("time", "cpu", "rss", "hwm", "threads", "fds", "write_bytes", "wchar", "checks")

    def __init__(self, pid, checks):
        self.time = time.monotonic()
        self.checks = checks
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # utime and stime are the 14th and 15th fields; the text after ")" starts at the 3rd.
        self.cpu = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
        status = {}
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                status[key] = value.split()
        self.rss = int(status["VmRSS"][0]) * 1024
        self.hwm = int(status["VmHWM"][0]) * 1024
        self.threads = int(status["Threads"][0])
        self.fds = len(os.listdir("/proc/%d/fd" % pid))
        io = {}
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                io[key] = int(value)
        self.write_bytes = io["write_bytes"]
        self.wchar = io["wchar"]


class Program:
    """The headless program with its standard output read on a thread of its own (one line per
    finished check, counted)."""

    def __init__(self, binary, home, log_path):
        env = {"HOME": home, "XDG_DATA_HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
               "PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}
        self.stderr = open(log_path, "wb")
        self.process = subprocess.Popen([binary, "--headless"], env=env, stdout=subprocess.PIPE,
                                        stderr=self.stderr)
        self.pid = self.process.pid
        self.lock = threading.Lock()
        self.checks = 0
        self.failed = 0
        self.failure_example = ""
        self.monitoring_line = ""
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            if CHECK_LINE.match(line):
                parts = line.decode("utf-8", "replace").rstrip("\n").split("  ")
                with self.lock:
                    self.checks += 1
                    if len(parts) >= 3 and parts[2] != "OK":
                        self.failed += 1
                        if not self.failure_example:
                            self.failure_example = line.decode("utf-8", "replace").strip()
            elif line.startswith(b"Monitoring "):
                with self.lock:
                    self.monitoring_line = line.decode("utf-8", "replace").strip()

    def counts(self):
        with self.lock:
            return self.checks, self.failed

    def sample(self):
        return Sample(self.pid, self.counts()[0])

    def stop(self):
        """SIGTERM, then SIGKILL after two minutes; returns the seconds the stop took."""
        start = time.monotonic()
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(120)
            except subprocess.TimeoutExpired:
                print("the program did not end within 120 s of SIGTERM: killed", file=sys.stderr)
                self.process.kill()
                self.process.wait()
        self.reader.join(10)
        self.stderr.close()
        return time.monotonic() - start


def mib(value):
    return "%.1f MiB" % (value / 1048576.0)


def kib(value):
    return "%.0f KiB" % (value / 1024.0)


def print_span(label, first, last, checks=None):
    seconds = max(last.time - first.time, 1e-9)
    cpu = last.cpu - first.cpu
    written = last.write_bytes - first.write_bytes
    text = "%-14s %7.1f s  cpu %7.2f s (%5.1f%% of a core)  written %10s (%s/min)" % (
        label, seconds, cpu, 100.0 * cpu / seconds, kib(written), kib(written * 60.0 / seconds))
    if checks is not None:
        text += "  checks %d" % checks
    print(text)


def print_state(label, sample):
    print("%-14s rss %s  peak %s  threads %d  descriptors %d" % (
        label, mib(sample.rss), mib(sample.hwm), sample.threads, sample.fds))


def run_rounds(program, count, interval, rounds, minutes, started):
    """Samples until `rounds` rounds (or `minutes`) are done; prints the figures.

    Round k is the time in which the checks numbered (k-1)*COUNT+1 to k*COUNT finished: its
    burst runs from the sample before its first check to the sample that saw its last, and the
    time up to the next round's first check counts as between rounds (none when the rounds
    overlap, as they do once the checks of a list drift apart or cannot keep up)."""
    samples = []
    limit = time.monotonic() + (minutes * 60 if minutes else (rounds + 1) * interval + 300)
    next_report = time.monotonic() + 60
    burst_start = {}
    burst_end = {}
    last_progress = time.monotonic()
    last_checks = 0
    while program.process.poll() is None:
        sample = program.sample()
        samples.append(sample)
        done_rounds = sample.checks // count
        current = done_rounds + 1
        if sample.checks > done_rounds * count and current not in burst_start:
            burst_start[current] = max(0, len(samples) - 2)
        for finished in range(1, done_rounds + 1):
            if finished not in burst_end:
                burst_end[finished] = len(samples) - 1
                burst_start.setdefault(finished, len(samples) - 1)
        if sample.checks != last_checks:
            last_checks, last_progress = sample.checks, sample.time
        if minutes and sample.time >= next_report:
            print("%5.1f min: %d checks, rss %s, threads %d, descriptors %d" % (
                (sample.time - started) / 60.0, sample.checks, mib(sample.rss), sample.threads, sample.fds))
            sys.stdout.flush()
            next_report += 60
        if not minutes and done_rounds >= rounds:
            break
        if sample.time >= limit:
            if not minutes:
                print("stopped waiting: %d of %d rounds done after %.0f s (%d checks, the last %.0f s ago)" % (
                    done_rounds, rounds, sample.time - started, sample.checks, sample.time - last_progress))
            break
        time.sleep(SAMPLE_SECONDS)
    if not samples:
        print("the program ended before the first sample")
        return
    print()
    print("Per round (a burst runs from the first to the last check of the round):")
    rounds_seen = sorted(burst_start)
    for number in rounds_seen:
        first = samples[burst_start[number]]
        if number in burst_end:
            last = samples[burst_end[number]]
            print_span("round %d burst" % number, first, last, last.checks - first.checks)
            print_state("", last)
            following = burst_start.get(number + 1)
            if following is not None and following > burst_end[number]:
                idle = samples[burst_end[number]:following + 1]
                print_span("  between", idle[0], idle[-1])
                print_state("  steady", idle[-1])
        else:
            last = samples[-1]
            print_span("round %d (open)" % number, first, last, last.checks - first.checks)
            print_state("", last)
    print()
    first, last = samples[0], samples[-1]
    print("Total:")
    print_span("whole run", first, last, last.checks)
    print_state("at the end", last)
    print("%-14s threads %d  descriptors %d  rss %s" % (
        "maximum", max(s.threads for s in samples), max(s.fds for s in samples), mib(max(s.rss for s in samples))))


def run_soak(program, soak_minutes, started):
    """One sample a minute; RSS at 10 minutes against the end, descriptor and thread growth."""
    rows = [program.sample()]
    print("minute  checks  cpu%%  rss  peak  threads  descriptors  written")
    end = started + soak_minutes * 60
    while program.process.poll() is None and time.monotonic() < end:
        target = started + len(rows) * 60
        while time.monotonic() < target and program.process.poll() is None:
            time.sleep(min(1.0, max(0.0, target - time.monotonic())))
        if program.process.poll() is not None:
            break
        sample = program.sample()
        prev = rows[-1]
        rows.append(sample)
        seconds = max(sample.time - prev.time, 1e-9)
        print("%6d  %6d  %5.1f  %s  %s  %d  %d  %s" % (
            len(rows) - 1, sample.checks - prev.checks, 100.0 * (sample.cpu - prev.cpu) / seconds, mib(sample.rss),
            mib(sample.hwm), sample.threads, sample.fds, kib(sample.write_bytes - prev.write_bytes)))
        sys.stdout.flush()
    if len(rows) < 2:
        return
    at10 = rows[min(10, len(rows) - 1)]
    last = rows[-1]
    print()
    print("RSS at minute %d: %s; at the end (minute %d): %s (%+.1f MiB, %+.1f %%)" % (
        min(10, len(rows) - 1), mib(at10.rss), len(rows) - 1, mib(last.rss), (last.rss - at10.rss) / 1048576.0,
        100.0 * (last.rss - at10.rss) / max(at10.rss, 1)))
    print("descriptors: %d after a minute, %d at the end, %d at most" % (
        rows[1].fds, last.fds, max(r.fds for r in rows)))
    print("threads: %d after a minute, %d at the end, %d at most" % (
        rows[1].threads, last.threads, max(r.threads for r in rows)))
    print_span("whole soak", rows[0], last, last.checks)


def interrupted(*_):
    raise KeyboardInterrupt()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.join(os.path.dirname(os.path.dirname(here)), "build")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--monitors", type=int, default=10000)
    parser.add_argument("--interval", type=int, default=60, help="seconds between checks of a monitor")
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--rounds", type=int, default=3)
    group.add_argument("--minutes", type=float)
    group.add_argument("--soak", type=float, metavar="MINUTES", help="sample once a minute for MINUTES")
    parser.add_argument("--mix", default="tcp,http,ping", help="monitor types in turn (tcp, http, ping)")
    parser.add_argument("--program", default=os.path.join(build, "Wardlark"))
    parser.add_argument("--make-monitors", default=os.path.join(build, "bench", "WardlarkMakeMonitors"))
    parser.add_argument("--keep", action="store_true", help="leave the temporary folder")
    args = parser.parse_args()
    for path in (args.program, args.make_monitors):
        if not os.access(path, os.X_OK):
            parser.error("%s is not built" % path)
    if shutil.which("nginx") is None and not os.access("/usr/sbin/nginx", os.X_OK):
        parser.error("nginx is not installed (scripts/setup.sh installs it)")
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"

    home = tempfile.mkdtemp(prefix="wardlark-scale-")
    os.chmod(home, 0o700)
    nginx = Nginx(os.path.join(home, "nginx"))
    program = None
    # SIGTERM or Ctrl+C to the benchmark still stops what it started.
    signal.signal(signal.SIGTERM, interrupted)
    try:
        nginx.start()
        data = os.path.join(home, "corvex", "Wardlark")
        os.makedirs(data, mode=0o700)
        subprocess.run([args.make_monitors, data, str(args.monitors), "127.0.0.1", str(nginx.port),
                        str(args.interval), args.mix], check=True, stdout=subprocess.DEVNULL)
        print("%d monitors (%s in turn) every %d s; nginx on 127.0.0.1:%d; data folder %s" % (
            args.monitors, args.mix, args.interval, nginx.port, data))
        print("wardlarks.dat: %s" % kib(os.path.getsize(os.path.join(data, "wardlarks.dat"))))
        started = time.monotonic()
        program = Program(args.program, home, os.path.join(home, "stderr.txt"))
        if wait_for(lambda: program.monitoring_line or program.process.poll() is not None, 600):
            print("started in %.2f s: %s" % (time.monotonic() - started, program.monitoring_line))
        if wait_for(lambda: program.counts()[0] > 0 or program.process.poll() is not None, 600):
            print("first check after %.2f s" % (time.monotonic() - started))
        sys.stdout.flush()
        if program.process.poll() is None:
            if args.soak:
                run_soak(program, args.soak, started)
            else:
                run_rounds(program, args.monitors, args.interval, args.rounds, args.minutes, started)
        checks, failed = program.counts()
        print("checks %d, not OK %d%s" % (checks, failed, (" (e.g. %s)" % program.failure_example) if failed else ""))
        if program.process.poll() is not None:
            print("the program ended by itself with status %s" % program.process.returncode)
        print("stopped in %.2f s after SIGTERM" % program.stop())
        program = None
    except KeyboardInterrupt:
        print("interrupted", file=sys.stderr)
    finally:
        if program is not None:
            program.stop()
        nginx.stop()
        errors = os.path.join(home, "stderr.txt")
        if os.path.exists(errors) and os.path.getsize(errors):
            print("standard error of the program:\n" + open(errors, errors="replace").read()[-2000:])
        if args.keep:
            print("kept " + home)
        else:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
