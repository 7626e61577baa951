#!/usr/bin/env python3
"""Times `punzip -` on a pipe against bsdtar reading the same pipe, with the peak memory of
each, in one run.

    bench/stream.py --punzip build-bench/punzip [--repeat 3] [--archive big] [--keep]

Operations, each with the archive given on standard input (never as a file to seek in):
  test     `cat A | punzip -t -` beside `cat A | bsdtar -xOf - > /dev/null` (bsdtar has no test
           of its own; writing the members to /dev/null decodes and checks them all)
  extract  `punzip -q -o -d DIR - < A` beside `bsdtar -xf - -C DIR < A`, into a fresh directory
           on /dev/shm (emptied between runs, outside the timing)
  list     `cat A | punzip -l -` (read through to the central directory) beside
           `cat A | bsdtar -tf -` (which lists the local headers as they pass)
  spool    `cat A > T; punzip -l T`: how `punzip -l -` listed before, through a temporary file
           (T on the disk's temporary directory, removed after), beside bsdtar -tf as above
The archives: "big", made here, an archive of about 2 GB (2.1 GB of output) in 40 members
written by Python's zipfile to a stream it cannot seek in, so every member has a data
descriptor (20 of text deflated at level 1, 20 of bytes that do not compress stored); and
make_archives.py's "libraries" and "large". Each tool runs once unmeasured, then the tools take turns, --repeat times, the order
rotated. Reported: median wall time, MB/s of output, peak resident memory of the tool's
process (GNU time's %M: the reading tool, not cat), and punzip / bsdtar, the median of the
paired ratios (below 1: punzip is faster).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_archives  # noqa: E402

BIG_MEMBERS = 40
BIG_STORED_SIZE = 95 << 20  # each of the 20 stored members
BIG_TEXT_SIZE = 10 << 20    # each of the 20 deflated ones


class Unseekable:
    """A file that zipfile cannot tell or seek in, as a pipe: it writes data descriptors."""

    def __init__(self, f):
        self.f = f

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        self.f.flush()


def write_big(path):
    text = b"".join(b"%08d the quick brown fox jumps over the lazy dog\n" % i for i in range(20000))
    noise = os.urandom(1 << 20)
    with open(path, "wb") as f, zipfile.ZipFile(Unseekable(f), "w") as z:
        for i in range(BIG_MEMBERS):
            info = zipfile.ZipInfo("big/%02d.%s" % (i, "txt" if i % 2 == 0 else "bin"))
            info.compress_type = zipfile.ZIP_DEFLATED if i % 2 == 0 else zipfile.ZIP_STORED
            info._compresslevel = 1
            source = text if i % 2 == 0 else noise
            with z.open(info, "w", force_zip64=True) as m:
                left = BIG_TEXT_SIZE if i % 2 == 0 else BIG_STORED_SIZE
                while left > 0:
                    piece = source[:min(left, len(source))]
                    m.write(piece)
                    left -= len(piece)


def output_size(path):
    with zipfile.ZipFile(path) as z:
        return sum(i.file_size for i in z.infolist())


def timed(command, stdin_path, use_cat):
    """Runs `command` (a shell pipeline is made here) and returns (seconds, max RSS bytes)."""
    rss_file = tempfile.NamedTemporaryFile(delete=False)
    rss_file.close()
    timing = ["/usr/bin/time", "-f", "%M", "-o", rss_file.name] + command
    quoted = " ".join("'" + a.replace("'", "'\\''") + "'" for a in timing)
    if use_cat:
        shell = "cat '%s' | %s > /dev/null" % (stdin_path, quoted)
    else:
        shell = "%s < '%s' > /dev/null" % (quoted, stdin_path)
    start = time.perf_counter()
    result = subprocess.run(["bash", "-c", "set -o pipefail; " + shell],
                            stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    with open(rss_file.name) as f:
        lines = [l for l in f.read().split() if l.isdigit()]
    os.unlink(rss_file.name)
    if result.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(command), result.stderr.decode()[-400:]))
    return seconds, int(lines[-1]) * 1024 if lines else 0


def commands(tool, binary, operation, directory):
    if tool == "punzip":
        if operation == "spool":
            spooled = os.path.join(tempfile.gettempdir(), "punzip-bench-spool.zip")
            return ["bash", "-c", 'cat > "$1" && "$2" -l "$1"; s=$?; rm -f "$1"; exit $s', "spool",
                    spooled, binary]
        return {"test": [binary, "-t", "-"], "list": [binary, "-l", "-"],
                "extract": [binary, "-q", "-o", "-d", directory, "-"]}[operation]
    return {"test": ["bsdtar", "-xOf", "-"], "list": ["bsdtar", "-tf", "-"],
            "spool": ["bsdtar", "-tf", "-"],
            "extract": ["bsdtar", "-xf", "-", "-C", directory]}[operation]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--punzip", required=True)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--archive", action="append", choices=["big", "libraries", "large"])
    parser.add_argument("--directory", default="/tmp/punzip-bench-archives")
    parser.add_argument("--operation", action="append",
                        choices=["test", "extract", "list", "spool"])
    args = parser.parse_args()
    names = args.archive or ["big", "libraries", "large"]
    os.makedirs(args.directory, exist_ok=True)
    paths = {}
    for name in names:
        path = os.path.join(args.directory, name + ".zip")
        if not os.path.exists(path):
            if name == "big":
                write_big(path)
            else:
                make_archives.make(args.directory, [name], quiet=True)
        paths[name] = path
    scratch_root = "/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir()
    print("| archive | operation | tool | wall s | MB/s | peak RSS MB | punzip / bsdtar |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for name in names:
        path = paths[name]
        size = output_size(path)
        for operation in args.operation or ["test", "extract", "list", "spool"]:
            runs = {"punzip": [], "bsdtar": []}
            order = ["punzip", "bsdtar"]
            for round in range(args.repeat + 1):
                for tool in order:
                    directory = tempfile.mkdtemp(dir=scratch_root)
                    try:
                        seconds, rss = timed(commands(tool, args.punzip, operation, directory),
                                             path, use_cat=(operation != "extract"))
                    finally:
                        shutil.rmtree(directory, ignore_errors=True)
                    if round > 0:
                        runs[tool].append((seconds, rss))
                order.reverse()
            ratio = statistics.median(p[0] / b[0] for p, b in zip(runs["punzip"], runs["bsdtar"]))
            for tool in ["punzip", "bsdtar"]:
                wall = statistics.median(r[0] for r in runs[tool])
                rss = max(r[1] for r in runs[tool])
                print("| %s | %s | %s | %.2f | %.0f | %.1f | %s |" % (
                    name, operation, tool, wall, size / wall / 1e6, rss / 1e6,
                    "%.2f" % ratio if tool == "punzip" else ""))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
