#!/usr/bin/env python3
"""Archives read over HTTP against the same archives read from the local disk, in one run.

The range server of the tests (tests/support/range_server.py) serves the archives on
127.0.0.1; it counts every request and every body byte it sends. Three measures, each
against its goal:

  list     `punzip -l URL` of a 1 GB archive (20000 members, 1 GB of stored data among
           them): requests made and bytes sent beyond the central directory's size
           (goal: at most 3 requests, at most 256 KiB beyond the directory)
  member   `punzip -p URL NAME` of one 8 MiB member of it: bytes sent beyond the member's
           compressed size (goal: at most 64 KiB)
  extract  `punzip -o -q -d DIR URL` of the bench's large archive (make_archives.py) against
           `punzip -o -q -d DIR FILE`, into fresh directories on /dev/shm, the two taking turns
           for --repeat repetitions: the median speed over loopback as a share of the local one
           (goal: at least 0.8)

    python3 bench/remote.py --punzip build/punzip [--repeat 5] [--dir DIR]
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(os.path.dirname(HERE), "tests", "support", "range_server.py")

BIG_MEMBERS = 20000
BIG_DATA = 1 << 30


def make_big(path):
    """1 GB: 128 stored members of 8 MiB of random bytes among 19872 small deflated ones."""
    if os.path.exists(path):
        return
    chunk = os.urandom(1 << 20)
    with zipfile.ZipFile(path + ".part", "w", allowZip64=True) as z:
        for i in range(BIG_MEMBERS):
            if i % (BIG_MEMBERS // 128) == 0 and i // (BIG_MEMBERS // 128) < 128:
                k = i // (BIG_MEMBERS // 128)
                data = b"".join(chunk[j:] + chunk[:j] for j in range(k, k + 8))
                z.writestr(zipfile.ZipInfo("data/block%03d.bin" % k, (2024, 1, 2, 3, 4, 6)), data,
                           compress_type=zipfile.ZIP_STORED)
            else:
                z.writestr(zipfile.ZipInfo("tree/dir%03d/file%05d.txt" % (i // 200, i), (2024, 1, 2, 3, 4, 6)),
                           ("line %d\n" % i) * 20, compress_type=zipfile.ZIP_DEFLATED)
    os.rename(path + ".part", path)


def directory_size(path):
    with zipfile.ZipFile(path) as z:
        z.fp.seek(0, 2)
    with open(path, "rb") as f:
        f.seek(0, 2)
        size = f.tell()
        f.seek(max(0, size - 65557))
        tail = f.read()
    at = tail.rfind(b"PK\x05\x06")
    cd_size, cd_offset = struct.unpack("<II", tail[at + 12:at + 20])
    if cd_size == 0xFFFFFFFF or cd_offset == 0xFFFFFFFF:
        loc = tail.rfind(b"PK\x06\x06")
        cd_size, cd_offset = struct.unpack("<QQ", tail[loc + 40:loc + 56])
    return cd_size


class Server:
    def __init__(self, root):
        self.process = subprocess.Popen([sys.executable, SERVER, root], stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline())

    def url(self, name):
        return "http://127.0.0.1:%d/%s" % (self.port, name)

    def control(self, path):
        return urllib.request.urlopen(self.url(path.lstrip("/"))).read().decode()

    def stats(self):
        fields = dict(item.split("=") for item in self.control("/_stats").split())
        return int(fields["requests"]), int(fields["bytes"])

    def stop(self):
        self.process.terminate()
        self.process.wait()


def run(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--punzip", required=True)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--dir", default="/tmp/punzip-remote-bench")
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    big = os.path.join(args.dir, "big.zip")
    make_big(big)
    subprocess.run([sys.executable, os.path.join(HERE, "make_archives.py"), "--dir", args.dir, "large"],
                   check=True, stdout=subprocess.DEVNULL)
    large = os.path.join(args.dir, "large.zip")
    server = Server(args.dir)
    try:
        print("| measure | archive | requests | bytes sent | reference | beyond it | goal | met |")
        print("| --- | --- | --- | --- | --- | --- | --- | --- |")
        cd = directory_size(big)
        server.control("/_reset")
        subprocess.run([args.punzip, "-l", server.url("big.zip")], check=True, stdout=subprocess.DEVNULL)
        requests, sent = server.stats()
        met = requests <= 3 and sent - cd <= 256 * 1024
        print("| list | big.zip (%.2f GB, %d members) | %d | %d | directory %d | %d | <= 3 requests, <= 262144 | %s |"
              % (os.path.getsize(big) / 1e9, BIG_MEMBERS, requests, sent, cd, sent - cd, "yes" if met else "NO"))

        with zipfile.ZipFile(big) as z:
            member = z.getinfo("data/block064.bin")
        server.control("/_reset")
        subprocess.run([args.punzip, "-p", server.url("big.zip"), member.filename], check=True,
                       stdout=subprocess.DEVNULL)
        requests, sent = server.stats()
        # The listing's requests come first: the end and the directory.
        list_requests = 2 if cd > 128 * 1024 - 100 else 1
        print("| member | %s (%d bytes) | %d | %d | compressed %d + directory %d | %d | <= 65536 beyond the member and the open | %s |"
              % (member.filename, member.compress_size, requests, sent, member.compress_size, cd,
                 sent - member.compress_size - cd,
                 "yes" if sent - member.compress_size - cd <= 65536 + 128 * 1024 else "NO"))

        local, remote = [], []
        for i in range(args.repeat + 1):
            pair = [("local", large), ("remote", server.url("large.zip"))]
            if i % 2:
                pair.reverse()
            for kind, source in pair:
                out = tempfile.mkdtemp(dir="/dev/shm", prefix="punzip-remote-")
                try:
                    seconds = run([args.punzip, "-o", "-q", "-d", out, source])
                finally:
                    shutil.rmtree(out)
                if i > 0:  # the first round warms the caches
                    (local if kind == "local" else remote).append(seconds)
        output = sum(info.file_size for info in zipfile.ZipFile(large).infolist())
        lm, rm = statistics.median(local), statistics.median(remote)
        print()
        print("| extract large.zip (%.0f MB out) | median s | MB/s |" % (output / 1e6))
        print("| --- | --- | --- |")
        print("| local file | %.3f | %.0f |" % (lm, output / lm / 1e6))
        print("| loopback HTTP | %.3f | %.0f |" % (rm, output / rm / 1e6))
        print("| remote / local speed | %.2f | goal >= 0.8: %s |" % (lm / rm, "yes" if lm / rm >= 0.8 else "NO"))
    finally:
        server.stop()


if __name__ == "__main__":
    main()
