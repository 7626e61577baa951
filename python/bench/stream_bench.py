#!/usr/bin/env python3
"""Reading a large archive from a pipe: resident memory and time, side by side in one run.

The archive (about 1.5 GB by default, made once and kept) is written the way a writer that
cannot seek writes it: Python's zipfile into a pipe, so every member's sizes follow its data
in a data descriptor. It holds one large deflated member of text, one large stored member of
noise (whose end only its descriptor tells) and a few thousand small deflated members. Each
reader gets it from `cat` through a pipe and runs as a process of its own under
/usr/bin/time, which gives its peak resident memory (the kernel's high-water mark) and the
wall time:

  punzip.stream       every member read in 1 MiB reads through punzip.stream(stdin)
  punzip testzip      punzip.ZipFile(stdin).testzip(): one pass in the library
  punzip extractall   punzip.ZipFile(stdin).extractall(a temporary directory)
  whole in memory     what punzip did before streams: the pipe read into memory, then
                      punzip.ZipFile(io.BytesIO(...)).testzip()
  zipfile + tempfile  zipfile (which needs to seek): the pipe copied to a temporary file,
                      then every member read in 1 MiB reads
  punzip -t -         the command
  bsdtar -xOf -       libarchive's streaming reader, every member to /dev/null

    PUNZIP_LIBRARY=build/libpunzip.so python3 python/bench/stream_bench.py [--size-mb 1500]
        [--punzip build/punzip] [--only NAME ...]
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

PYTHON_DIR = Path(__file__).resolve().parent.parent
REPOSITORY = PYTHON_DIR.parent
MIB = 1024 * 1024


class _Unseekable:
    """A file's writing end that cannot seek or tell, as a pipe's cannot."""

    def __init__(self, file) -> None:
        self._file = file

    def write(self, data) -> int:
        return self._file.write(data)

    def flush(self) -> None:
        self._file.flush()


def build_archive(path: Path, size: int) -> None:
    """Writes the benchmark's archive of about `size` bytes (before compression) to `path`."""
    partial = path.with_suffix(".partial")
    text_size, noise_size = size * 2 // 5, size * 9 // 20
    small_count, small_size = 3000, max(1, (size - text_size - noise_size) // 3000)
    block = b"".join(b"%08d the quick brown fox jumps over the lazy dog, %d times\n" % (i, i * 7)
                     for i in range(MIB // 64))
    with open(partial, "wb") as out, \
            zipfile.ZipFile(_Unseekable(out), "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        with z.open(zipfile.ZipInfo("text/big.txt"), "w", force_zip64=True) as member:
            for number in range(0, text_size, len(block)):
                member.write(b"%d\n" % number + block)
        info = zipfile.ZipInfo("noise/big.bin")
        info.compress_type = zipfile.ZIP_STORED
        with z.open(info, "w", force_zip64=True) as member:
            for _ in range(0, noise_size, 16 * MIB):
                member.write(os.urandom(16 * MIB))
        for number in range(small_count):
            z.writestr(f"small/{number:05d}.txt", (b"%d " % number + block)[:small_size])
    partial.rename(path)


def _python_case(body: str) -> list[str]:
    return [sys.executable, "-c", f"import sys, io, os, tempfile, zipfile\n"
            f"sys.path.insert(0, {str(PYTHON_DIR)!r})\nimport punzip\n{body}"]


CASES = {
    "punzip.stream": _python_case(
        "for info, member in punzip.stream(sys.stdin.buffer):\n"
        "    while member.read(1 << 20):\n"
        "        pass\n"),
    "punzip testzip": _python_case(
        "with punzip.ZipFile(sys.stdin.buffer) as archive:\n"
        "    assert archive.testzip() is None\n"),
    "punzip extractall": _python_case(
        "with tempfile.TemporaryDirectory() as out, punzip.ZipFile(sys.stdin.buffer) as a:\n"
        "    a.extractall(out)\n"),
    "whole in memory": _python_case(
        "with punzip.ZipFile(io.BytesIO(sys.stdin.buffer.read())) as archive:\n"
        "    assert archive.testzip() is None\n"),
    "zipfile + tempfile": _python_case(
        "import shutil\n"
        "with tempfile.TemporaryFile() as spool:\n"
        "    shutil.copyfileobj(sys.stdin.buffer, spool, 1 << 20)\n"
        "    spool.seek(0)\n"
        "    with zipfile.ZipFile(spool) as archive:\n"
        "        for info in archive.infolist():\n"
        "            with archive.open(info) as member:\n"
        "                while member.read(1 << 20):\n"
        "                    pass\n"),
}


def measure(command: list[str], archive: Path, environment: dict[str, str],
            stdout=subprocess.DEVNULL) -> tuple[float, float]:
    """Peak resident MB and wall seconds of `command` reading `archive` from a pipe."""
    with tempfile.NamedTemporaryFile("r") as report:
        cat = subprocess.Popen(["cat", str(archive)], stdout=subprocess.PIPE)
        run = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M %e"] + command,
                             stdin=cat.stdout, stdout=stdout, stderr=subprocess.PIPE,
                             env=environment)
        cat.stdout.close()
        cat.wait()
        if run.returncode != 0:
            raise SystemExit(f"{command[0]} failed: {run.stderr.decode(errors='replace')[-2000:]}")
        peak_kb, seconds = report.read().split()[-2:]
    return int(peak_kb) / 1024, float(seconds)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size-mb", type=int, default=1500)
    parser.add_argument("--punzip", default=str(REPOSITORY / "build" / "punzip"))
    parser.add_argument("--only", nargs="*", default=None)
    parser.add_argument("--dir", default=tempfile.gettempdir())
    options = parser.parse_args()

    archive = Path(options.dir) / f"punzip-stream-bench-{options.size_mb}.zip"
    if not archive.exists():
        print(f"making {archive} ...", flush=True)
        build_archive(archive, options.size_mb * MIB)
    with zipfile.ZipFile(archive) as listed:
        infos = listed.infolist()
        unpacked = sum(info.file_size for info in infos)
        assert all(info.flag_bits & 8 for info in infos), "members without data descriptors"
    print(f"{archive.name}: {archive.stat().st_size / MIB:.0f} MiB from a pipe, "
          f"{unpacked / MIB:.0f} MiB in {len(infos)} members, every one with a data descriptor")
    print(f"load average at the start: {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors")

    environment = dict(os.environ)
    environment.setdefault("PUNZIP_LIBRARY", str(REPOSITORY / "build" / "libpunzip.so"))
    cases = dict(CASES)
    if Path(options.punzip).exists():
        cases["punzip -t -"] = [options.punzip, "-t", "-"]
    if shutil.which("bsdtar"):
        cases["bsdtar -xOf -"] = ["bsdtar", "-xOf", "-"]
    print(f"{'reader':22} {'peak resident':>14} {'time':>8} {'MiB/s':>7}")
    for name, command in cases.items():
        if options.only and name not in options.only:
            continue
        peak, seconds = measure(command, archive, environment)
        rate = unpacked / MIB / seconds if seconds else float("inf")
        print(f"{name:22} {peak:11.1f} MB {seconds:7.2f}s {rate:7.0f}", flush=True)


if __name__ == "__main__":
    main()
