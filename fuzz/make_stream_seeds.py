#!/usr/bin/env python3
"""Builds the seed corpora of fuzz_stream and fuzz_recover: archives in the forms a pipe
brings (Python's zipfile writing to a stream that cannot seek, so with data descriptors;
stored and deflated members; a member that holds an archive of its own) and the same archives
cut short, as a download that stopped would leave them.

    fuzz/make_stream_seeds.py OUTDIR

writes OUTDIR/stream/ (an option byte in front, see fuzz_stream.cpp) and OUTDIR/recover/."""
import hashlib
import io
import os
import sys
import zipfile


class Unseekable(io.RawIOBase):
    """A sink that cannot tell or seek, as a pipe: zipfile then writes descriptors."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def save(directory, data):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def archive(members, stream):
    sink = Unseekable() if stream else io.BytesIO()
    with zipfile.ZipFile(sink, "w") as z:
        for name, data, method in members:
            z.writestr(zipfile.ZipInfo(name), data, compress_type=method)
    return bytes(sink.data if stream else sink.getvalue())


def main():
    out = sys.argv[1]
    text = b"".join(b"line %d of the member\n" % i for i in range(300))
    inner = archive([("inner.txt", b"hidden inside", zipfile.ZIP_STORED)], False)
    sets = [
        [("a.txt", text, zipfile.ZIP_DEFLATED), ("b.bin", bytes(range(256)) * 4, zipfile.ZIP_STORED)],
        [("dir/", b"", zipfile.ZIP_STORED), ("dir/c.txt", b"PK\x07\x08 looks like a descriptor", zipfile.ZIP_STORED)],
        [("nested.zip", inner, zipfile.ZIP_STORED), ("after.txt", b"after", zipfile.ZIP_DEFLATED)],
        [("empty", b"", zipfile.ZIP_DEFLATED), ("bz.txt", text, zipfile.ZIP_BZIP2)],
    ]
    for members in sets:
        for stream in (True, False):
            whole = archive(members, stream)
            for cut in (len(whole), len(whole) * 2 // 3, len(whole) // 3):
                piece = whole[:cut]
                save(os.path.join(out, "recover"), piece)
                for option in (0, 1, 2):
                    save(os.path.join(out, "stream"), bytes([option]) + piece)


if __name__ == "__main__":
    main()
