# Shell helpers of the benchmarks that compare the program's web server with nginx; sourced by
# serve_vs_nginx.sh and routes_vs_nginx.sh, which set WORK (a temporary folder) and PIDS (an
# array) first. Everything started is stopped, and WORK removed, when the script exits.

NGINX=$(command -v nginx || echo /usr/sbin/nginx)

cleanup() {
    for pid in "${PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_accepting() {
    for _ in $(seq 1 300); do
        curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
        sleep 0.1
    done
    return 1
}

# Starts nginx on 127.0.0.1:PORT serving ROOT (own configuration under $WORK/nginx, two
# worker processes for the two cores, no access log) and waits until it accepts connections.
start_nginx() {
    local root=$1 port=$2
    mkdir -p "$WORK/nginx"
    cat > "$WORK/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_requests 1000000;
    keepalive_timeout 30s;
    types { text/css css; image/png png; }
    client_body_temp_path $WORK/nginx/body;
    proxy_temp_path $WORK/nginx/proxy;
    fastcgi_temp_path $WORK/nginx/fastcgi;
    uwsgi_temp_path $WORK/nginx/uwsgi;
    scgi_temp_path $WORK/nginx/scgi;
    server {
        listen 127.0.0.1:$port;
        root $root;
    }
}
CONF
    "$NGINX" -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" > "$WORK/nginx/stdout" 2>&1 &
    PIDS+=($!)
    wait_accepting "$port" || { cat "$WORK/nginx/stdout" "$WORK/nginx/error.log" >&2; return 1; }
}

# Requests/s of `wrk -t2 -c$CONNECTIONS -d$DURATION` against URL.
rate() {
    wrk -t2 -c"$CONNECTIONS" -d"$DURATION" "$1" | awk '/Requests\/sec/ {print $2}'
}
