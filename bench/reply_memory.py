#!/usr/bin/env python3
"""Peak memory of `find` on a reply at the reply limit, for four shapes.

Usage: bench/reply_memory.py <nolq-coder executable>

Each shape is a grant one byte short of the 16 MiB limit, served from a
loopback HTTP server in this process. The tool's peak RSS comes from
/usr/bin/time (a child forked from this large process would inherit its mark);
its envelope must be a success whose data reads back (Python's json) as the
reply's data plus `verify`, so no failure path is measured. Prints one line
per shape: time, peak RSS and peak RSS per reply byte (target: at most 8).
The last shape, where every value is a container, is the hardest: it stays
within the target because a reply's containers share one arena and a one-item
container costs its item's word alone (src/unit/JsonValue.h).
"""

import base64
import http.server
import json
import subprocess
import sys
import tempfile
import threading
import time

LIMIT = 16 << 20
TARGET = 8.0  # bytes of peak RSS per reply byte


def fill(head, tail, item, sep=b","):
    """head + as many copies of item (separated) as fit + tail, LIMIT - 1 bytes."""
    room = LIMIT - 1 - len(head) - len(tail)
    count = (room + len(sep)) // (len(item) + len(sep))
    body = head + sep.join([item] * count) + tail
    return body + b" " * (LIMIT - 1 - len(body))  # trailing blanks are allowed


def numbers():
    return fill(b'{"code":1,"data":{"l":[', b"]}}", b"0")


def members():
    # Keys and values of 8 bytes each, the keys out of order so the reader sorts.
    head, tail = b'{"code":1,"data":{', b'}}'
    count = (LIMIT - 1 - len(head) - len(tail) + 1) // len(b'"k0000000":"v0000000",')
    step = 7919  # a prime that does not divide count: each key once, scrambled
    while count % step == 0:
        step += 2
    items = (b'"k%07d":"v%07d"' % ((i * step) % count, i) for i in range(count))
    body = head + b",".join(items) + tail
    return body + b" " * (LIMIT - 1 - len(body))


def nested():
    # The root and `data` are two levels; 998 arrays make the reader's 1,000.
    depth = 998
    return fill(b'{"code":1,"data":{"l":' + b"[" * depth, b"]" * depth + b"}}", b"0")


def chains():
    # Every value a container: chains of one-item arrays 1,000 levels deep
    # (root, data, the list and 997 more), each around one number.
    depth = 997
    return fill(b'{"code":1,"data":{"l":[', b"]}}", b"[" * depth + b"0" + b"]" * depth)


SHAPES = [
    ("an array of small numbers", numbers),
    ("short string members (8-byte keys and values, keys out of order)", members),
    ("arrays nested 1,000 deep around small numbers", nested),
    ("chains of one-item arrays nested 1,000 deep (every value a container)", chains),
]


def serve(body):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run(tool, body):
    server = serve(body)
    try:
        token = json.dumps({"host": "http://127.0.0.1:%d" % server.server_address[1],
                            "auth": "demo-token"})
        token = base64.b64encode(token.encode()).decode()
        start = time.monotonic()
        with tempfile.NamedTemporaryFile("r") as peak_file:
            proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_file.name, tool, token,
                                   "find", "1|min"], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
            peak_kb = int(peak_file.read().split()[-1])
        out = proc.stdout
        seconds = time.monotonic() - start
    finally:
        server.shutdown()
        server.server_close()
    if proc.returncode != 0:
        sys.exit("the tool ended with status %d" % proc.returncode)
    envelope = json.loads(out)
    expected = json.loads(body)["data"]
    if envelope["code"] != "success" or envelope["data"].pop("verify", None) is None or \
            envelope["data"] != expected:
        sys.exit("the envelope is not the reply's data: %r" % out[:200])
    return seconds, peak_kb * 1024


def main():
    tool = sys.argv[1]
    sys.setrecursionlimit(10000)  # the nested shape's envelope, read back
    missed = []
    for name, make in SHAPES:
        body = make()
        seconds, peak = run(tool, body)
        per_byte = peak / len(body)
        if per_byte > TARGET:
            missed.append(name)
        print("find on a reply of %d bytes, %s: %.2fs, peak RSS %.1f MB, %.1f bytes per reply byte"
              " (target <= %g)" % (len(body), name, seconds, peak / 1e6, per_byte, TARGET))
    print("reply memory target: " + ("met for every shape" if not missed else
                                     "NOT met for " + "; ".join(missed)))


if __name__ == "__main__":
    main()
