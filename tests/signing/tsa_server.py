#!/usr/bin/env python3
"""A time-stamping authority on the loopback interface for one test run.

Answers RFC 3161 requests (POST, application/timestamp-query) with `openssl ts
-reply` under the fixture's TSA certificate. It listens on a free port of
127.0.0.1, writes the port to PORT_FILE once it listens, and stops by itself
after IDLE seconds without a request or LIFETIME seconds in all, whichever
comes first, so that no test run leaves it behind.

Usage: tsa_server.py FIXTURE_DIR PORT_FILE [IDLE [LIFETIME]]
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time

fixture, port_file = sys.argv[1], sys.argv[2]
idle = float(sys.argv[3]) if len(sys.argv) > 3 else 600
lifetime = float(sys.argv[4]) if len(sys.argv) > 4 else 3600
last_request = time.monotonic()
started = last_request
serial_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global last_request
        last_request = time.monotonic()
        length = int(self.headers.get("Content-Length", "0"))
        if length <= 0 or length > 65536:
            self.send_error(400)
            return
        query = self.rfile.read(length)
        with tempfile.TemporaryDirectory() as work:
            request = os.path.join(work, "request.tsq")
            reply = os.path.join(work, "reply.tsr")
            with open(request, "wb") as f:
                f.write(query)
            # openssl ts keeps its serial number in a file: one reply at a time.
            with serial_lock:
                done = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", os.path.join(fixture, "tsa.cnf"),
                     "-queryfile", request, "-out", reply],
                    capture_output=True)
            if done.returncode != 0:
                sys.stderr.write(done.stderr.decode(errors="replace"))
                self.send_error(500)
                return
            with open(reply, "rb") as f:
                body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True


def watch():
    while True:
        time.sleep(1)
        now = time.monotonic()
        if now - last_request > idle or now - started > lifetime:
            server.shutdown()
            return


threading.Thread(target=watch, daemon=True).start()
with open(port_file + ".new", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".new", port_file)
server.serve_forever()
