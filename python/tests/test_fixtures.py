"""Every shared fixture archive read through punzip: the listing against MANIFEST.tsv and
against zipfile's reading of the same directory, and every member's bytes against its known
size and CRC-32, read whole and streamed."""

from __future__ import annotations

import zipfile
import zlib
from datetime import datetime

import pytest

import punzip
from conftest import FIXTURES, MANIFEST, PASSWORDS

ARCHIVES = sorted(MANIFEST)


def archive_id(name: str) -> str:
    return name.replace("/", "-")


@pytest.fixture(params=ARCHIVES, ids=archive_id)
def fixture_archive(request):
    name = request.param
    with punzip.ZipFile(FIXTURES / name) as archive:
        archive.setpassword(PASSWORDS.get(name))
        yield name, archive


def test_listing_matches_the_manifest(fixture_archive):
    name, archive = fixture_archive
    known = MANIFEST[name]
    assert archive.namelist() == [member.name for member in known]
    for member, info in zip(known, archive.infolist()):
        assert (info.compress_type, info.flag_bits, info.file_size, info.CRC) == \
            (member.method, member.flags, member.size, member.crc), member.name
        assert info.encrypted == bool(member.flags & 1)
        assert archive.getinfo(member.name) is info


EXACT_TIME_FIELDS = (0x5455, 0x000A)  # the extended timestamp, the NTFS times


def has_exact_time_field(extra: bytes) -> bool:
    """Whether an extra field block holds an exact time field, which gives the library a UTC
    time where zipfile shows the DOS time (rounded to two seconds)."""
    position = 0
    while position + 4 <= len(extra):
        tag = int.from_bytes(extra[position:position + 2], "little")
        length = int.from_bytes(extra[position + 2:position + 4], "little")
        if tag in EXACT_TIME_FIELDS:
            return True
        position += 4 + length
    return False


def test_directory_agrees_with_zipfile(fixture_archive):
    name, archive = fixture_archive
    with zipfile.ZipFile(FIXTURES / name) as reference:
        assert archive.comment == reference.comment
        for ours, theirs in zip(archive.infolist(), reference.infolist(), strict=True):
            assert ours.filename == theirs.filename
            assert (ours.compress_size, ours.header_offset, ours.external_attr,
                    ours.create_system, ours.create_version, ours.extract_version) == \
                (theirs.compress_size, theirs.header_offset, theirs.external_attr,
                 theirs.create_system, theirs.create_version, theirs.extract_version)
            assert ours.is_dir() == theirs.is_dir()
            if not has_exact_time_field(theirs.extra):
                assert ours.date_time == theirs.date_time, ours.filename
            else:
                assert abs(ours.mtime - datetime(*theirs.date_time).timestamp()) <= 2, \
                    ours.filename


def test_every_member_reads_whole_with_its_size_and_crc(fixture_archive):
    name, archive = fixture_archive
    for member in MANIFEST[name]:
        data = archive.read(member.name)
        assert (len(data), zlib.crc32(data)) == (member.size, member.crc), member.name


def test_every_member_streams_in_odd_chunks(fixture_archive):
    name, archive = fixture_archive
    for member in MANIFEST[name]:
        crc, size = 0, 0
        with archive.open(member.name) as stream:
            while chunk := stream.read(4093):
                crc = zlib.crc32(chunk, crc)
                size += len(chunk)
        assert (size, crc) == (member.size, member.crc), member.name


def test_testzip_finds_every_fixture_sound(fixture_archive):
    _, archive = fixture_archive
    assert archive.testzip() is None


@pytest.mark.parametrize("name", sorted(PASSWORDS), ids=archive_id)
def test_encrypted_fixture_members_agree_with_zipfile(name):
    password = PASSWORDS[name]
    with punzip.ZipFile(FIXTURES / name) as archive, \
            zipfile.ZipFile(FIXTURES / name) as reference:
        for member in reference.namelist():
            assert archive.read(member, pwd=password) == reference.read(member, pwd=password)
