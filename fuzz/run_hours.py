#!/usr/bin/env python3
"""Runs the libFuzzer targets for a budget of CPU time each and keeps their corpora small.

    fuzz/run_hours.py [--minutes 30] [--jobs 2] [--build build-fuzz] [TARGET ...]

TARGET is a name as in fuzz/seeds/ (HTTPResponse) or the program's name (unitHTTPResponseFuzz);
none means every target, those with the least CPU time on the present code first. Each target:

1. is built in the fuzz build folder (configured with clang when the folder has no cache yet);
2. runs at the lowest priority on its corpus fuzz/corpus/<Name>/ and its seeds fuzz/seeds/<Name>/
   until the fuzzer process has used the budget of CPU time (user + system, children included,
   read from /proc/<pid>/stat: the machine may be shared, so wall time says little). Several
   targets run at a time (--jobs);
3. has its corpus merged into a fresh folder that replaces the old one, without the inputs the
   seeds already cover, so the repository keeps a minimised corpus.

Crashes, leaks, timeouts and out-of-memory inputs go to <build>/fuzz-crashes/<Name>/ for triage
(minimise one with `<program> -minimize_crash=1 -runs=100000 <input>`); a target stops at its
first. Progress is kept in <build>/fuzz-hours/state.json against a hash of the target's program,
so a stopped run goes on where it was, and a target that has had its budget on the same program
is skipped unless --again is given. The libFuzzer output of each target is in
<build>/fuzz-hours/<Name>.log. Ctrl-C (SIGINT or SIGTERM to this script) or --stop-after stops
the running targets early: their corpus is merged (and committed with --commit) and their CPU
time kept, and no other target starts. Exits 1 when any target found a crash, 2 when a target
has not had its budget yet.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
FUZZ = REPO / "fuzz"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
INTERRUPT_EXIT = 72  # libFuzzer's exit code after SIGINT

# The fuzz build as the README documents it.
CONFIGURE = ["-DWARDLARK_FUZZ=ON", "-DCMAKE_CXX_COMPILER=clang++", "-DCMAKE_C_COMPILER=clang",
             "-DWARDLARK_TESTS=OFF", "-DWARDLARK_BENCHMARKS=OFF", "-DWARDLARK_DESKTOP=OFF"]

STATUS_LINE = re.compile(r"^#(\d+)\s+\S+\s+cov: (\d+) ft: (\d+) corp: (\d+)/(\S+)")
ARTIFACT_LINE = re.compile(r"Test unit written to (\S+)")

print_lock = threading.Lock()
state_lock = threading.Lock()
git_lock = threading.Lock()
# Set by SIGINT, SIGTERM or --stop-after: running targets stop, keep their corpus, start no others.
stopping = threading.Event()


def say(text):
    with print_lock:
        print(text, flush=True)


def all_targets():
    return sorted(p.name[len("unit"):-len("Fuzz.cpp")] for p in FUZZ.glob("unit*Fuzz.cpp"))


def target_name(argument):
    name = argument
    if name.startswith("unit"):
        name = name[len("unit"):]
    if name.endswith("Fuzz"):
        name = name[:-len("Fuzz")]
    if not (FUZZ / f"unit{name}Fuzz.cpp").is_file():
        raise SystemExit(f"no fuzz target {argument!r}; known: {' '.join(all_targets())}")
    return name


def program_path(build, name):
    return build / "fuzz" / f"unit{name}Fuzz"


def build_targets(build, names):
    if not (build / "CMakeCache.txt").is_file():
        subprocess.run(["cmake", "-S", str(REPO), "-B", str(build)] + CONFIGURE, check=True)
    subprocess.run(["nice", "-n", "19", "cmake", "--build", str(build), "-j", "2", "--target"] +
                   [f"unit{n}Fuzz" for n in names], check=True)


def program_hash(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def cpu_seconds(pid):
    """User + system time of a live process and of its waited-for children, in seconds."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return None
    # After the command name: state is field 3, utime..cstime are fields 14..17.
    return sum(int(v) for v in fields[11:15]) / CLOCK_TICKS


