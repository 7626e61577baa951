"""Failures raise the exceptions that zipfile raises, worded as zipfile words them: damaged
and truncated archives, damaged member data, passwords, unknown methods, missing members and
archives, and misuse of the interface. Each case is also checked against zipfile itself where
zipfile can read the archive, so the two stay interchangeable for callers."""

from __future__ import annotations

import re
import zipfile
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import pytest

import punzip
from conftest import FIXTURES, write_zip


def good_archive(tmp_path: Path) -> Path:
    text = b"".join(b"%05d some text to deflate\n" % i for i in range(3000))
    return write_zip(tmp_path / "good.zip", [
        ("text.txt", text, zipfile.ZIP_DEFLATED),
        ("plain.bin", bytes(range(256)) * 40, zipfile.ZIP_STORED),
    ])


def damaged(tmp_path: Path, change: Callable[[bytearray], None]) -> Path:
    data = bytearray(good_archive(tmp_path).read_bytes())
    change(data)
    path = tmp_path / "damaged.zip"
    path.write_bytes(data)
    return path


def text_file(path: Path) -> Path:
    path.write_bytes(b"just some text, no archive\n" * 20)
    return path


def local_data_start(data: bytearray, name: bytes) -> int:
    header = data.index(b"PK\x03\x04")
    while True:
        name_length = int.from_bytes(data[header + 26:header + 28], "little")
        extra_length = int.from_bytes(data[header + 28:header + 30], "little")
        if data[header + 30:header + 30 + name_length] == name:
            return header + 30 + name_length + extra_length
        header = data.index(b"PK\x03\x04", header + 4)


def flip_stored_byte(data: bytearray) -> None:
    data[local_data_start(data, b"plain.bin") + 1000] ^= 0x55


def scramble_deflated(data: bytearray) -> None:
    start = local_data_start(data, b"text.txt")
    for offset in range(40, 80):
        data[start + offset] ^= 0xA5


def set_method(data: bytearray, method: int) -> None:
    for signature, field in ((b"PK\x03\x04", 8), (b"PK\x01\x02", 10)):
        position = data.index(signature)
        data[position + field:position + field + 2] = method.to_bytes(2, "little")


def set_recorded_size(name: bytes, size: Callable[[int], int]) -> Callable[[bytearray], None]:
    """Changes the uncompressed size that the local and central headers of `name` record."""
    def change(data: bytearray) -> None:
        for signature, size_field, name_field in ((b"PK\x03\x04", 22, 30), (b"PK\x01\x02", 24, 46)):
            position = data.index(signature)
            while data[position + name_field:position + name_field + len(name)] != name:
                position = data.index(signature, position + 4)
            field = slice(position + size_field, position + size_field + 4)
            data[field] = size(int.from_bytes(data[field], "little")).to_bytes(4, "little")
    return change


def cut(keep: Callable[[int], int]) -> Callable[[bytearray], None]:
    def change(data: bytearray) -> None:
        del data[keep(len(data)):]
    return change


@dataclass(frozen=True)
class Case:
    id: str
    archive: Callable[[Path], Path]
    member: str | None       # None: the failure is at opening
    error: type
    message: str             # a regular expression the text must match
    zipfile_agrees: bool = True


