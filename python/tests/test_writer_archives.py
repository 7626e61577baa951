"""Archives as other writers make them, through the package: the extended timestamps that
bsdtar, Go and 7-Zip store past 2038 and before 1970 give those times in `date_time` and
`mtime` and on the files written; and an archive read from a file object whose name has the
parts of a split set beside it never opens them."""

from __future__ import annotations

import os
import struct
import time
import zipfile
import zlib
from pathlib import Path

import pytest

import punzip
from conftest import write_zip

T2040 = 2214129600  # 2040-02-29 12:00:00 UTC
T1965 = -152640000  # 1965-03-01 08:00:00 UTC
T1950 = -631152000  # 1950-01-01 00:00:00 UTC


def unix_time(seconds: int) -> bytes:
    """The extended timestamp field as bsdtar writes it: 32 unsigned bits."""
    return struct.pack("<HHBI", 0x5455, 5, 1, seconds % 2**32)


def ntfs_time(seconds: int) -> bytes:
    ticks = (seconds + 11644473600) * 10**7
    return struct.pack("<HHIHHQQQ", 0x000A, 32, 0, 1, 24, ticks, ticks, ticks)


def timed(name: str, when: tuple[int, ...], extra: bytes) -> tuple[zipfile.ZipInfo, bytes]:
    info = zipfile.ZipInfo(name, when)
    info.extra = extra
    return info, name.encode()


def local_fields(seconds: int) -> tuple[int, ...]:
    try:
        return tuple(time.localtime(seconds)[:6])
    except (OverflowError, OSError):  # a platform whose localtime stops at 1970
        pytest.skip("this platform's localtime does not reach %d" % seconds)


CASES = [
    ("leap2040.txt", (2040, 2, 29, 12, 0, 0), unix_time(T2040), T2040),
    ("march1965.txt", (1980, 1, 1, 0, 0, 0), unix_time(T1965), T1965),
    ("ntfs1950.txt", (1980, 1, 1, 0, 0, 0), ntfs_time(T1950), T1950),
]


def test_times_past_2038_and_before_1970_read_and_set_exactly(tmp_path: Path) -> None:
    path = write_zip(tmp_path / "timed.zip", [timed(n, when, extra) for n, when, extra, _ in CASES])
    with punzip.ZipFile(path) as archive, zipfile.ZipFile(path) as reference:
        for name, _, _, seconds in CASES:
            info = archive.getinfo(name)
            assert info.mtime == seconds, name
            local_fields(seconds)  # (skips where localtime cannot show the time)
            # date_time is the stored DOS field, as zipfile gives it; mtime the exact time.
            assert info.date_time == reference.getinfo(name).date_time, name
        archive.extractall(tmp_path / "out")
    for name, _, _, seconds in CASES:
        assert os.stat(tmp_path / "out" / name).st_mtime_ns == seconds * 10**9, name


def split_set(directory: Path) -> bytes:
    """A set of two parts, upload.z01 (the member) and upload.zip (the directory, disk 1),
    written beside each other; returns the last part's bytes."""
    data = b"what the server keeps to itself\n"
    name = b"secret.txt"
    crc = zlib.crc32(data)
    first = b"PK\x07\x08" + struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, crc,
                                        len(data), len(data), len(name), 0) + name + data
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0x21, crc,
                          len(data), len(data), len(name), 0, 0, 0, 0, 0, 4) + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 1, 1, 1, 1, len(central), 0, 0)
    (directory / "upload.z01").write_bytes(first)
    (directory / "upload.zip").write_bytes(central + end)
    return central + end


def test_a_file_object_never_opens_the_parts_beside_its_name(tmp_path: Path) -> None:
    split_set(tmp_path)
    with punzip.ZipFile(tmp_path / "upload.zip") as whole:  # by its path the set opens
        assert whole.read("secret.txt") == b"what the server keeps to itself\n"
    with open(tmp_path / "upload.zip", "rb") as upload:
        assert upload.name == str(tmp_path / "upload.zip")
        with pytest.raises(OSError, match="split archive"):
            punzip.ZipFile(upload)
