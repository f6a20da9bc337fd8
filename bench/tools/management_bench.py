#!/usr/bin/env python3
"""Figures of the management front ends on a running headless instance:

  - POST /api/v1/monitors with COUNT monitors in one request (the bulk add, one save);
  - GET /api/v1/monitors of COUNT monitors: time per request and bytes;
  - GET /api/v1/monitors/{uin}: one monitor with its options;
  - the command line's round trip to the running instance ("Wardlark status"), a whole process
    each time, and the control socket's round trip alone (one framed request and answer).

    management_bench.py WARDLARK_BINARY [COUNT]

The monitors are disabled, so that no check competes with the requests.
"""
import json
import os
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request


def request(port, method, path, body=None):
    data = json.dumps(body, separators=(",", ":")).encode() if body is not None else None
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data, method=method)
    req.add_header("Authorization", "Basic YWRtaW46c2VjcmV0")
    with urllib.request.urlopen(req, timeout=300) as response:
        return response.status, response.read()


def timed(function, runs):
    times = []
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = function()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times), min(times), result


def socket_round_trip(path):
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    body = b'{"op":"status"}'
    s.sendall(struct.pack(">I", len(body)) + body)
    head = b""
    while len(head) < 4:
        head += s.recv(4 - len(head))
    size = struct.unpack(">I", head)[0]
    data = b""
    while len(data) < size:
        data += s.recv(size - len(data))
    s.close()
    return data


def main():
    binary = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    home = tempfile.mkdtemp(prefix="wardlark-bench-")
    data = os.path.join(home, "corvex", "Wardlark") + "/"
    os.makedirs(data, mode=0o700)
    env = {"HOME": home, "XDG_DATA_HOME": home, "XDG_CONFIG_HOME": home + "/config", "PATH": "/usr/bin:/bin"}
    # The API answers only behind the web password, which is stored scrambled by the program.
    subprocess.run([binary, "--set-web-password", "--web-user", "admin"], env=env, input=b"secret\n",
                   capture_output=True, check=True)
    out = open(home + "/out.txt", "wb")
    process = subprocess.Popen([binary, "--headless", "--web-server=0"], env=env, stdout=out, stderr=out)
    try:
        port = 0
        for _ in range(600):
            text = open(home + "/out.txt", encoding="utf-8", errors="replace").read()
            match = re.search(r"Remote viewing: http://127\.0\.0\.1:(\d+)/", text)
            if match and os.path.exists(data + "wardlark.sock"):
                port = int(match.group(1))
                break
            time.sleep(0.05)
        monitors = [{"type": "tcp", "target": "10.0.0.%d" % (i % 250 + 1), "name": "Monitor %05d" % i,
                     "enabled": False} for i in range(count)]
        start = time.perf_counter()
        status, _ = request(port, "POST", "/api/v1/monitors", monitors)
        add_ms = (time.perf_counter() - start) * 1000
        assert status == 201
        median, best, (status, body) = timed(lambda: request(port, "GET", "/api/v1/monitors"), 20)
        assert status == 200 and len(json.loads(body)["monitors"]) == count
        one_median, one_best, (_, one) = timed(
            lambda: request(port, "GET", "/api/v1/monitors/" + urllib.parse.quote("Monitor 04242")), 50)
        cli_median, cli_best, _ = timed(
            lambda: subprocess.run([binary, "status"], env=env, capture_output=True, check=True), 20)
        sock_median, sock_best, _ = timed(lambda: socket_round_trip(data + "wardlark.sock"), 200)
        print("monitors: %d" % count)
        print("POST /api/v1/monitors with %d monitors: %.0f ms (one request, one save)" % (count, add_ms))
        print("GET /api/v1/monitors: median %.1f ms, best %.1f ms, %d bytes" % (median, best, len(body)))
        print("GET /api/v1/monitors/{name}: median %.2f ms, best %.2f ms, %d bytes" % (one_median, one_best, len(one)))
        print("command line 'Wardlark status' (process start included): median %.1f ms, best %.1f ms"
              % (cli_median, cli_best))
        print("control socket round trip ('status'): median %.2f ms, best %.2f ms" % (sock_median, sock_best))
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait(timeout=120)
        out.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    import urllib.parse  # noqa: E402
    main()
