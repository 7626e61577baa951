#!/usr/bin/env python3
"""The progress bar's cost: `punzip -t` and `punzip -o -d DIR` of an archive of 20,000 tiny
members (small.zip from make_archives.py), each run once with standard error on a
pseudo-terminal (the bar drawn) and once with standard error on /dev/null (no bar), the
two taking turns for --repeat repetitions. The pseudo-terminal is 100 columns wide and is read
as fast as it is written, by a thread, as a terminal emulator would. Standard output goes to
/dev/null in both.

The report, per build and operation: the median wall time and CPU time (user and system, from
wait4) with and without the bar, the bar's cost in each (the median of each repetition's
ratio, minus one), and the bytes and redraws (carriage returns) the terminal got. Several builds (--punzip before=PATH --punzip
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


def launch(binary, args, cwd, stderr):
    """Runs punzip to its end; returns (wall seconds, CPU seconds of user and system)."""
    start = time.perf_counter()
    child = subprocess.Popen([binary] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=stderr)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit("%s %s failed with %d" % (binary, " ".join(args), child.returncode))
    return seconds, usage.ru_utime + usage.ru_stime


def run_once(binary, args, on_terminal, cwd):
    """Runs punzip; returns ((wall, CPU) seconds, terminal bytes, redraws)."""
    if not on_terminal:
        return launch(binary, args, cwd, subprocess.DEVNULL), 0, 0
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
    try:
        times = launch(binary, args, cwd, slave)
    finally:
        os.close(slave)
        reader.join(timeout=5)
        os.close(master)
    return times, len(got), got.count(b"\r")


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
                    for k, kind in ((0, "wall"), (1, "cpu")):
                        results.setdefault((label, operation, kind), []).append(
                            times[True][k] / times[False][k])
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print("20,000 members of 100 bytes (small.zip), %d repetitions, medians\n" % options.repeat)
    print("| build | operation | wall, bar off | wall, bar on | bar's cost (wall) | CPU, bar off "
          "| CPU, bar on | bar's cost (CPU) | terminal bytes | redraws |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    for label, _ in builds:
        for operation in operations:
            cells = []
            for k, kind in ((0, "wall"), (1, "cpu")):
                off = statistics.median(t[k] for t in results[(label, operation, False)])
                on = statistics.median(t[k] for t in results[(label, operation, True)])
                cost = statistics.median(results[(label, operation, kind)]) - 1.0
                cells += ["%.1f ms" % (off * 1000), "%.1f ms" % (on * 1000), "%+.1f%%" % (cost * 100)]
            size, redraws = traffic[(label, operation)]
            print("| %s | %s | %s | %d | %d |" % (label, operation, " | ".join(cells), size, redraws))


if __name__ == "__main__":
    main()
