#!/usr/bin/env python3
"""Seeds for fuzz_parallel_xz: xz streams of many small blocks written by the xz command (with
the blocks' sizes in their headers, as xz -T writes them, and without, as one thread writes
them), with each check type, and streams damaged in a block, in a check, in the index, cut
short, padded, and two streams in a row. Each seed is one control byte and the member data.
    fuzz/make_parallel_xz_seeds.py OUT_DIR
"""
import os
import random
import subprocess
import sys

WORDS = [b"member ", b"block ", b"index ", b"\n", b"stream ", b"of ", b"check ", b"xz "]


def text(size, seed):
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        if rng.randrange(30) == 0:
            out += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 60)))
        out += rng.choice(WORDS)
    return bytes(out[:size])


def xz(data, *options):
    return subprocess.run(["xz", "-c", "-6", *options], input=data, capture_output=True,
                          check=True).stdout


def flipped(data, at):
    b = bytearray(data)
    b[at] ^= 0x20
    return bytes(b)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    content = text(40000, 1)
    threaded = xz(content, "-T2", "--block-size=3000")
    cases = {
        "threaded_crc64": threaded,
        "one_thread_blocks_crc32": xz(content, "-T1", "--block-size=5000", "--check=crc32"),
        "threaded_sha256": xz(text(20000, 2), "-T2", "--block-size=2500", "--check=sha256"),
        "threaded_no_check": xz(text(20000, 3), "-T2", "--block-size=4000", "--check=none"),
        "single_block": xz(text(8000, 4), "-T1"),
        "empty": xz(b"", "-T1"),
        "two_streams": xz(text(9000, 5), "-T2", "--block-size=2000") +
                       xz(text(9000, 6), "-T2", "--block-size=2000"),
        "padded": threaded + b"\0" * 8,
        "badly_padded": threaded + b"\0" * 3,
        "bytes_after": threaded + b"PK\x07\x08",
        "damaged_block": flipped(threaded, len(threaded) // 2),
        "damaged_early": flipped(threaded, 200),
        "damaged_index": flipped(threaded, len(threaded) - 20),
        "damaged_footer": flipped(threaded, len(threaded) - 5),
        "cut_short": threaded[: len(threaded) * 2 // 3],
        "cut_before_footer": threaded[:-12],
    }
    for i, (name, member) in enumerate(sorted(cases.items())):
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([i % 4]) + member)
    with open(os.path.join(out, "threaded_stop_early"), "wb") as f:
        f.write(bytes([(5 << 2) | 1]) + threaded)


if __name__ == "__main__":
    main()
