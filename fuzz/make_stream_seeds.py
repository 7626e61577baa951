#!/usr/bin/env python3
"""Builds the seed corpora of fuzz_stream and fuzz_recover: archives in the forms a pipe
brings (Python's zipfile writing to a stream that cannot seek, so with data descriptors;
stored and deflated members; a member that holds an archive of its own) and the same archives
cut short, as a download that stopped would leave them; and members under the traditional
cipher with the password "pw" (which fuzz_stream gives with option bit 2), their sizes in the
local header or in a descriptor after the data.

    fuzz/make_stream_seeds.py OUTDIR

writes OUTDIR/stream/ (an option byte in front, see fuzz_stream.cpp) and OUTDIR/recover/."""
import hashlib
import io
import os
import struct
import sys
import zipfile
import zlib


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


class TraditionalCipher:
    """PKWARE's traditional cipher, as the application note describes it."""

    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for c in password:
            self.update(c)

    @staticmethod
    def crc(value, byte):
        return zlib.crc32(bytes([byte]), value ^ 0xFFFFFFFF) ^ 0xFFFFFFFF

    def update(self, plain):
        k = self.keys
        k[0] = self.crc(k[0], plain)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = self.crc(k[2], k[1] >> 24)

    def encrypt(self, data):
        out = bytearray()
        for b in data:
            t = (self.keys[2] | 2) & 0xFFFF
            out.append(b ^ (((t * (t ^ 1)) >> 8) & 0xFF))
            self.update(b)
        return bytes(out)


def encrypted_archive(members, password=b"pw"):
    """Deflated members under the traditional cipher; `follows`: sizes in a descriptor."""
    body, central = bytearray(), bytearray()
    time, date = 0x6000, 0x5A21
    for name, data, follows in members:
        name = name.encode()
        packed = zlib.compressobj(6, zlib.DEFLATED, -15)
        packed = packed.compress(data) + packed.flush()
        crc = zlib.crc32(data)
        cipher = TraditionalCipher(password)
        check = (time >> 8) if follows else (crc >> 24)
        sealed = cipher.encrypt(bytes(range(11)) + bytes([check]) + packed)
        flags = 1 | (8 if follows else 0)
        offset = len(body)
        sizes = (0, 0, 0) if follows else (crc, len(sealed), len(data))
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, 8, time, date, *sizes,
                            len(name), 0) + name + sealed
        if follows:
            body += struct.pack("<IIII", 0x08074B50, crc, len(sealed), len(data))
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, 8, time, date,
                               crc, len(sealed), len(data), len(name), 0, 0, 0, 0, 0,
                               offset) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central),
                      len(body), 0)
    return bytes(body + central + end)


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
    secret = encrypted_archive([("sized.txt", text, False), ("follows.txt", text, True)])
    for cut in (len(secret), len(secret) // 2):
        for option in (4, 5, 0):
            save(os.path.join(out, "stream"), bytes([option]) + secret[:cut])


if __name__ == "__main__":
    main()