CASES = [
    Case("empty-file", lambda t: damaged(t, cut(lambda n: 0)), None, punzip.BadZipFile,
         "damaged.zip"),
    Case("not-a-zip", lambda t: text_file(t / "notes.zip"), None, punzip.BadZipFile,
         "notes.zip"),
    Case("truncated-to-half", lambda t: damaged(t, cut(lambda n: n // 2)), None,
         punzip.BadZipFile, "damaged.zip"),
    Case("end-record-cut-short", lambda t: damaged(t, cut(lambda n: n - 1)), None,
         punzip.BadZipFile, "damaged.zip"),
    Case("central-directory-cut", lambda t: damaged(t, cut(lambda n: n - 40)), None,
         punzip.BadZipFile, "damaged.zip"),
    Case("stored-data-changed", lambda t: damaged(t, flip_stored_byte), "plain.bin",
         punzip.BadZipFile, re.escape("Bad CRC-32 for file 'plain.bin'")),
    Case("deflated-data-scrambled", lambda t: damaged(t, scramble_deflated), "text.txt",
         punzip.BadZipFile, "text.txt", zipfile_agrees=False),
    # The whole member is decoded into a buffer of its recorded size and one byte more: a
    # member one byte longer than recorded fills that buffer, one byte shorter leaves its end
    # unfilled; neither may come back as data.
    Case("one-byte-more-than-recorded",
         lambda t: damaged(t, set_recorded_size(b"text.txt", lambda n: n - 1)), "text.txt",
         punzip.BadZipFile, re.escape("Bad data in file 'text.txt'")),
    Case("one-byte-less-than-recorded",
         lambda t: damaged(t, set_recorded_size(b"text.txt", lambda n: n + 1)), "text.txt",
         punzip.BadZipFile, re.escape("Bad data in file 'text.txt'"), zipfile_agrees=False),
    Case("data-where-nothing-is-recorded",
         lambda t: damaged(t, set_recorded_size(b"text.txt", lambda n: 0)), "text.txt",
         punzip.BadZipFile, re.escape("Bad data in file 'text.txt'")),
    Case("stored-one-byte-more-than-recorded",
         lambda t: damaged(t, set_recorded_size(b"plain.bin", lambda n: n - 1)), "plain.bin",
         punzip.BadZipFile, re.escape("Bad data in file 'plain.bin'")),
    Case("unknown-method", lambda t: damaged(t, lambda d: set_method(d, 77)), "text.txt",
         NotImplementedError, "That compression method is not supported"),
    Case("missing-member", good_archive, "absent.txt", KeyError,
         re.escape("There is no item named 'absent.txt' in the archive")),
]


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.id)
def test_failure_raises_the_documented_exception(tmp_path, case):
    path = case.archive(tmp_path)

    def attempt(module):
        with module.ZipFile(path) as archive:
            return archive.read(case.member)

    with pytest.raises(case.error, match=case.message) as raised:
        attempt(punzip)
    if case.error is punzip.BadZipFile:
        assert isinstance(raised.value, zipfile.BadZipFile)
    if case.zipfile_agrees:
        with pytest.raises(zipfile.BadZipFile if case.error is punzip.BadZipFile else case.error):
            attempt(zipfile)


def test_testzip_names_the_first_damaged_member(tmp_path):
    path = damaged(tmp_path, flip_stored_byte)
    with punzip.ZipFile(path) as archive, zipfile.ZipFile(path) as reference:
        assert archive.testzip() == reference.testzip() == "plain.bin"


def test_damage_found_while_streaming_raises_at_the_end(tmp_path):
    path = damaged(tmp_path, flip_stored_byte)
    with punzip.ZipFile(path) as archive, archive.open("plain.bin") as stream:
        with pytest.raises(punzip.BadZipFile, match="Bad CRC-32 for file 'plain.bin'"):
            while stream.read(1000):
                pass
        with pytest.raises(punzip.BadZipFile):  # and it keeps failing
            stream.read(1000)


def test_missing_archive_is_file_not_found(tmp_path):
    missing = tmp_path / "absent.zip"
    with pytest.raises(FileNotFoundError) as raised:
        punzip.ZipFile(missing)
    assert raised.value.filename == str(missing)
    assert "No such file or directory" in str(raised.value)


CRYPT = "encrypted/CRYPT7.ZIP"
CRYPT_DESCRIPTOR = "encrypted/CRYPTZ.ZIP"


@pytest.mark.parametrize("archive_name", [CRYPT, CRYPT_DESCRIPTOR], ids=["crc-check", "time-check"])
@pytest.mark.parametrize("pwd, message", [
    pytest.param(None, "File 'X.TXT' is encrypted, password required for extraction",
                 id="no-password"),
    pytest.param(b"wrong", "Bad password for file 'X.TXT'", id="wrong-password"),
])
def test_passwords_fail_as_in_zipfile(archive_name, pwd, message):
    for module in (punzip, zipfile):
        with module.ZipFile(FIXTURES / archive_name) as archive:
            with pytest.raises(RuntimeError, match=re.escape(message)):
                archive.read("X.TXT", pwd=pwd)


def test_password_set_on_the_archive_is_used():
    with punzip.ZipFile(FIXTURES / CRYPT) as archive:
        archive.setpassword(b"Tr1cky!Pass")
        assert archive.read("X.TXT") and archive.testzip() is None


@pytest.mark.parametrize("call, error, message", [
    pytest.param(lambda a: a.read("X.TXT", pwd="text"), TypeError, "pwd: expected bytes",
                 id="password-as-str"),
    pytest.param(lambda a: a.setpassword("text"), TypeError, "pwd: expected bytes",
                 id="default-password-as-str"),
    pytest.param(lambda a: a.open("X.TXT", "w"), ValueError, "reads archives only",
                 id="open-for-writing"),
    pytest.param(lambda a: a.extractall(threads=-1), ValueError, "threads",
                 id="negative-threads"),
])
def test_misuse_is_refused(call, error, message):
    with punzip.ZipFile(FIXTURES / CRYPT) as archive:
        with pytest.raises(error, match=message):
            call(archive)


def test_closed_archive_refuses_use():
    archive = punzip.ZipFile(FIXTURES / CRYPT)
    archive.close()
    archive.close()  # twice is harmless
    assert repr(archive) == "<punzip.ZipFile [closed]>"
    with pytest.raises(ValueError, match="already closed"):
        archive.read("X.TXT")


def test_writing_mode_is_refused(tmp_path):
    with pytest.raises(ValueError, match="reads archives only"):
        punzip.ZipFile(tmp_path / "new.zip", "w")
    assert not (tmp_path / "new.zip").exists()


def test_directory_given_as_archive_is_refused_as_by_zipfile(tmp_path):
    for module in (punzip, zipfile):
        with pytest.raises(IsADirectoryError) as raised:
            module.ZipFile(tmp_path)
        assert raised.value.filename == str(tmp_path)