def folder_size(folder):
    files = [p for p in folder.iterdir() if p.is_file()] if folder.is_dir() else []
    return len(files), sum(p.stat().st_size for p in files)


class State:
    """Per target: the program hash the figures belong to, CPU seconds, runs, coverage, crashes."""

    def __init__(self, path):
        self.path = path
        self.data = json.loads(path.read_text()) if path.is_file() else {}

    def get(self, name, digest):
        entry = self.data.get(name)
        if entry is None or entry.get("program") != digest:
            entry = {"program": digest, "cpu": 0.0, "runs": 0, "cov": None, "ft": None, "crashes": []}
        return dict(entry)

    def put(self, name, entry):
        with state_lock:
            self.data[name] = entry
            self.path.parent.mkdir(parents=True, exist_ok=True)
            temporary = self.path.with_suffix(".tmp")
            temporary.write_text(json.dumps(self.data, indent=1, sort_keys=True))
            os.replace(temporary, self.path)


def lower_priority():
    os.nice(19)


def fuzz_environment():
    env = dict(os.environ)
    # fontconfig's caches (reached through cairo) are never freed and are not ours.
    suppressions = REPO / "tests" / "lsan.supp"
    env.setdefault("LSAN_OPTIONS", f"suppressions={suppressions}")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
    return env


def run_fuzzer(args, name, entry, state):
    """Fuzzes until the entry's CPU seconds reach the budget or the target fails; updates entry."""
    program = program_path(args.build, name)
    corpus = FUZZ / "corpus" / name
    seeds = FUZZ / "seeds" / name
    crashes = args.crashes / name
    corpus.mkdir(parents=True, exist_ok=True)
    crashes.mkdir(parents=True, exist_ok=True)
    log_path = args.build / "fuzz-hours" / f"{name}.log"
    budget = args.minutes * 60.0
    done_before = entry["cpu"]
    command = [str(program), f"-artifact_prefix={crashes}/", f"-timeout={args.timeout}",
               "-rss_limit_mb=2048", "-print_final_stats=1", str(corpus)]
    if seeds.is_dir():
        command.append(str(seeds))
    with open(log_path, "a") as log:
        log.write(f"\n==== {time.strftime('%Y-%m-%d %H:%M:%S')} {' '.join(command)}\n")
        log.flush()
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, cwd=args.build,
                                   env=fuzz_environment(), preexec_fn=lower_priority)
        used = 0.0
        last_saved = time.monotonic()
        last_progress = time.monotonic()
        interrupted = False
        while process.poll() is None:
            time.sleep(1.0)
            now_used = cpu_seconds(process.pid)
            if now_used is not None:
                used = now_used
            if (done_before + used >= budget or stopping.is_set()) and not interrupted:
                process.send_signal(signal.SIGINT)
                interrupted = True
            if time.monotonic() - last_saved > 60:
                entry["cpu"] = done_before + used
                state.put(name, entry)
                last_saved = time.monotonic()
            if args.progress and time.monotonic() - last_progress > args.progress * 60:
                say(f"  {name}: {(done_before + used) / 60:.1f} of {args.minutes} CPU minutes")
                last_progress = time.monotonic()
        exit_code = process.wait()
    # The last reading before the process was reaped is the CPU time it used.
    entry["cpu"] = done_before + used
    runs, cov, ft, artifacts = parse_log(log_path)
    entry["runs"] += runs
    if cov is not None:
        entry["cov"], entry["ft"] = cov, ft
    entry["crashes"] = sorted(set(entry["crashes"]) | set(artifacts))
    failed = bool(artifacts) or exit_code not in (0, INTERRUPT_EXIT)
    if failed and not artifacts:
        entry["crashes"].append(f"exit code {exit_code}, see {log_path}")
    state.put(name, entry)
    return not failed


