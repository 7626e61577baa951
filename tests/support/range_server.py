"""A small web server for the HTTP tests and benchmarks: serves the files of one directory
with single byte ranges (bytes=A-B, A-, -N), If-Range against its ETag or Last-Modified date,
and faults the test asks for, on 127.0.0.1 at a port the system picks (printed as the first
line of standard output). It counts requests and body bytes.

Control (the test's own requests, not counted):
  /_stats                      -> "requests=N bytes=N"
  /_reset                      forget the counts and every fault
  /_fault?name=NAME&times=N&skip=K&value=V
      the fault applies to N requests (0: all) after the next K
      NAME: noranges    ignore Range, send the whole file with 200
            noaccept    honour ranges but send no Accept-Ranges header
            noetag      send no ETag (Last-Modified only)
            drop        send the headers and half the body, then close the connection
            status      answer with status V (503 by default) and a short body
            slow        wait V seconds before answering
            badrange    a Content-Range that starts one byte later than asked
Paths under /redirect/ answer 302 to the same path without that prefix.

With a certificate and its key after the directory (PEM files), it serves HTTPS instead.
"""
import email.utils
import http.server
import os
import socketserver
import sys
import threading
import time
import urllib.parse

ROOT = sys.argv[1]
lock = threading.Lock()
stats = {"requests": 0, "bytes": 0}
faults = []  # dicts: name, times, skip, value, used


def take_faults():
    """The faults that apply to this request (each consumes one of its times)."""
    active = {}
    with lock:
        for f in faults:
            if f["skip"] > 0:
                f["skip"] -= 1
                continue
            if f["times"] == 0 or f["used"] < f["times"]:
                f["used"] += 1
                active[f["name"]] = f["value"]
    return active


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def control(self, parsed):
        query = urllib.parse.parse_qs(parsed.query)
        if parsed.path == "/_stats":
            with lock:
                body = ("requests=%d bytes=%d" % (stats["requests"], stats["bytes"])).encode()
        elif parsed.path == "/_reset":
            with lock:
                stats["requests"] = 0
                stats["bytes"] = 0
                faults.clear()
            body = b"ok"
        elif parsed.path == "/_fault":
            with lock:
                faults.append({
                    "name": query["name"][0],
                    "times": int(query.get("times", ["0"])[0]),
                    "skip": int(query.get("skip", ["0"])[0]),
                    "value": query.get("value", [""])[0],
                    "used": 0,
                })
            body = b"ok"
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.path.startswith("/_"):
            return self.control(parsed)
        with lock:
            stats["requests"] += 1
        if parsed.path.startswith("/redirect/"):
            self.send_response(302)
            self.send_header("Location", parsed.path[len("/redirect"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        active = take_faults()
        if "slow" in active:
            time.sleep(float(active["slow"] or "1"))
        if "status" in active:
            body = b"try again later"
            self.send_response(int(active["status"] or "503"))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        path = os.path.join(ROOT, urllib.parse.unquote(parsed.path.lstrip("/")))
        try:
            f = open(path, "rb")
            st = os.fstat(f.fileno())
        except OSError:
            self.send_error(404)
            return
        with f:
            self.answer(f, st, active)

    def answer(self, f, st, active):
        etag = '"%x-%x"' % (st.st_mtime_ns, st.st_size)
        modified = email.utils.formatdate(st.st_mtime, usegmt=True)
        size = st.st_size
        first, last = 0, size - 1
        partial = False
        wanted = self.headers.get("Range")
        if wanted and "noranges" not in active and wanted.startswith("bytes="):
            asked = wanted[6:]
            start, _, end = asked.partition("-")
            if start == "":
                first, last = max(0, size - int(end)), size - 1
            else:
                first = int(start)
                last = min(int(end), size - 1) if end else size - 1
            partial = True
            condition = self.headers.get("If-Range")
            if condition is not None and condition != etag and condition != modified:
                partial, first, last = False, 0, size - 1
            if partial and (first >= size or first > last):
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        length = last - first + 1
        self.send_response(206 if partial else 200)
        if partial:
            shown = first + 1 if "badrange" in active else first
            self.send_header("Content-Range", "bytes %d-%d/%d" % (shown, last, size))
        if "noaccept" not in active:
            self.send_header("Accept-Ranges", "bytes")
        if "noetag" not in active:
            self.send_header("ETag", etag)
        self.send_header("Last-Modified", modified)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        f.seek(first)
        left = length // 2 if "drop" in active else length
        sent = 0
        try:
            while left > 0:
                piece = f.read(min(left, 1 << 20))
                if not piece:
                    break
                self.wfile.write(piece)
                sent += len(piece)
                left -= len(piece)
        finally:
            with lock:
                stats["bytes"] += sent
        if "drop" in active:
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that stops reading an answer it does not want is no fault here


server = Server(("127.0.0.1", 0), Handler)
if len(sys.argv) > 3:
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    # A client that refuses the certificate fails its handshake in accept: no fault here.
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
