#!/usr/bin/env python3
"""The progress bar's cost: `punzip -t` and `punzip -o -d DIR` of an archive of 20,000 tiny
members (small.zip from make_archives.py), each run once with standard error on a
pseudo-terminal (the bar drawn) and once with standard error on /dev/null (no bar), the
two taking turns for --repeat repetitions. The pseudo-terminal is 100 columns wide and is read
as fast as it is written, by a thread, as a terminal emulator would. Standard output goes to
/dev/null in both.

The report, per build and operation: the median wall time with and without the bar, the
bar's cost (the median of each repetition's ratio, minus one), and the bytes and redraws
(carriage returns) the terminal got. Several builds (--punzip before=PATH --punzip
after=PATH) are measured in the same run, their runs interleaved, so that they share the
machine's load.

    python3 bench/progress_bar.py --punzip before=/tmp/old/punzip --punzip after=build/punzip
"""

import argparse
import os
import pty
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import fcntl

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_archives  # noqa: E402


def run_once(binary, args, on_terminal, cwd):
    """Runs punzip; returns (seconds, terminal bytes, redraws)."""
    if not on_terminal:
        start = time.perf_counter()
        done = subprocess.run([binary] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
        if done.returncode != 0:
            raise SystemExit("%s %s failed with %d" % (binary, " ".join(args), done.returncode))
        return seconds, 0, 0
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 100, 0, 0))
    got = bytearray()

    def drain():
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                return
            if not chunk:
                return
            got.extend(chunk)

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    start = time.perf_counter()
    done = subprocess.run([binary] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=slave)
    seconds = time.perf_counter() - start
    os.close(slave)
    reader.join(timeout=5)
    os.close(master)
    if done.returncode != 0:
        raise SystemExit("%s %s failed with %d" % (binary, " ".join(args), done.returncode))
    return seconds, len(got), got.count(b"\r")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--punzip", action="append", required=True,
                        help="LABEL=PATH or PATH of a punzip build (repeatable)")
    parser.add_argument("--archives", default="/tmp/punzip-bench-archives")
    parser.add_argument("--repeat", type=int, default=15)
    parser.add_argument("--threads", default=None, help="-T for punzip (default: its own)")
    options = parser.parse_args()

    builds = []
    for item in options.punzip:
        label, _, path = item.rpartition("=")
        builds.append((label or path, os.path.abspath(path)))
    make_archives.make(options.archives, ["small"], quiet=True)
    archive = os.path.join(options.archives, "small.zip")
    scratch = tempfile.mkdtemp(prefix="punzip-bar-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    extra = ["-T", options.threads] if options.threads else []
    operations = {
        "test": lambda out: extra + ["-t", archive],
        "extract": lambda out: extra + ["-o", "-d", out, archive],
    }
    results = {}  # (build, operation, bar) -> [seconds]; (build, operation) -> ratios
    traffic = {}
    try:
        for repetition in range(options.repeat + 1):
            for label, binary in builds:
                for operation, arguments in operations.items():
                    times = {}
                    order = [True, False] if repetition % 2 == 0 else [False, True]
                    for bar in order:
                        out = os.path.join(scratch, "out")
                        shutil.rmtree(out, ignore_errors=True)
                        seconds, size, redraws = run_once(binary, arguments(out), bar, scratch)
                        times[bar] = seconds
                        if bar:
                            traffic[(label, operation)] = (size, redraws)
                    if repetition == 0:
                        continue  # a warm-up run of each, not counted
                    for bar in (True, False):
                        results.setdefault((label, operation, bar), []).append(times[bar])
                    results.setdefault((label, operation), []).append(times[True] / times[False])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print("20,000 members of 100 bytes (small.zip), %d repetitions, median wall time\n"
          % options.repeat)
    print("| build | operation | bar off | bar on | bar's cost | terminal bytes | redraws |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for label, _ in builds:
        for operation in operations:
            off = statistics.median(results[(label, operation, False)])
            on = statistics.median(results[(label, operation, True)])
            cost = statistics.median(results[(label, operation)]) - 1.0
            size, redraws = traffic[(label, operation)]
            print("| %s | %s | %.1f ms | %.1f ms | %+.1f%% | %d | %d |"
                  % (label, operation, off * 1000, on * 1000, cost * 100, size, redraws))


if __name__ == "__main__":
    main()