def parse_log(log_path):
    """Runs, coverage and artifacts of the last session in a target's log."""
    text = log_path.read_text(errors="replace")
    session = text[text.rfind("\n==== "):]
    runs = 0
    cov = ft = None
    artifacts = []
    for line in session.splitlines():
        match = STATUS_LINE.match(line)
        if match:
            runs = int(match.group(1))
            cov, ft = int(match.group(2)), int(match.group(3))
        executed = re.match(r"stat::number_of_executed_units: (\d+)", line)
        if executed:
            runs = int(executed.group(1))
        artifact = ARTIFACT_LINE.search(line)
        if artifact:
            artifacts.append(artifact.group(1))
    return runs, cov, ft, artifacts


def merge_corpus(args, name):
    """Replaces the corpus with the inputs that add coverage beyond the seeds, smallest first."""
    program = program_path(args.build, name)
    corpus = FUZZ / "corpus" / name
    seeds = FUZZ / "seeds" / name
    seed_names = {p.name for p in seeds.iterdir()} if seeds.is_dir() else set()
    with tempfile.TemporaryDirectory(prefix=f"wardlark-merge-{name}-") as work:
        fresh = Path(work) / "corpus"
        fresh.mkdir()
        # The seeds go first so that only what they miss is added; they are removed afterwards.
        for seed in seed_names:
            shutil.copyfile(seeds / seed, fresh / seed)
        command = [str(program), "-merge=1", f"-timeout={args.timeout}", "-rss_limit_mb=2048",
                   f"-artifact_prefix={args.crashes / name}/", str(fresh), str(corpus)]
        with open(args.build / "fuzz-hours" / f"{name}.log", "a") as log:
            log.write(f"\n---- merge {' '.join(command)}\n")
            log.flush()
            result = subprocess.run(command, stdout=log, stderr=subprocess.STDOUT, cwd=work,
                                    env=fuzz_environment(), preexec_fn=lower_priority)
        if result.returncode != 0:
            say(f"  {name}: merge failed ({result.returncode}); the corpus is left as it was")
            return
        for seed in seed_names:
            (fresh / seed).unlink(missing_ok=True)
        old = corpus.with_name(corpus.name + ".old")
        shutil.rmtree(old, ignore_errors=True)
        corpus.rename(old)
        shutil.copytree(fresh, corpus)
        shutil.rmtree(old)


def commit_corpus(name, entry):
    corpus = FUZZ / "corpus" / name
    files, size = folder_size(corpus)
    message = (f"The {name} fuzz corpus after {entry['cpu'] / 60:.0f} CPU minutes: "
               f"{files} inputs, {size} bytes, minimised")
    with git_lock:
        subprocess.run(["git", "-C", str(REPO), "add", "-A", "--", str(corpus)], check=True)
        staged = subprocess.run(["git", "-C", str(REPO), "diff", "--cached", "--quiet", "--", str(corpus)])
        if staged.returncode != 0:
            subprocess.run(["git", "-C", str(REPO), "commit", "-q", "-m", message, "--", str(corpus)],
                           check=True)


def summary_line(name, entry):
    files, size = folder_size(FUZZ / "corpus" / name)
    cov = "-" if entry["cov"] is None else str(entry["cov"])
    return (f"{name:20} {entry['cpu'] / 60:7.1f} {entry['runs']:12d} {files:6d} {size:10d} {cov:>6} "
            f"{len(entry['crashes']):7d}")


HEADER = f"{'target':20} {'CPU min':>7} {'runs':>12} {'files':>6} {'bytes':>10} {'cov':>6} {'crashes':>7}"


