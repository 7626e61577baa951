#!/usr/bin/env python3
"""Seeds for fuzz_parallel_inflate: zlib streams of small blocks (so that chunks of a few
hundred bytes find block starts), with matches at every distance class, fixed and stored
blocks, stores of deflate data (false starts), damaged and cut streams, and Deflate64 members
made by 7-Zip when it is installed. Each seed is two control bytes and the member data.
    fuzz/make_parallel_seeds.py OUT_DIR
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile
import zlib

WORDS = [b"member ", b"window ", b"archive ", b"\n", b"chunk ", b"of ", b"marker ", b"block "]


def text(size, seed):
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        if len(out) > 5000 and rng.randrange(40) == 0:
            back, length = rng.randrange(1, min(len(out), 32768)), rng.randrange(3, 200)
            for _ in range(length):
                out.append(out[-back])
            continue
        out += rng.choice(WORDS)
    return bytes(out[:size])


def letters(size, seed):
    rng = random.Random(seed)
    return bytes(rng.choice(b"abcdefghijklmnop") for _ in range(size))


def raw(data, level=6, mem=1, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, mem, strategy)
    return c.compress(data) + c.flush()


def seed(out, name, control0, control1, member):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([control0, control1]) + member)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    distances = []
    rng = random.Random(7)
    data = bytearray()
    for d in (1, 3, 5, 9, 17, 33, 65, 129, 257, 513, 1025, 2049, 4097, 8193, 16385, 24577):
        fresh = letters(d, d)
        data += fresh
        for _ in range(2):
            for _ in range(min(d, 100) + 20):
                data.append(data[-d])
    cases = {
        "text_small_blocks": raw(text(20000, 1), 6, 1),
        "text_level1": raw(text(16000, 2), 1, 1),
        "text_level9_mem2": raw(text(24000, 3), 9, 2),
        "distance_classes": raw(bytes(data), 9, 1),
        "fixed_only": raw(text(12000, 4), 6, 1, zlib.Z_FIXED),
        "stored_only": raw(bytes(rng.randrange(256) for _ in range(6000)), 0),
        "stored_deflate_inside": raw(raw(text(12000, 5), 6, 1), 0),
        "runs": raw(b"a" * 30000 + b"b" * 20000, 9, 1),
        "tiny": raw(b"hello, chunks", 6),
    }
    good = dict(cases)
    damaged = bytearray(good["text_small_blocks"])
    for k in range(len(damaged) // 2, len(damaged) // 2 + 16):
        damaged[k] ^= 0xA5
    cases["damaged"] = bytes(damaged)
    cases["cut_short"] = good["text_level1"][: len(good["text_level1"]) * 2 // 3]
    for i, (name, member) in enumerate(sorted(cases.items())):
        seed(out, name, (i % 4) << 1, i % 8, member)
    seed(out, "text_stop_early", (2 << 3) | 2, 3, good["text_small_blocks"])
    if shutil.which("7zz"):
        with tempfile.TemporaryDirectory() as tmp:
            content = text(40000, 9) + letters(3000, 10) + text(40000, 9)[:30000]
            with open(os.path.join(tmp, "c.bin"), "wb") as f:
                f.write(content)
            subprocess.run(["7zz", "a", "-tzip", "-bso0", "-bsp0", "-mm=Deflate64", "-mx=5",
                            "d.zip", "c.bin"], cwd=tmp, check=True)
            with zipfile.ZipFile(os.path.join(tmp, "d.zip")) as z:
                info = z.infolist()[0]
            with open(os.path.join(tmp, "d.zip"), "rb") as f:
                blob = f.read()
            start = info.header_offset + 30 + len(info.filename.encode()) + \
                int.from_bytes(blob[info.header_offset + 28:info.header_offset + 30], "little")
            member = blob[start:start + info.compress_size]
            seed(out, "deflate64_7zip", 1 | (1 << 1), 5, member)
            seed(out, "deflate64_7zip_small_chunks", 1 | (3 << 1), 1, member)


if __name__ == "__main__":
    main()
