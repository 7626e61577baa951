#!/usr/bin/env python3
"""Times `-t` of one huge member: 2 GiB of system files (headers, shared libraries,
programs, documentation, read in a fixed order and repeated until 2 GiB), deflated by
zipfile at level 6 and in Deflate64 by 7-Zip; its first 512 MiB in bzip2 by 7-Zip and in xz
by the xz command in blocks of 16 MiB (wrapped in a ZIP archive here, method 95): their
compressors are too slow for 2 GiB at each run's setup. The archives are made once, into
/tmp/punzip-one-member (about 2.6 GiB of input and 1.5 GiB of archives; nothing is kept in
the repository).

Each punzip build given with --punzip runs `punzip -t -T N A` for every N of --threads
(default 1, 2 and every core); the peers run as `7zz t A` (its default: every core) and
`bsdtar -xOf A` to /dev/null. Every tool runs once unmeasured, then the tools take turns for
--repeat repetitions, the order rotated each time; a tool that does not exit with 0 is
reported as failing. Reported as a markdown table: the median wall time, CPU time and peak
memory (max RSS, from GNU time) of each, and each one's time against punzip -T 1 of the first
build and against 7-Zip (the median of the ratios within each repetition). --operation extract
extracts instead (`punzip -o -q -d DIR`, `7zz x -y -oDIR`, `bsdtar -xf A -C DIR`) into a
directory of --scratch (default /dev/shm), emptied before every run outside the timing.
The machine's load (uptime) is printed before and after.

  bench/one_member.py --punzip before=/tmp/before/punzip --punzip after=build/punzip
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

WORK = "/tmp/punzip-one-member"
SIZE = 2 << 30
SMALL_SIZE = 512 << 20  # bzip2 and xz
ROOTS = ["/usr/include", "/usr/share", "/usr/lib", "/usr/bin"]


def make_input(path):
    """2 GiB of the machine's files, each at most 8 MiB of it, in a fixed order."""
    total = 0
    with open(path, "wb") as out:
        while total < SIZE:
            before = total
            for root in ROOTS:
                for d, dirs, files in os.walk(root):
                    dirs.sort()
                    for f in sorted(files):
                        p = os.path.join(d, f)
                        if os.path.islink(p) or not os.path.isfile(p):
                            continue
                        try:
                            with open(p, "rb") as h:
                                b = h.read(8 << 20)
                        except OSError:
                            continue
                        b = b[: SIZE - total]
                        out.write(b)
                        total += len(b)
                        if total >= SIZE:
                            return
            if total == before:
                sys.exit("one_member: no files to make the input from")


def wrap_xz(source, archive):
    """The xz command's stream of `source` (blocks of 16 MiB) as the member of a ZIP."""
    crc = 0
    with open(source, "rb") as f:
        while True:
            b = f.read(1 << 24)
            if not b:
                break
            crc = zlib.crc32(b, crc)
    comp = subprocess.run(["xz", "-T0", "-6", "--block-size=16MiB", "-c", source],
                          capture_output=True, check=True).stdout
    name = os.path.basename(source).encode()
    size = os.path.getsize(source)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, 95, 0, 0x5A21, crc, len(comp), size,
                        len(name), 0) + name
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, 95, 0, 0x5A21, crc,
                          len(comp), size, len(name), 0, 0, 0, 0, 0, 0) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central),
                      len(local) + len(comp), 0)
    with open(archive, "wb") as f:
        f.write(local + comp + central + end)


def make_archives(kinds):
    os.makedirs(WORK, exist_ok=True)
    whole = os.path.join(WORK, "data.bin")
    if not os.path.exists(whole) or os.path.getsize(whole) != SIZE:
        make_input(whole)
    part = os.path.join(WORK, "data512.bin")
    if not os.path.exists(part) or os.path.getsize(part) != SMALL_SIZE:
        with open(whole, "rb") as f, open(part, "wb") as out:
            out.write(f.read(SMALL_SIZE))
    for kind in kinds:
        data = part if kind in ("bzip2", "xz") else whole
        path = os.path.join(WORK, kind + ".zip")
        if os.path.exists(path):
            continue
        print(f"making {path}", file=sys.stderr)
        if kind == "deflate":
            with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
                z.write(data, "data.bin")
        elif kind in ("deflate64", "bzip2"):
            method = "Deflate64" if kind == "deflate64" else "BZip2"
            subprocess.run(["7zz", "a", "-tzip", "-bso0", "-bsp0", f"-mm={method}", "-mx=5",
                            path, os.path.basename(data)], check=True, cwd=WORK)
        elif kind == "xz":
            wrap_xz(data, path)


