#!/usr/bin/env python3
"""fsspec over many archives, in one run of one process: punzip's file system (pzip://)
against fsspec's own zip:// (built on zipfile), each listing and reading every member of 200
archives (fs.cat of every member's path: pzip decodes members of 256 KiB or more on average
on up to 4 threads, these one after another as zip:// does), and one member at a time
(cat_file), the best of several rounds; then the same read as a Dask bag (punzip.dask) on a
LocalCluster of 1, 2 and 4 worker processes, for the speedup curve: one partition per member,
and one per archive (members_per_partition=20), since each Dask task costs the scheduler a few
milliseconds. The archives (deflated CSV members, about 100 MB in all) are made once and kept
for later runs.

    PUNZIP_LIBRARY=build/libpunzip.so python3 python/bench/fs_bench.py [--rounds 3] [--no-dask]
"""

from __future__ import annotations

import argparse
import random
import sys
import time
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import fsspec  # noqa: E402

import punzip.fs  # noqa: E402,F401  (registers pzip)

MEMBERS = 20


def make_archives(directory: Path, count: int) -> list[Path]:
    directory.mkdir(parents=True, exist_ok=True)
    generator = random.Random(2024)
    words = [bytes(generator.choices(b"abcdefghijklmnopqrstuvwxyz", k=generator.randint(3, 9)))
             for _ in range(2000)]
    paths = []
    for number in range(count):
        path = directory / f"part{number:03d}.zip"
        paths.append(path)
        if path.exists():
            continue
        partial = path.with_suffix(".partial")
        with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
            for k in range(MEMBERS):
                rows = [b"id,name,value,comment"]
                for row in range(generator.randint(300, 700)):
                    rows.append(b"%d,%s,%d,%s" % (row, generator.choice(words),
                                                  generator.randint(0, 10**6),
                                                  b" ".join(generator.choices(words, k=6))))
                archive.writestr(f"data/{k // 5}/table{k:02d}.csv", b"\n".join(rows) + b"\n")
        partial.replace(path)
    return paths


def read_one_by_one(protocol: str, paths: list[Path]) -> int:
    total = 0
    for path in paths:
        fs = fsspec.filesystem(protocol, fo=str(path), skip_instance_cache=True)
        for name in fs.find(""):
            total += len(fs.cat_file(name))
    return total


def read_everything(protocol: str, paths: list[Path]) -> int:
    total = 0
    for path in paths:
        fs = fsspec.filesystem(protocol, fo=str(path), skip_instance_cache=True)
        total += sum(len(data) for data in fs.cat(fs.find("")).values())
    return total


def best_of(rounds: int, function, *arguments) -> tuple[float, int]:
    best, result = float("inf"), 0
    for _ in range(rounds):
        start = time.perf_counter()
        result = function(*arguments)
        best = min(best, time.perf_counter() - start)
    return best, result


def dask_curve(paths: list[Path], rounds: int, counts: list[int],
               per_partition: int) -> dict[int, tuple[float, int]]:
    import distributed

    import punzip.dask

    figures = {}
    for workers in counts:
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                      silence_logs=40) as cluster, \
                distributed.Client(cluster) as client:
            client.run(lambda: __import__("punzip.fs"))  # the import is not what is timed

            def run() -> int:
                bag = punzip.dask.read_members([str(p) for p in paths], "**",
                                               members_per_partition=per_partition)
                return bag.map(lambda member: len(member.data)).sum().compute()

            run()  # warm: the workers open their archives' first time outside the timing
            best, size = float("inf"), 0
            for _ in range(rounds):
                # Once the cluster has let go of the last run's results, so that no round
                # finds the partitions already in memory.
                while any(client.has_what().values()):
                    time.sleep(0.05)
                start = time.perf_counter()
                size = run()
                best = min(best, time.perf_counter() - start)
            figures[workers] = (best, size)
    return figures


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--directory", type=Path, default=Path("/tmp/punzip-fs-bench-200"))
    parser.add_argument("--archives", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--no-dask", action="store_true")
    options = parser.parse_args()

    paths = make_archives(options.directory, options.archives)
    raw = sum(i.file_size for p in paths for i in zipfile.ZipFile(p).infolist())
    packed = sum(p.stat().st_size for p in paths)
    print(f"{len(paths)} archives of {MEMBERS} members: {raw / 1e6:.1f} MB, "
          f"{packed / 1e6:.1f} MB on disk; library {punzip.library_path}")

    figures = {}
    for label, function, protocol in [
            ("fsspec zip:// cat(all)", read_everything, "zip"),
            ("punzip pzip:// cat(all)", read_everything, "pzip"),
            ("fsspec zip:// cat_file each", read_one_by_one, "zip"),
            ("punzip pzip:// cat_file each", read_one_by_one, "pzip")]:
        seconds, size = best_of(options.rounds, function, protocol, paths)
        if size != raw:
            raise SystemExit(f"{label}: read {size} bytes of {raw}")
        figures[label] = seconds
        print(f"{label:30s} {seconds:8.3f} s  {raw / seconds / 1e6:8.1f} MB/s", flush=True)
    print(f"pzip:// is {figures['fsspec zip:// cat(all)'] / figures['punzip pzip:// cat(all)']:.2f}x "
          "fsspec's zip:// reading every member with cat, "
          f"{figures['fsspec zip:// cat_file each'] / figures['punzip pzip:// cat_file each']:.2f}x "
          "one member at a time (one process)")

    if not options.no_dask:
        for per_partition, label in [(1, "member"), (MEMBERS, "archive")]:
            curve = dask_curve(paths, options.rounds, [1, 2, 4], per_partition)
            for workers, (seconds, size) in curve.items():
                if size != raw:
                    raise SystemExit(f"dask on {workers}: read {size} bytes of {raw}")
                print(f"dask bag, a partition per {label:7s}, {workers} worker(s) {seconds:8.3f} s"
                      f"  {raw / seconds / 1e6:7.1f} MB/s  speedup {curve[1][0] / seconds:.2f}x",
                      flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
