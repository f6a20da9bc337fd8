#!/bin/bash
# Request rates of the embedded web server beside nginx, on the same bytes, and the live index
# page over many monitors.
#
# How to run (after building the benchmarks, -DWARDLARK_BENCHMARKS=ON; needs nginx, wrk, curl):
#
#   bench/tools/serve_vs_nginx.sh [BUILD-FOLDER] [DURATION] [CONNECTIONS] [MONITORS]
#   bench/tools/serve_vs_nginx.sh build-server 10s 50 1000
#
# 1. WardlarkWebBench starts a project with MONITORS monitors and their statistics; its
#    "/default.css" (rendered by the project's handler) and the icon "normal.png" are saved.
# 2. For each of the two files, WardlarkServe and nginx (own configuration, loopback, free
#    ports, two worker processes for the two cores, no access log) serve the same bytes, and
#    `wrk -t2 -cCONNECTIONS -dDURATION` runs against each; requests/s are printed side by side.
# 3. The index page "/" of the project is measured with one connection (latency) and with
#    eight (rate; the pages that read project data are served one at a time).
# Nothing is left behind: the servers are stopped and the temporary folder removed.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build}
DURATION=${2:-10s}
CONNECTIONS=${3:-50}
MONITORS=${4:-1000}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac

SERVE=$BUILD/bench/WardlarkServe
WEBBENCH=$BUILD/bench/WardlarkWebBench
for program in "$SERVE" "$WEBBENCH"; do
    [ -x "$program" ] || { echo "missing $program: build with -DWARDLARK_BENCHMARKS=ON" >&2; exit 1; }
done
for tool in nginx wrk curl; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "missing $tool" >&2; exit 1; }
done
WORK=$(mktemp -d /tmp/wardlark-serve-vs-nginx-XXXXXX)
chmod 755 "$WORK"
PIDS=()
source "$ROOT/bench/tools/nginx_common.sh"

# Waits until PROGRAM's output file names its port, and prints it.
port_of() {
    local output=$1
    for _ in $(seq 1 600); do
        if grep -q "listening on port" "$output" 2>/dev/null; then
            sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$output" | head -n 1
            return 0
        fi
        sleep 0.1
    done
    echo "no port in $output:" >&2
    cat "$output" >&2
    return 1
}

echo "== Preparing: $MONITORS monitors with statistics"
"$WEBBENCH" "$MONITORS" 0 > "$WORK/webbench.out" 2>&1 &
PIDS+=($!)
WEBPORT=$(port_of "$WORK/webbench.out")
sed -n 's/^listening on port [0-9]*, //p' "$WORK/webbench.out"
mkdir -p "$WORK/www"
chmod 755 "$WORK/www"
curl -sf -o "$WORK/www/default.css" "http://127.0.0.1:$WEBPORT/default.css"
cp "$ROOT/resources/reports/images/normal.png" "$WORK/www/normal.png"
chmod 644 "$WORK/www/"*

NGINXPORT=$(free_port)
start_nginx "$WORK/www" "$NGINXPORT"

echo
echo "== Static files, wrk -t2 -c$CONNECTIONS -d$DURATION (requests/s)"
printf '%-14s %10s %14s %14s %8s\n' file bytes Wardlark nginx ratio
for file in default.css normal.png; do
    "$SERVE" 0 "$WORK/www/$file" > "$WORK/serve-$file.out" 2>&1 &
    servepid=$!
    PIDS+=($servepid)
    SERVEPORT=$(port_of "$WORK/serve-$file.out")
    # Both must send the same bytes.
    curl -sf -o "$WORK/check-w" "http://127.0.0.1:$SERVEPORT/$file"
    curl -sf -o "$WORK/check-n" "http://127.0.0.1:$NGINXPORT/$file"
    cmp -s "$WORK/check-w" "$WORK/check-n" || { echo "the servers send different bytes for $file" >&2; exit 1; }
    wardlark=$(rate "http://127.0.0.1:$SERVEPORT/$file")
    nginx=$(rate "http://127.0.0.1:$NGINXPORT/$file")
    kill "$servepid"
    wait "$servepid" 2>/dev/null || true
    ratio=$(awk -v a="$wardlark" -v b="$nginx" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
    printf '%-14s %10s %14s %14s %8s\n' "$file" "$(stat -c %s "$WORK/www/$file")" "$wardlark" "$nginx" "$ratio"
done

echo
echo "== Index page over $MONITORS monitors (project handler), $DURATION each"
wrk -t1 -c1 -d"$DURATION" --latency "http://127.0.0.1:$WEBPORT/" |
    awk '/Latency  / {print "one connection:    latency avg " $2 ", max " $4} /Requests\/sec/ {print "                   " $2 " requests/s"} / 50% / {print "                   median " $2} / 99% / {print "                   99th percentile " $2}'
wrk -t2 -c8 -d"$DURATION" --latency "http://127.0.0.1:$WEBPORT/" |
    awk '/Latency  / {print "eight connections: latency avg " $2 ", max " $4} /Requests\/sec/ {print "                   " $2 " requests/s"} / 99% / {print "                   99th percentile " $2}'
INDEXBYTES=$(curl -s "http://127.0.0.1:$WEBPORT/" | wc -c)
echo "index page size: $INDEXBYTES bytes"
