#!/bin/bash
# Request rates of the real program's own web routes beside nginx serving the same bytes, and
# the latency of its live index page.
#
# How to run (after building with -DWARDLARK_BENCHMARKS=ON; needs nginx, wrk, curl, python3):
#
#   bench/tools/routes_vs_nginx.sh [BUILD-FOLDER] [DURATION] [CONNECTIONS] [MONITORS] [DAYS]
#   bench/tools/routes_vs_nginx.sh build 10s 50 1000 7
#
# 1. A temporary home (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME) gets a data folder with MONITORS
#    TCP monitors (checked every day, on nginx's port) and DAYS days of statistics for each.
# 2. nginx (own configuration, loopback, two worker processes for the two cores, no access log)
#    and `Wardlark --headless --web-server` start; the program's "/default.css" and
#    "/images/normal.png" are saved to nginx's root, and both servers must send the same bytes.
# 3. `wrk -t2 -cCONNECTIONS -dDURATION` runs against each route of each server; requests/s are
#    printed side by side.
# 4. The index page "/" is measured with one connection (median latency) and with eight.
# Nothing is left behind: both servers are stopped and the temporary folder removed.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build}
DURATION=${2:-10s}
CONNECTIONS=${3:-50}
MONITORS=${4:-1000}
DAYS=${5:-7}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac

WARDLARK=${WARDLARK:-$BUILD/Wardlark} # another program to measure, e.g. an older build
MAKE=$BUILD/bench/WardlarkMakeMonitors
for program in "$WARDLARK" "$MAKE"; do
    [ -x "$program" ] || { echo "missing $program: build with -DWARDLARK_BENCHMARKS=ON" >&2; exit 1; }
done
for tool in nginx wrk curl python3; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "missing $tool" >&2; exit 1; }
done
WORK=$(mktemp -d /tmp/wardlark-routes-vs-nginx-XXXXXX)
chmod 755 "$WORK"
PIDS=()
source "$ROOT/bench/tools/nginx_common.sh"

# nginx first: the monitors check its port.
NGINXPORT=$(free_port)
mkdir -p "$WORK/www/images"
chmod 755 "$WORK/www" "$WORK/www/images"
start_nginx "$WORK/www" "$NGINXPORT"

echo "== Preparing: $MONITORS monitors with $DAYS days of statistics"
export HOME=$WORK/home XDG_DATA_HOME=$WORK/home/data XDG_CONFIG_HOME=$WORK/home/config
DATA=$XDG_DATA_HOME/corvex/Wardlark
mkdir -p "$DATA" "$XDG_CONFIG_HOME"
chmod -R 700 "$HOME"
"$MAKE" "$DATA" "$MONITORS" 127.0.0.1 "$NGINXPORT" 86400 "$DAYS"

WEBPORT=$(free_port)
"$WARDLARK" --headless --web-server="$WEBPORT" --web-bind 127.0.0.1 > "$WORK/wardlark.out" 2>&1 &
PIDS+=($!)
wait_accepting "$WEBPORT" || { cat "$WORK/wardlark.out" >&2; exit 1; }
curl -sf -o "$WORK/www/default.css" "http://127.0.0.1:$WEBPORT/default.css"
curl -sf -o "$WORK/www/images/normal.png" "http://127.0.0.1:$WEBPORT/images/normal.png"
chmod 644 "$WORK/www/default.css" "$WORK/www/images/normal.png"
# The first check of every monitor runs at the start; the measurement begins once the index page
# shows none of them still waiting for it.
for _ in $(seq 1 600); do
    curl -s "http://127.0.0.1:$WEBPORT/" | grep -q "Not checked yet" || break
    sleep 0.2
done

echo
echo "== The program's routes, wrk -t2 -c$CONNECTIONS -d$DURATION (requests/s)"
printf '%-20s %10s %14s %14s %8s\n' route bytes Wardlark nginx ratio
for route in /default.css /images/normal.png; do
    curl -sf -o "$WORK/check-w" "http://127.0.0.1:$WEBPORT$route"
    curl -sf -o "$WORK/check-n" "http://127.0.0.1:$NGINXPORT$route"
    cmp -s "$WORK/check-w" "$WORK/check-n" || { echo "the servers send different bytes for $route" >&2; exit 1; }
    wardlark=$(rate "http://127.0.0.1:$WEBPORT$route")
    nginx=$(rate "http://127.0.0.1:$NGINXPORT$route")
    ratio=$(awk -v a="$wardlark" -v b="$nginx" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
    printf '%-20s %10s %14s %14s %8s\n' "$route" "$(stat -c %s "$WORK/check-w")" "$wardlark" "$nginx" "$ratio"
done

echo
echo "== Index page over $MONITORS monitors, $DURATION each"
for connections in 1 8; do
    wrk -t1 -c"$connections" -d"$DURATION" --latency "http://127.0.0.1:$WEBPORT/" |
        awk -v c="$connections" '/ 50% / {median = $2} / 99% / {p99 = $2} /Requests\/sec/ {rate = $2}
            END {printf "%d connection(s): median %s, 99th percentile %s, %s requests/s\n", c, median, p99, rate}'
done
echo "index page size: $(curl -s "http://127.0.0.1:$WEBPORT/" | wc -c) bytes"
