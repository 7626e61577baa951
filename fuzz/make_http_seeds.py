"""Seeds for fuzz_http: conversations of a server with the web source, each answer as
header lines, an empty line, a 2-byte body length, the body and a byte for how the transfer
ends (0 complete, 1 dropped, 2 reset, 3 a failure no retry mends).
    python3 fuzz/make_http_seeds.py OUT_DIR
"""
import io
import os
import struct
import sys
import zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def archive(count, size):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for i in range(count):
            z.writestr("m%d.txt" % i, bytes((i * 7 + k) % 251 for k in range(size)),
                       compress_type=zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED)
    return buffer.getvalue()


def answer(status, headers, body, ending=0):
    lines = ["HTTP/1.1 %s" % status] + headers
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + struct.pack("<H", len(body)) + body + bytes([ending])


def ranged(data, first, last, etag='"v1"', ending=0, cut=None):
    body = data[first:last + 1]
    if cut is not None:
        body = body[:cut]
    return answer("206 Partial Content",
                  ["Content-Range: bytes %d-%d/%d" % (first, last, len(data)), "ETag: " + etag,
                   "Content-Length: %d" % (last - first + 1)], body, ending)


small = archive(3, 300)
big = archive(6, 2000)
seeds = {
    "whole_in_probe": ranged(small, 0, len(small) - 1),
    "tail_then_members": ranged(big, len(big) - 4096, len(big) - 1)
    + b"".join(ranged(big, start, min(start + 65535, len(big) - 4097)) for start in (0,)),
    "no_ranges": answer("200 OK", ["Content-Length: %d" % len(small)], small),
    "unavailable_then_ok": answer("503 Service Unavailable", [], b"later") + ranged(small, 0, len(small) - 1),
    "empty_file": answer("416 Range Not Satisfiable", ["Content-Range: bytes */0"], b""),
    "dropped_then_ok": ranged(small, 0, len(small) - 1, cut=100, ending=1) + ranged(small, 0, len(small) - 1),
    "redirect_then_ok": answer("302 Found", ["Location: /b.zip"], b"")[:-3] + ranged(small, 0, len(small) - 1),
    "changed": ranged(big, len(big) - 4096, len(big) - 1) + ranged(big, 0, 4095, etag='"v2"'),
    "not_found": answer("404 Not Found", ["Content-Length: 9"], b"not found"),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
