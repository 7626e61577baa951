#!/usr/bin/env python3
"""Reading every member of a large deflated archive through punzip and through zipfile, in
one run of the same process: each member read whole (ZipFile.read) and streamed in 64 KiB
reads, the best of several rounds, with the ratios at the end. The archive (about 100 MB of
files from /usr/include and /usr/lib, deflated at zipfile's default level) is made once and
kept for later runs.

    PUNZIP_LIBRARY=build/libpunzip.so python3 python/bench/read_bench.py [--rounds 3] [--extract]
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import threading
import time
import zipfile
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import punzip  # noqa: E402

SOURCES = ("/usr/include", "/usr/lib")
LARGEST_FILE = 16 * 1024 * 1024
CHUNK = 64 * 1024


def build_archive(path: Path, target_bytes: int) -> None:
    total = 0
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for root in SOURCES:
            for directory, folders, files in os.walk(root):
                folders.sort()
                for name in sorted(files):
                    file = Path(directory, name)
                    try:
                        if file.is_symlink() or not file.is_file():
                            continue
                        size = file.stat().st_size
                        if size > LARGEST_FILE:
                            continue
                        archive.write(file, str(file).lstrip("/"))
                    except OSError:
                        continue
                    total += size
                    if total >= target_bytes:
                        return


def verify(path: Path) -> None:
    """Both read every member to the same bytes (checked once, outside the timings)."""
    with punzip.ZipFile(path) as ours, zipfile.ZipFile(path) as theirs:
        for info in theirs.infolist():
            data = ours.read(info.filename)
            if zlib.crc32(data) != info.CRC or data != theirs.read(info):
                raise SystemExit(f"{info.filename}: punzip and zipfile differ")


def read_whole(module, path: Path) -> int:
    size = 0
    with module.ZipFile(path) as archive:
        for info in archive.infolist():
            size += len(archive.read(info))
    return size


def read_streamed(module, path: Path) -> int:
    size = 0
    with module.ZipFile(path) as archive:
        for info in archive.infolist():
            with archive.open(info) as stream:
                while chunk := stream.read(CHUNK):
                    size += len(chunk)
    return size


def read_threads(path: Path, count: int) -> int:
    sizes = [0] * count
    with punzip.ZipFile(path) as archive:
        infos = archive.infolist()

        def work(slot: int) -> None:
            for info in infos[slot::count]:
                sizes[slot] += len(archive.read(info))

        threads = [threading.Thread(target=work, args=(slot,)) for slot in range(count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    return sum(sizes)


def extract_all(module, path: Path, threads: int | None = None) -> int:
    with tempfile.TemporaryDirectory(prefix="punzip-bench-") as destination:
        with module.ZipFile(path) as archive:
            if threads is None:
                archive.extractall(destination)
            else:
                archive.extractall(destination, threads=threads)
            return sum(info.file_size for info in archive.infolist())


def best_of(rounds: int, function, *arguments) -> tuple[float, int]:
    best, result = float("inf"), 0
    for _ in range(rounds):
        start = time.perf_counter()
        result = function(*arguments)
        best = min(best, time.perf_counter() - start)
    return best, result


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--archive", type=Path, default=Path("/tmp/punzip-read-bench.zip"))
    parser.add_argument("--megabytes", type=int, default=100, help="uncompressed size to gather")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--threads", type=int, default=4,
                        help="also read with punzip on this many Python threads, and extract "
                             "with this many library workers (0: skip)")
    parser.add_argument("--extract", action="store_true",
                        help="also time extractall into a temporary directory")
    options = parser.parse_args()

    if not options.archive.exists():
        print(f"making {options.archive} from {', '.join(SOURCES)} ...", flush=True)
        partial = options.archive.with_suffix(".partial")
        build_archive(partial, options.megabytes * 1024 * 1024)
        partial.replace(options.archive)
    with zipfile.ZipFile(options.archive) as archive:
        infos = archive.infolist()
        raw = sum(info.file_size for info in infos)
        packed = options.archive.stat().st_size
    print(f"archive {options.archive}: {len(infos)} members, {raw / 1e6:.1f} MB, "
          f"{packed / 1e6:.1f} MB on disk; library {punzip.library_path}")

    verify(options.archive)
    figures = {}
    for label, function, arguments in [
        ("zipfile read()", read_whole, (zipfile, options.archive)),
        ("punzip read()", read_whole, (punzip, options.archive)),
        ("zipfile open() 64 KiB reads", read_streamed, (zipfile, options.archive)),
        ("punzip open() 64 KiB reads", read_streamed, (punzip, options.archive)),
    ] + ([(f"punzip read() on {options.threads} threads", read_threads,
           (options.archive, options.threads))] if options.threads > 0 else []) + ([
        ("zipfile extractall()", extract_all, (zipfile, options.archive)),
        ("punzip extractall()", extract_all, (punzip, options.archive)),
        (f"punzip extractall(threads={options.threads})", extract_all,
         (punzip, options.archive, options.threads)),
    ] if options.extract else []):
        seconds, size = best_of(options.rounds, function, *arguments)
        if size != raw:
            raise SystemExit(f"{label}: read {size} bytes of {raw}")
        figures[label] = seconds
        print(f"{label:38s} {seconds:8.3f} s  {size / seconds / 1e6:8.1f} MB/s", flush=True)

    whole = figures["zipfile read()"] / figures["punzip read()"]
    streamed = figures["zipfile open() 64 KiB reads"] / figures["punzip open() 64 KiB reads"]
    print(f"punzip is {whole:.2f}x zipfile reading members whole, {streamed:.2f}x streamed "
          "(one thread)")
    if options.threads > 0:
        label = f"punzip read() on {options.threads} threads"
        print(f"on {options.threads} threads: {figures['zipfile read()'] / figures[label]:.2f}x "
              "zipfile's one thread")
    if options.extract:
        reference = figures["zipfile extractall()"]
        workers = figures[f"punzip extractall(threads={options.threads})"]
        print(f"extractall: {reference / figures['punzip extractall()']:.2f}x zipfile on one "
              f"thread, {reference / workers:.2f}x with {options.threads} workers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
