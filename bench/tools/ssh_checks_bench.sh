#!/bin/bash
# The SSH, SFTP and Telnet checks against real servers, and an SFTP download of 1 MB beside
# OpenSSH's own sftp client fetching the same file.
#
# How to run (as root, after building the benchmarks and running the SSH tests once, which make
# the test account "wardlarktest" and keep its password in /root/.wardlark-test-account):
#
#   bench/tools/ssh_checks_bench.sh [BUILD-FOLDER] [COUNT]
#
# The terminal checks wait about four seconds for each silent period (the prompt rule), so a
# sequential run of COUNT takes a while; the CPU per check of such long checks also carries the
# bench program's own main loop (about 9 ms per second of wall time, as a console check of
# "sleep 4" shows), which the 50-concurrent run spreads over many checks.
#
# 1. sshd (own configuration and host key, loopback, a free port, password login, internal
#    sftp) and telnetd (behind a small Python listener, as inetd would run it) start.
# 2. WardlarkCheckBench runs COUNT checks of each kind sequentially and 50 checks at 50
#    concurrent:
#    sftp (login only, and the 1 MB download), ssh (login and shell) and telnet.
# 3. OpenSSH's sftp fetches the 1 MB file COUNT times (the password through SSH_ASKPASS); its
#    CPU (sftp and its ssh, user and system) per fetch is printed beside the check's.
# Nothing is left behind: the servers are stopped and the temporary folder removed.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build}
COUNT=${2:-20}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
BENCH=$BUILD/bench/WardlarkCheckBench
[ -x "$BENCH" ] || { echo "missing $BENCH: build with -DWARDLARK_BENCHMARKS=ON" >&2; exit 1; }
PASSWORD_FILE=/root/.wardlark-test-account
[ -r "$PASSWORD_FILE" ] || { echo "run the SSH tests once first (they make the test account)" >&2; exit 1; }
USER_NAME=wardlarktest
PASSWORD=$(cat "$PASSWORD_FILE")

WORK=$(mktemp -d /tmp/wardlark-ssh-bench-XXXXXX)
chmod 755 "$WORK"
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

mkdir -p /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$WORK/host_key"
PORT=$(free_port)
cat > "$WORK/sshd_config" <<CONFIG
Port $PORT
ListenAddress 127.0.0.1
HostKey $WORK/host_key
PidFile none
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
AuthorizedKeysFile none
PermitRootLogin no
AllowUsers $USER_NAME
StrictModes no
UseDNS no
PrintMotd no
MaxStartups 200
MaxSessions 200
LogLevel ERROR
Subsystem sftp internal-sftp
CONFIG
/usr/sbin/sshd -D -e -f "$WORK/sshd_config" 2>"$WORK/sshd.log" &
PIDS+=($!)
head -c 1048576 /dev/urandom > "$WORK/1mb.bin"
chmod 644 "$WORK/1mb.bin"
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null && break; sleep 0.1; done

run() {
    echo "== $*"
    "$BENCH" "$@" --user "$USER_NAME" --pass "$PASSWORD" --expiry 1000 --timeout 30000 | grep -v "^pool after" || true
}
for concurrency in 1 50; do
    count=$COUNT
    [ "$concurrency" = 1 ] || count=50
    run sftp "sftp://127.0.0.1:$PORT" "$count" "$concurrency"
    run sftp "sftp://127.0.0.1:$PORT$WORK/1mb.bin" "$count" "$concurrency"
    run ssh "ssh://127.0.0.1:$PORT" "$count" "$concurrency"
done

TPORT=$(free_port)
# A small inetd: every connection becomes the standard input and output of a fresh telnetd.
python3 - "$TPORT" <<'PY' &
import signal, socket, subprocess, sys
signal.signal(signal.SIGCHLD, signal.SIG_IGN)
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", int(sys.argv[1])))
listener.listen(128)
while True:
    connection, _ = listener.accept()
    subprocess.Popen(["/usr/sbin/telnetd", "-h"], stdin=connection, stdout=connection, stderr=connection)
    connection.close()
PY
PIDS+=($!)
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$TPORT) 2>/dev/null && break; sleep 0.1; done
run telnet "telnet://127.0.0.1:$TPORT" "$COUNT" 1
run telnet "telnet://127.0.0.1:$TPORT" 50 50

# OpenSSH's sftp fetching the same megabyte, the password given through SSH_ASKPASS.
printf '#!/bin/sh\necho "%s"\n' "$PASSWORD" > "$WORK/askpass"
chmod 700 "$WORK/askpass"
echo "== OpenSSH sftp, $COUNT fetches of 1 MB"
python3 - "$COUNT" "$PORT" "$USER_NAME" "$WORK" <<'PY'
import os, resource, subprocess, sys, time
count, port, user, work = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
env = dict(os.environ, SSH_ASKPASS=work + "/askpass", SSH_ASKPASS_REQUIRE="force", DISPLAY=":0")
before = resource.getrusage(resource.RUSAGE_CHILDREN)
start = time.monotonic()
for i in range(count):
    subprocess.run(["sftp", "-q", "-P", port, "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                    "-o", "PubkeyAuthentication=no", "-o", "LogLevel=ERROR",
                    f"{user}@127.0.0.1:{work}/1mb.bin", work + "/fetched.bin"],
                   env=env, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
wall = time.monotonic() - start
after = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
print(f"wall time        {wall:.3f} s")
print(f"CPU              {cpu:.3f} s, {cpu * 1000 / count:.3f} ms per fetch (sftp, ssh and the askpass script)")
PY
