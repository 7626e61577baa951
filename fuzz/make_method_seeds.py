#!/usr/bin/env python3
"""Seeds for the library-method fuzz targets (fuzz_bzip2, fuzz_lzma, fuzz_xz, fuzz_zstd):
small members made by Python's bz2 and lzma modules and by the zstd command, each behind
the five control bytes of method_fuzz.h (span size, flags, recorded size).
    fuzz/make_method_seeds.py OUT_DIR     # writes OUT_DIR/<target>/seed-N
"""
import bz2
import lzma
import os
import subprocess
import sys

TEXTS = [
    b"",
    b"a",
    b"hello, hello, hello world\n" * 40,
    bytes(range(256)) * 8,
    b"".join(b"%d %s\n" % (i, b"member" * (i % 7)) for i in range(400)),
    bytes((i * 7919) & 0xFF for i in range(3000)),
]


def control(span, flags, size):
    size &= 0xFFFFF
    return bytes([span, flags, size & 0xFF, (size >> 8) & 0xFF, size >> 16])


def zip_lzma(data):
    props = lzma._encode_filter_properties({"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16})
    raw = lzma.compress(data, format=lzma.FORMAT_RAW,
                        filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16}])
    # liblzma always writes the end marker: the seeds without the flag are refused at the
    # recorded size, a start for mutations all the same.
    return b"\x09\x14\x05\x00" + props + raw


def zstd(data):
    return subprocess.run(["zstd", "-q", "-c", "-19"], input=data, check=True,
                          stdout=subprocess.PIPE).stdout


def main():
    out = sys.argv[1]
    seeds = {"bzip2": [], "lzma": [], "xz": [], "zstd": []}
    for i, text in enumerate(TEXTS):
        span = i % 7
        seeds["bzip2"].append(control(span, 0, len(text)) + bz2.compress(text, 1))
        seeds["lzma"].append(control(span, 2, len(text)) + zip_lzma(text))
        seeds["lzma"].append(control(span, 0, len(text)) + zip_lzma(text))
        seeds["xz"].append(control(span, 0, len(text)) +
                           lzma.compress(text, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64))
        seeds["zstd"].append(control(span, 0, len(text)) + zstd(text))
    # Several streams and frames in one member.
    seeds["bzip2"].append(control(1, 0, 0) + bz2.compress(b"one") + bz2.compress(b"two"))
    seeds["xz"].append(control(2, 0, 0) + lzma.compress(b"one", format=lzma.FORMAT_XZ) +
                       b"\0" * 4 + lzma.compress(b"two", format=lzma.FORMAT_XZ, check=lzma.CHECK_SHA256))
    seeds["zstd"].append(control(3, 0, 0) + zstd(b"one") +
                         b"\x50\x2a\x4d\x18\x03\x00\x00\x00abc" + zstd(b"two"))
    for target, items in seeds.items():
        os.makedirs(os.path.join(out, target), exist_ok=True)
        for n, seed in enumerate(items):
            with open(os.path.join(out, target, "seed-%d" % n), "wb") as f:
                f.write(seed)


if __name__ == "__main__":
    main()
