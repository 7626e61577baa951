#!/usr/bin/env python3
"""Builds the seed corpora of the fuzz targets from the fixture archives and from small
archives made here with Python's zipfile and zlib.

    fuzz/make_seeds.py OUTDIR

writes OUTDIR/<target>/ for archive, inflate, explode, unshrink and unreduce. Member data
comes from the fixtures' raw bytes (cut to 24 KiB for the decoders); each archive seed also
gets a few variants of the option bytes in front (see fuzz_archive.cpp and member_driver.h)."""
import hashlib
import io
import os
import struct
import sys
import zipfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(ROOT, "tests", "data", "fixtures")
DECODER_CUT = 24 * 1024
ARCHIVE_LIMIT = 60 * 1024


def save(directory, data):
    os.makedirs(directory, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def raw_members(path):
    """(info, raw member bytes as stored) for every member of a fixture."""
    with open(path, "rb") as f:
        blob = f.read()
    try:
        zf = zipfile.ZipFile(io.BytesIO(blob))
    except Exception:
        return blob, []
    out = []
    for info in zf.infolist():
        off = info.header_offset
        if blob[off:off + 4] != b"PK\x03\x04":
            continue
        nlen, xlen = struct.unpack("<HH", blob[off + 26:off + 30])
        start = off + 30 + nlen + xlen
        out.append((info, blob[start:start + info.compress_size]))
    return blob, out


def single_member_archive(info, data, flags=None):
    """A one-member archive around raw member bytes, keeping method, flags and CRC."""
    name = info.filename.encode("cp437", "replace")
    flags = info.flag_bits if flags is None else flags
    flags &= ~0x0008
    dostime = info.date_time
    t = (dostime[3] << 11) | (dostime[4] << 5) | (dostime[5] // 2)
    d = ((dostime[0] - 1980) << 9) | (dostime[1] << 5) | dostime[2]
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, info.compress_type, t, d,
                        info.CRC, len(data), info.file_size, len(name), 0) + name
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, info.compress_type,
                          t, d, info.CRC, len(data), info.file_size, len(name), 0, 0, 0, 0,
                          info.external_attr, 0) + name
    cd_off = len(local) + len(data)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), cd_off, 0)
    return local + data + central + end


def made_archives():
    """Small archives of the shapes that matter: stored, deflated, directories, a comment,
    data descriptors, hostile names, an empty archive."""
    text = b"The quick brown fox jumps over the lazy dog.\n" * 40
    binary = bytes((i * 37 + (i >> 3)) & 0xFF for i in range(3000))
    out = []

    def make(entries, comment=b"", **kw):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", **kw) as z:
            for name, data, method in entries:
                if name.endswith("/"):
                    z.writestr(zipfile.ZipInfo(name), b"")
                else:
                    z.writestr(name, data, compress_type=method)
            z.comment = comment
        return buf.getvalue()

    S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
    out.append(make([("A.TXT", text, S), ("lib/B.BIN", binary, D), ("lib/", b"", S)],
                    comment=b"an archive comment"))
    out.append(make([("empty.txt", b"", S), ("one", b"x", D)]))
    out.append(make([]))
    out.append(make([("../evil.txt", b"evil", S), ("/abs/x.txt", b"abs", S),
                     ("a/../../b.txt", b"b", D), ("ok/..", b"c", S)]))
    out.append(make([("dup.txt", b"first", S), ("DUP.TXT", b"second", D),
                     ("dup.txt", b"third", S)]))
    out.append(make([("a.txt", text, D), ("b.txt", text, D), ("c.txt", b"", S)],
                    comment=b"x" * 300))
    # A data descriptor member written by streaming.
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("streamed.txt", "w") as w:
            w.write(text)
    out.append(buf.getvalue())
    # A deflate bomb in miniature: a long run.
    out.append(make([("zeros.bin", bytes(200000), D)]))
    return out


def control(byte0, usize, offset, sizecase):
    usize = min(usize, 0xFFFFF)
    return bytes([byte0, usize & 0xFF, (usize >> 8) & 0xFF, (usize >> 16) & 0xFF,
                  offset & 0xFF, (offset >> 8) & 0xFF, sizecase])


def main():
    outdir = sys.argv[1]
    archives = []
    for sub, _, files in os.walk(FIXTURES):
        for f in sorted(files):
            if not f.upper().endswith(".ZIP"):
                continue
            path = os.path.join(sub, f)
            blob, members = raw_members(path)
            if len(blob) <= ARCHIVE_LIMIT:
                archives.append(blob)
            for info, data in members:
                encrypted = info.flag_bits & 1
                if len(data) <= ARCHIVE_LIMIT:
                    archives.append(single_member_archive(info, data))
                elif not encrypted:
                    # Cut short: the decoders meet the end of the member mid-stream.
                    archives.append(single_member_archive(info, data[:ARCHIVE_LIMIT]))
                if encrypted:
                    continue
                cut = data[:DECODER_CUT]
                method = info.compress_type
                usize = info.file_size if len(cut) == len(data) else min(info.file_size, 200000)
                if method == 8:
                    for b0, off in ((1, 0), (0, 29990)):
                        save(os.path.join(outdir, "inflate"), control(b0, usize, off, 0) + cut)
                elif method == 6:
                    b0 = 1 | (info.flag_bits & 6)
                    save(os.path.join(outdir, "explode"), control(b0, usize, 0, 0) + cut)
                    save(os.path.join(outdir, "explode"), control(b0 & ~1, usize, 29999, 0) + cut)
                elif method == 1:
                    save(os.path.join(outdir, "unshrink"), control(1, usize, 0, 0) + cut)
                    save(os.path.join(outdir, "unshrink"), control(0, usize, 29995, 0) + cut)
                elif 2 <= method <= 5:
                    b0 = 1 | ((method - 2) << 3)
                    save(os.path.join(outdir, "unreduce"), control(b0, usize, 0, 0) + cut)
                    save(os.path.join(outdir, "unreduce"), control(b0 & ~1, usize, 29997, 0) + cut)
    archives += made_archives()
    # Deflate streams of zlib's own for inflate: every strategy and level.
    sample = (b"abcabcabd" * 300 + bytes(range(256)) * 8 + b"\x00" * 5000)
    for level in (0, 1, 6, 9):
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY,
                         zlib.Z_RLE, zlib.Z_FIXED):
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
            stream = c.compress(sample) + c.flush()
            save(os.path.join(outdir, "inflate"), control(1, len(sample), 0, 0) + stream)
    options = (b"\x00\x00\x00\x00", b"\x44\x81\x00\x00", b"\x03\xc0\x01\x01", b"\x68\x4a\x02\x02",
               b"\x88\x40\x00\x00")
    for a in archives:
        for opt in options:
            save(os.path.join(outdir, "archive"), opt + a)


if __name__ == "__main__":
    main()