def work_on(args, name, state, results):
    if stopping.is_set():
        return
    digest = program_hash(program_path(args.build, name))
    entry = state.get(name, digest)
    if args.again:
        entry = {"program": digest, "cpu": 0.0, "runs": 0, "cov": None, "ft": None, "crashes": []}
    if entry["cpu"] >= args.minutes * 60 and not entry["crashes"]:
        say(f"{name}: already had {entry['cpu'] / 60:.1f} CPU minutes on this program; skipped")
        results[name] = True
        return
    entry["crashes"] = []
    say(f"{name}: fuzzing from {entry['cpu'] / 60:.1f} to {args.minutes} CPU minutes")
    ok = run_fuzzer(args, name, entry, state)
    if entry["cpu"] < args.minutes * 60 and ok:
        say(f"{name}: stopped at {entry['cpu'] / 60:.1f} CPU minutes; a later run goes on from there")
    merge_corpus(args, name)
    if args.commit:
        commit_corpus(name, entry)
    results[name] = ok
    say(summary_line(name, entry))
    for crash in entry["crashes"]:
        say(f"  crash: {crash}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("targets", nargs="*", help="target names (default: all)")
    parser.add_argument("--minutes", type=float, default=30.0, help="CPU minutes per target (30)")
    parser.add_argument("--jobs", type=int, default=2, help="targets fuzzed at a time (2)")
    parser.add_argument("--build", type=Path, default=REPO / "build-fuzz", help="fuzz build folder")
    parser.add_argument("--crashes", type=Path, help="where failing inputs go (<build>/fuzz-crashes)")
    parser.add_argument("--timeout", type=int, default=60, help="seconds one input may take (60)")
    parser.add_argument("--again", action="store_true", help="run the full budget even if already done")
    parser.add_argument("--commit", action="store_true", help="git commit each target's corpus when done")
    parser.add_argument("--progress", type=float, default=5.0, help="minutes between progress lines (5)")
    parser.add_argument("--report", action="store_true", help="only print the figures kept so far")
    parser.add_argument("--stop-after", type=float, metavar="MINUTES",
                        help="wall-clock minutes after which running targets stop and keep their corpus")
    args = parser.parse_args()
    args.build = args.build.resolve()
    args.crashes = (args.crashes or args.build / "fuzz-crashes").resolve()
    (args.build / "fuzz-hours").mkdir(parents=True, exist_ok=True)
    state = State(args.build / "fuzz-hours" / "state.json")

    names = [target_name(t) for t in args.targets] or all_targets()
    if args.report:
        say(HEADER)
        for name in names:
            path = program_path(args.build, name)
            if path.is_file():
                say(summary_line(name, state.get(name, program_hash(path))))
        return 0
    build_targets(args.build, names)
    if not args.targets:
        # The least fuzzed first, so a run that is stopped early spreads the time.
        names.sort(key=lambda n: state.get(n, program_hash(program_path(args.build, n)))["cpu"])

    results = {}
    queue = list(names)
    queue_lock = threading.Lock()

    def worker():
        while True:
            with queue_lock:
                if not queue:
                    return
                name = queue.pop(0)
            work_on(args, name, state, results)

    signal.signal(signal.SIGINT, lambda *_: stopping.set())
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    deadline = None if args.stop_after is None else time.monotonic() + args.stop_after * 60
    threads = [threading.Thread(target=worker) for _ in range(max(1, args.jobs))]
    for thread in threads:
        thread.start()
    while any(thread.is_alive() for thread in threads):
        if deadline is not None and time.monotonic() >= deadline and not stopping.is_set():
            say("wall-clock limit reached: stopping the running targets")
            stopping.set()
        time.sleep(1.0)

    say("")
    say(HEADER)
    for name in names:
        say(summary_line(name, state.get(name, program_hash(program_path(args.build, name)))))
    if any(not ok for ok in results.values()):
        return 1
    budget = args.minutes * 60
    done = all(state.get(n, program_hash(program_path(args.build, n)))["cpu"] >= budget for n in names)
    return 0 if done else 2


if __name__ == "__main__":
    sys.exit(main())
