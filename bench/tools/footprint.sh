#!/bin/sh
# What a headless run costs with COUNT custom TCP monitors on a loopback port, checked every
# INTERVAL seconds: the resident memory of the loaded program and the bytes it writes per
# minute (/proc/PID/io write_bytes), after WARMUP seconds of running.
#
#   footprint.sh BUILD_DIR COUNT INTERVAL [WARMUP [disabled]]
#
# BUILD_DIR holds Wardlark and bench/WardlarkMakeMonitors. The data, settings and home folders
# are a temporary folder, removed at the end; the target is a listener of this script on
# 127.0.0.1 that accepts and closes connections. COUNT 0 measures the empty program.
set -eu
build=$(cd "$1" && pwd)
count=$2
interval=$3
warmup=${4:-90}
state=${5:-}
work=$(mktemp -d)
program=
listener=
cleanup() {
    [ -n "$program" ] && kill -TERM "$program" 2>/dev/null && wait "$program" 2>/dev/null || true
    [ -n "$listener" ] && kill "$listener" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

python3 -c '
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(4096)
print(s.getsockname()[1], flush=True)
sys.stdout.close()
while True:
    c, _ = s.accept(); c.close()
' >"$work/port" &
listener=$!
while [ ! -s "$work/port" ]; do sleep 0.1; done
port=$(cat "$work/port")

data="$work/data/corvex/Wardlark"
mkdir -p "$data" "$work/config"
if [ "$count" -gt 0 ]; then
    "$build/bench/WardlarkMakeMonitors" "$data" "$count" 127.0.0.1 "$port" "$interval" $state >/dev/null
fi
XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" HOME="$work" \
    "$build/Wardlark" --headless >/dev/null 2>&1 &
program=$!

sleep "$warmup"
rss() { awk '/^VmRSS/ {print $2}' "/proc/$program/status"; }
written() { awk '/^write_bytes/ {print $2}' "/proc/$program/io"; }
threads() { awk '/^Threads/ {print $2}' "/proc/$program/status"; }
rss0=$(rss)
w0=$(written)
sleep 60
w1=$(written)
rss1=$(rss)
list=$(stat -c %s "$data/wardlarks.dat" 2>/dev/null || echo 0)
echo "monitors=$count ${state:-enabled} interval=${interval}s warmup=${warmup}s"
echo "rss_kib_start=$rss0 rss_kib_end=$rss1 threads=$(threads) list_bytes=$list"
echo "written_bytes_per_minute=$((w1 - w0))"