def timed(command, scratch=None):
    """Wall seconds, CPU seconds and max RSS (KiB) of one run; None when it failed. `scratch`,
    the directory an extraction writes to, is emptied before the run, outside the timing."""
    if scratch is not None:
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
    with tempfile.NamedTemporaryFile("r") as report:
        full = ["/usr/bin/time", "-f", "%e %U %S %M", "-o", report.name] + command
        done = subprocess.run(full, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if done.returncode != 0:
            return None
        wall, user, system, rss = report.read().split()[-4:]
        return float(wall), float(user) + float(system), int(rss)


def paired(rounds, name, other):
    """The median over the repetitions of name's time / other's in the same repetition."""
    ratios = [w[name] / w[other] for w in rounds if name in w and other in w and w[other] > 0]
    return f"{statistics.median(ratios):.2f}" if ratios else ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--punzip", action="append", required=True,
                        help="NAME=PATH or PATH of a punzip build")
    parser.add_argument("--kind", action="append",
                        choices=["deflate", "deflate64", "bzip2", "xz"])
    parser.add_argument("--threads", default=f"1,2,{os.cpu_count()}")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--no-peers", action="store_true")
    parser.add_argument("--operation", choices=["test", "extract"], default="test",
                        help="test (-t), or extract into a directory of --scratch")
    parser.add_argument("--scratch", default="/dev/shm",
                        help="where an extraction writes (emptied before every run)")
    args = parser.parse_args()
    kinds = args.kind or ["deflate", "deflate64", "bzip2", "xz"]
    builds = []
    for spec in args.punzip:
        name, _, path = spec.rpartition("=")
        builds.append((name or "punzip", path))
    threads = [int(t) for t in args.threads.split(",")]
    make_archives(kinds)
    extract = args.operation == "extract"
    print("load before:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    for kind in kinds:
        archive = os.path.join(WORK, kind + ".zip")
        tools = []
        out = os.path.join(args.scratch, "punzip-one-member-out") if extract else None
        for name, path in builds:
            for t in threads:
                what = ["-o", "-d", out] if extract else ["-t"]
                tools.append((f"{name} -T {t}", [path, *what, "-q", "-T", str(t), archive]))
        if not args.no_peers:
            if shutil.which("7zz"):
                what = ["x", "-y", "-o" + out] if extract else ["t"]
                tools.append(("7zz", ["7zz", *what, "-bso0", "-bsp0", archive]))
            if shutil.which("bsdtar"):
                tools.append(("bsdtar", ["bsdtar", "-xf", archive, "-C", out] if extract else
                              ["sh", "-c", f"bsdtar -xOf '{archive}' >/dev/null"]))
        results = {name: [] for name, _ in tools}
        rounds = []  # each repetition's wall times, for the paired ratios
        failed = set()
        for name, command in tools:  # warm-up, unmeasured
            if timed(command, out) is None:
                failed.add(name)
        for r in range(args.repeat):
            order = tools[r % len(tools):] + tools[: r % len(tools)]
            walls = {}
            for name, command in order:
                if name in failed:
                    continue
                got = timed(command, out)
                if got is None:
                    failed.add(name)
                else:
                    results[name].append(got)
                    walls[name] = got[0]
            rounds.append(walls)
        if out is not None:
            shutil.rmtree(out, ignore_errors=True)
        member = "512 MiB" if kind in ("bzip2", "xz") else "2 GiB"
        print(f"\n### {kind}, {args.operation} ({os.path.getsize(archive) / 1e6:.0f} MB archive, "
              f"{member} member)\n")
        print("| tool | wall s | CPU s | max RSS MB | / first -T 1 | / 7zz |")
        print("|---|---|---|---|---|---|")
        base = f"{builds[0][0]} -T {threads[0]}"
        med = {n: statistics.median(w for w, _, _ in v) for n, v in results.items() if v}
        for name, _ in tools:
            if name in failed or not results[name]:
                print(f"| {name} | failed | | | | |")
                continue
            v = results[name]
            wall = med[name]
            cpu = statistics.median(c for _, c, _ in v)
            rss = max(m for _, _, m in v) / 1024
            vs_base = paired(rounds, name, base)
            vs_7zz = paired(rounds, name, "7zz")
            print(f"| {name} | {wall:.2f} | {cpu:.2f} | {rss:.0f} | {vs_base} | {vs_7zz} |")
    print("\nload after:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())


if __name__ == "__main__":
    main()
