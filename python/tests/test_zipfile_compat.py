"""zipfile's reading interface, side by side with zipfile itself as the oracle: the same
archives (written by zipfile, 7-Zip and bsdtar, and altered by hand where a case needs it)
opened by both, and what each gives compared: ZipInfo fields and reprs, member streams that
seek, passwords, file objects, archives whose first bytes were cut off, is_zipfile, Path, and
the names zipfile's module has. Where punzip differs on purpose (README's table), the test
says so."""

from __future__ import annotations

import io
import os
import shutil
import struct
import subprocess
import tarfile
import zipfile

import pytest

import punzip
from conftest import FIXTURES, write_zip

ZIPINFO_FIELDS = ("filename", "orig_filename", "date_time", "compress_type", "comment", "extra",
                  "create_system", "create_version", "extract_version", "reserved",
                  "flag_bits", "volume", "internal_attr", "external_attr", "header_offset",
                  "CRC", "compress_size", "file_size")


def fields(info) -> dict:
    return {name: getattr(info, name) for name in ZIPINFO_FIELDS}


@pytest.fixture
def tree(tmp_path, sample_data):
    root = tmp_path / "tree"
    (root / "sub" / "deeper").mkdir(parents=True)
    for name, data in sample_data.items():
        (root / name).write_bytes(data)
    (root / "sub" / "deeper" / "note.txt").write_bytes(b"a note\n" * 50)
    os.utime(root / "text.txt", (1_600_000_001, 1_600_000_001))  # an odd second
    return root


def made_by(writer: str, tree, destination):
    """The tree as archived by `writer`, or a skip when that writer is missing."""
    archive = destination / f"{writer}.zip"
    if writer == "zipfile":
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
            for path in sorted(tree.rglob("*")):
                out.write(path, path.relative_to(tree))
        return archive
    command = {"7zz": ["7zz", "a", "-tzip", "-bd", "-bso0", str(archive), "."],
               "bsdtar": ["bsdtar", "--format", "zip", "-cf", str(archive), "."]}[writer]
    if shutil.which(command[0]) is None:
        pytest.skip(f"{command[0]} is not installed")
    subprocess.run(command, cwd=tree, check=True, capture_output=True)
    return archive


WRITERS = ["zipfile", "7zz", "bsdtar"]


@pytest.mark.parametrize("writer", WRITERS)
def test_zipinfo_fields_and_reprs_are_zipfiles(tmp_path, tree, writer):
    archive = made_by(writer, tree, tmp_path)
    with punzip.ZipFile(archive) as ours, zipfile.ZipFile(archive) as theirs:
        assert len(ours.infolist()) == len(theirs.infolist())
        for mine, reference in zip(ours.infolist(), theirs.infolist()):
            assert fields(mine) == fields(reference)
            assert repr(mine) == repr(reference)
            assert mine.is_dir() == reference.is_dir()
        assert ours.namelist() == theirs.namelist()
        assert ours.comment == theirs.comment


@pytest.mark.parametrize("name", ["SHRINK.ZIP", "IMPLODE4.ZIP", "REDUCE3.ZIP"])
def test_old_methods_list_as_zipfile_lists_them(name):
    with punzip.ZipFile(FIXTURES / "generated" / name) as ours, \
            zipfile.ZipFile(FIXTURES / "generated" / name) as theirs:
        assert [fields(i) for i in ours.infolist()] == [fields(i) for i in theirs.infolist()]
        assert [repr(i) for i in ours.infolist()] == [repr(i) for i in theirs.infolist()]


def test_aes_member_reports_method_99_and_reads_with_its_password(tmp_path):
    if shutil.which("7zz") is None:
        pytest.skip("7zz is not installed")
    source = tmp_path / "secret.txt"
    source.write_bytes(b"classified " * 300)
    archive = tmp_path / "aes.zip"
    subprocess.run(["7zz", "a", "-tzip", "-bd", "-bso0", "-pswordfish", "-mem=AES256",
                    str(archive), str(source)], check=True, capture_output=True)
    with punzip.ZipFile(archive) as ours, zipfile.ZipFile(archive) as theirs:
        mine, reference = ours.infolist()[0], theirs.infolist()[0]
        assert fields(mine) == fields(reference)
        assert mine.compress_type == 99 and mine.aes and mine.method_name == "deflate"
        assert repr(mine) == repr(reference)
        if punzip.has_aes():  # zipfile cannot decrypt AES: punzip can, on purpose
            assert ours.read(mine, pwd=b"swordfish") == source.read_bytes()


# ---- Member streams that seek ------------------------------------------------------------

SEEKS = [
    pytest.param([(100, 0)], id="forward-from-start"),
    pytest.param([(5000, 0), (-4000, 1)], id="back-from-here"),
    pytest.param([(-10, 2)], id="from-the-end"),
    pytest.param([(50_000, 0), (10, 0)], id="back-to-near-start"),
    pytest.param([(10**9, 0)], id="past-the-end-stops-at-the-end"),
    pytest.param([(-5, 0)], id="before-the-start-stops-at-the-start"),
    pytest.param([(100, 0), (-10**6, 1)], id="relative-before-the-start"),
    pytest.param([(0, 2), (-1, 2), (0, 0)], id="end-then-start"),
]


@pytest.mark.parametrize("method", [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED,
                                    zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA],
                         ids=["stored", "deflated", "bzip2", "lzma"])
@pytest.mark.parametrize("seeks", SEEKS)
def test_seek_and_tell_follow_zipfile(tmp_path, sample_data, method, seeks):
    if not punzip.has_method(method):
        pytest.skip("this build lacks the method")
    archive = write_zip(tmp_path / "seek.zip", [("text.txt", sample_data["text.txt"], method)])
    with punzip.ZipFile(archive) as ours, zipfile.ZipFile(archive) as theirs, \
            ours.open("text.txt") as mine, theirs.open("text.txt") as reference:
        assert mine.read(777) == reference.read(777)
        for offset, whence in seeks:
            assert mine.seek(offset, whence) == reference.seek(offset, whence)
            assert mine.tell() == reference.tell()
            assert mine.read(333) == reference.read(333)
            assert mine.tell() == reference.tell()
        assert mine.read() == reference.read()


def test_seek_back_over_an_encrypted_member_keeps_its_password():
    name = "encrypted/CRYPTZ.ZIP"
    with punzip.ZipFile(FIXTURES / name) as ours, zipfile.ZipFile(FIXTURES / name) as theirs:
        member = next(i.filename for i in theirs.infolist() if i.file_size > 1000)
        with ours.open(member, pwd=b"open sesame") as mine, \
                theirs.open(member, pwd=b"open sesame") as reference:
            mine.seek(900)
            reference.seek(900)
            assert mine.read(50) == reference.read(50)
            mine.seek(3)
            reference.seek(3)
            assert mine.read() == reference.read()


def test_bad_whence_is_refused_as_by_zipfile(tmp_path):
    archive = write_zip(tmp_path / "w.zip", [("a", b"abc", zipfile.ZIP_DEFLATED)])
    with punzip.ZipFile(archive) as ours, ours.open("a") as stream:
        with pytest.raises(ValueError, match="whence"):
            stream.seek(0, 3)


def test_libraries_that_seek_read_a_member(tmp_path, sample_data):
    """tarfile over a member, and an archive inside an archive, both need seek."""
    tar_bytes = io.BytesIO()
    with tarfile.open(fileobj=tar_bytes, mode="w") as tar:
        for name in ("text.txt", "random.bin"):
            entry = tarfile.TarInfo(name)
            entry.size = len(sample_data[name])
            tar.addfile(entry, io.BytesIO(sample_data[name]))
    inner = write_zip(tmp_path / "inner.zip", [("deep.txt", sample_data["text.txt"],
                                                zipfile.ZIP_DEFLATED)])
    outer = write_zip(tmp_path / "outer.zip", [
        ("bundle.tar", tar_bytes.getvalue(), zipfile.ZIP_DEFLATED),
        ("inner.zip", inner.read_bytes(), zipfile.ZIP_DEFLATED)])
    with punzip.ZipFile(outer) as archive:
        with archive.open("bundle.tar") as member, tarfile.open(fileobj=member) as tar:
            assert tar.extractfile("random.bin").read() == sample_data["random.bin"]
            assert tar.extractfile("text.txt").read() == sample_data["text.txt"]
        with archive.open("inner.zip") as member, punzip.ZipFile(member) as nested:
            assert nested.read("deep.txt") == sample_data["text.txt"]
        with archive.open("inner.zip") as member, zipfile.ZipFile(member) as nested:
            assert nested.read("deep.txt") == sample_data["text.txt"]


def test_stream_repr_and_state_after_close_are_zipfiles(tmp_path):
    archive = write_zip(tmp_path / "r.zip", [("a.txt", b"abc" * 99, zipfile.ZIP_DEFLATED),
                                            ("s.txt", b"abc", zipfile.ZIP_STORED)])
    with punzip.ZipFile(archive) as ours, zipfile.ZipFile(archive) as theirs:
        for name in ("a.txt", "s.txt"):
            mine, reference = ours.open(name), theirs.open(name)
            assert repr(mine).replace("punzip.", "zipfile.") == repr(reference)
            assert (mine.mode, mine.name) == (reference.mode, reference.name)
            mine.close()
            reference.close()
            assert repr(mine).replace("punzip.", "zipfile.") == repr(reference)
            for call in ("readable", "seekable", "read"):
                with pytest.raises(ValueError) as theirs_error:
                    getattr(reference, call)()
                with pytest.raises(ValueError) as ours_error:
                    getattr(mine, call)()
                assert str(ours_error.value) == str(theirs_error.value)


# ---- Passwords, constructor arguments, attributes -----------------------------------------

def test_password_of_the_wrong_type_is_a_type_error_where_zipfile_gives_one(tmp_path):
    """Only an encrypted member needs the password, so only it checks the password's type."""
    encrypted = FIXTURES / "encrypted/CRYPTZ.ZIP"
    secret = zipfile.ZipFile(encrypted).infolist()[0]
    name = tmp_path / "mixed.zip"
    with zipfile.ZipFile(encrypted) as source, zipfile.ZipFile(name, "w") as out:
        out.writestr("plain.txt", b"not secret")
        out.comment = source.comment
    # The encrypted member's bytes appended as they are: the raw copy keeps its encryption.
    with zipfile.ZipFile(encrypted) as source:
        raw = source.fp
        raw.seek(secret.header_offset)
        local = raw.read(30)
        name_length, extra_length = struct.unpack("<HH", local[26:30])
        body = local + raw.read(name_length + extra_length + secret.compress_size)
    data = name.read_bytes()
    directory_at = struct.unpack("<I", data[-6:-2])[0]
    central = bytearray(data[directory_at:-22])
    entry = bytearray(46 + len(secret.filename))
    struct.pack_into("<IHHHHHHIIIHHHHHII", entry, 0, 0x02014B50, 20, 20, secret.flag_bits,
                     secret.compress_type, secret._raw_time, 0, secret.CRC,
                     secret.compress_size, secret.file_size, len(secret.filename), 0, 0, 0, 0,
                     0, directory_at)
    entry[46:] = secret.filename.encode()
    body = body[:28] + b"\0\0" + body[30:30 + name_length] + body[30 + name_length + extra_length:]
    central += entry
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(central),
                      directory_at + len(body), 0)
    name.write_bytes(data[:directory_at] + body + central + end)
    plain = zipfile.ZipFile(name).getinfo("plain.txt")
    assert zipfile.ZipFile(name).read(secret.filename, pwd=b"open sesame")  # well made
    for module in (zipfile, punzip):
        with module.ZipFile(name) as archive:
            archive.pwd = "open sesame"
            with pytest.raises(TypeError, match="pwd: expected bytes, got str"):
                archive.read(secret.filename)
            assert archive.read(plain.filename) == zipfile.ZipFile(name).read(plain.filename)
            with pytest.raises(TypeError, match="pwd: expected bytes, got str"):
                archive.open(secret.filename, pwd="open sesame")
            with pytest.raises(TypeError):
                archive.setpassword("open sesame")


def test_constructor_takes_zipfiles_arguments(tmp_path):
    archive = write_zip(tmp_path / "c.zip", [("a", b"x", zipfile.ZIP_STORED)])
    with punzip.ZipFile(archive, "r", zipfile.ZIP_DEFLATED, True, 9,
                        strict_timestamps=False, metadata_encoding="cp437") as opened:
        assert opened.read("a") == b"x"
    with pytest.raises(LookupError):
        punzip.ZipFile(archive, metadata_encoding="no-such-encoding")


def test_metadata_encoding_decodes_names_not_marked_as_utf8(tmp_path):
    """A Shift JIS name stored without the UTF-8 flag, as Japanese Windows tools write it."""
    placeholder, name = "XXXX.txt", "\u65e5\u672c.txt"
    assert len(name.encode("shift_jis")) == len(placeholder)
    made = write_zip(tmp_path / "sjis.zip", [(placeholder, b"data", zipfile.ZIP_STORED)])
    archive = tmp_path / "patched.zip"
    archive.write_bytes(made.read_bytes().replace(placeholder.encode(),
                                                  name.encode("shift_jis")))
    for encoding in ("shift_jis", "cp437"):
        with punzip.ZipFile(archive, metadata_encoding=encoding) as ours, \
                zipfile.ZipFile(archive, metadata_encoding=encoding) as theirs:
            assert ours.namelist() == theirs.namelist()
            assert ours.read(ours.namelist()[0]) == b"data"
    with punzip.ZipFile(archive, metadata_encoding="shift_jis") as ours:
        assert ours.namelist() == [name]


def test_module_names_are_zipfiles():
    for name in ("BadZipFile", "BadZipfile", "error", "LargeZipFile", "ZipFile", "ZipInfo",
                 "Path", "is_zipfile", "ZIP_STORED", "ZIP_DEFLATED", "ZIP_BZIP2", "ZIP_LZMA"):
        assert hasattr(punzip, name), name
    assert punzip.error is punzip.BadZipFile
    assert issubclass(punzip.LargeZipFile, zipfile.LargeZipFile)
    assert issubclass(punzip.ZipFile, zipfile.ZipFile)


def test_archive_attributes_are_zipfiles(tmp_path):
    archive = write_zip(tmp_path / "f.zip", [("a", b"x", zipfile.ZIP_STORED)])
    ours = punzip.ZipFile(archive)
    theirs = zipfile.ZipFile(archive)
    assert ours.debug == theirs.debug == 0
    assert ours.fp is not None and ours.fp.name == theirs.fp.name
    assert ours.fp.read(4) == b"PK\x03\x04"
    ours.close()
    theirs.close()
    assert ours.fp is None and theirs.fp is None
    assert repr(ours) == repr(theirs).replace("zipfile.", "punzip.") == "<punzip.ZipFile [closed]>"


@pytest.mark.parametrize("call", [
    pytest.param(lambda a: a.write(__file__), id="write"),
    pytest.param(lambda a: a.writestr("b", b"y"), id="writestr"),
    pytest.param(lambda a: a.open("b", "w"), id="open-w"),
])
def test_writing_is_refused_as_zipfile_refuses_it_in_mode_r(tmp_path, call):
    archive = write_zip(tmp_path / "w.zip", [("a", b"x", zipfile.ZIP_STORED)])
    with zipfile.ZipFile(archive) as theirs, pytest.raises(ValueError) as reference:
        call(theirs)
    with punzip.ZipFile(archive) as ours, pytest.raises(ValueError) as mine:
        call(ours)
    assert str(mine.value).startswith(str(reference.value))


def test_zipinfo_constructor_and_from_file_are_zipfiles(tmp_path, tree):
    made_fields = {name: getattr(punzip.ZipInfo(), name, None) for name in ZIPINFO_FIELDS}
    assert made_fields == {name: getattr(zipfile.ZipInfo(), name, None) for name in ZIPINFO_FIELDS}
    made = punzip.ZipInfo("dir\0junk", (2001, 2, 3, 4, 5, 6))
    reference = zipfile.ZipInfo("dir\0junk", (2001, 2, 3, 4, 5, 6))
    assert (made.filename, made.orig_filename, made.date_time) == \
        (reference.filename, reference.orig_filename, reference.date_time)
    with pytest.raises(ValueError):
        punzip.ZipInfo("old", (1979, 12, 31, 0, 0, 0))
    for path, arcname in [(tree / "text.txt", None), (tree / "sub", "/abs/sub"),
                          (tree / "one.txt", "x/../y/one.txt")]:
        mine = punzip.ZipInfo.from_file(path, arcname)
        theirs = zipfile.ZipInfo.from_file(path, arcname)
        for name in ("filename", "date_time", "external_attr", "file_size"):
            assert getattr(mine, name) == getattr(theirs, name), name
        assert repr(mine) == repr(theirs)


# ---- File objects, cut archives, is_zipfile ----------------------------------------------

def test_file_object_is_read_lazily_and_a_cut_file_gives_eof_error(tmp_path, sample_data):
    if not punzip._native.has_sources:
        pytest.skip("the library reads file objects whole (no pz_open_source)")
    archive = write_zip(tmp_path / "lazy.zip", [
        ("first.bin", sample_data["random.bin"], zipfile.ZIP_STORED),
        ("text.txt", sample_data["text.txt"], zipfile.ZIP_DEFLATED)])

    class Counting(io.BytesIO):
        read_bytes = 0

        def readinto(self, buffer):
            count = super().readinto(buffer)
            Counting.read_bytes += count
            return count

    stream = Counting(archive.read_bytes())
    with punzip.ZipFile(stream) as ours:
        assert Counting.read_bytes < len(sample_data["random.bin"])  # the directory only
        assert ours.read("text.txt") == sample_data["text.txt"]
    for module in (zipfile, punzip):
        data = io.BytesIO(archive.read_bytes())
        with module.ZipFile(data) as opened:
            data.truncate(1000)
            with pytest.raises(EOFError):
                opened.read("first.bin")


def test_archive_with_its_first_bytes_cut_off_reads_as_with_zipfile(tmp_path, sample_data):
    whole = write_zip(tmp_path / "whole.zip", [
        ("stub.txt", b"in front " * 20, zipfile.ZIP_STORED),
        ("a.txt", sample_data["text.txt"], zipfile.ZIP_DEFLATED),
        ("b.bin", sample_data["random.bin"], zipfile.ZIP_STORED)])
    cut = tmp_path / "cut.zip"
    cut.write_bytes(whole.read_bytes()[100:])  # inside stub.txt's data
    with punzip.ZipFile(cut) as ours, zipfile.ZipFile(cut) as theirs:
        assert ours.namelist() == theirs.namelist()
        for name in ("a.txt", "b.bin"):
            assert ours.read(name) == theirs.read(name)
            assert ours.getinfo(name).header_offset == theirs.getinfo(name).header_offset
        # The member whose header was cut off: zipfile fails seeking before the file's start
        # (OSError); punzip says what is wrong (BadZipFile).
        with pytest.raises(OSError):
            theirs.read("stub.txt")
        with pytest.raises(zipfile.BadZipFile, match="missing from the archive's start"):
            ours.read("stub.txt")


def is_zipfile_cases(tmp_path):
    valid = write_zip(tmp_path / "valid.zip", [("a", b"x", zipfile.ZIP_STORED)])
    data = valid.read_bytes()
    end = data.rfind(b"PK\x05\x06")
    cases = {
        "valid": data,
        "empty-archive": b"PK\x05\x06" + b"\0" * 18,
        "not-zip": b"just some text\n" * 10,
        "nothing": b"",
        "end-record-cut-short": data[:end + 10],
        "damaged-directory": data[:end - 10] + data[end:],
        "with-comment": data[:-2] + struct.pack("<H", 5) + b"hello",
        "trailing-junk-past-64k": data + b"\0" * 70_000,
        "stub-in-front": b"MZ" + b"\0" * 5000 + data,
    }
    return cases


def test_is_zipfile_answers_as_zipfile(tmp_path):
    for label, content in is_zipfile_cases(tmp_path).items():
        path = tmp_path / f"{label}.bin"
        path.write_bytes(content)
        expected = zipfile.is_zipfile(path)
        assert punzip.is_zipfile(path) == expected, label
        assert punzip.is_zipfile(io.BytesIO(content)) == zipfile.is_zipfile(io.BytesIO(content)), label
    assert punzip.is_zipfile(tmp_path / "missing.zip") is zipfile.is_zipfile(tmp_path / "missing.zip")


# ---- Path ---------------------------------------------------------------------------------

def test_path_walks_the_archive_as_zipfile_path(tmp_path, tree):
    archive = made_by("zipfile", tree, tmp_path)
    ours, theirs = punzip.Path(archive), zipfile.Path(archive)
    assert sorted(p.name for p in ours.iterdir()) == sorted(p.name for p in theirs.iterdir())
    for at in ("sub/", "sub/deeper/", "sub/deeper/note.txt", "text.txt", "missing"):
        mine, reference = ours / at.rstrip("/"), theirs / at.rstrip("/")
        assert (mine.exists(), mine.is_dir(), mine.is_file(), mine.name, mine.suffix) == \
            (reference.exists(), reference.is_dir(), reference.is_file(), reference.name,
             reference.suffix), at
    note = ours / "sub" / "deeper" / "note.txt"
    assert note.read_text() == (theirs / "sub/deeper/note.txt").read_text()
    assert note.read_bytes() == (tree / "sub/deeper/note.txt").read_bytes()
    assert note.parent.name == "deeper"
    with note.open("rb") as stream:
        stream.seek(7)
        assert stream.read(6) == b"a note"


def test_zipfile_path_over_a_punzip_archive_reads_through_punzip():
    """zipfile cannot decode shrink: through zipfile.Path, a punzip ZipFile still can."""
    name = FIXTURES / "generated" / "SHRINK.ZIP"
    shrunk = next(i for i in zipfile.ZipFile(name).infolist() if i.compress_type == 1)
    archive = punzip.ZipFile(name)
    path = zipfile.Path(archive)
    assert isinstance(archive, punzip.ZipFile)
    assert len((path / shrunk.filename).read_bytes()) == shrunk.file_size
    assert sorted(p.name for p in path.iterdir()) == \
        sorted(p.name for p in zipfile.Path(name).iterdir())
    with pytest.raises(NotImplementedError):
        (zipfile.Path(name) / shrunk.filename).read_bytes()


# ---- Damage told in zipfile's words ---------------------------------------------------------

def zip64_extra_short_of(field: str) -> bytes:
    """An archive of one member whose central header marks `field` as held by the ZIP64
    extra field, which lacks it."""
    made = io.BytesIO()
    with zipfile.ZipFile(made, "w") as out:
        out.writestr("a.txt", b"hello")
    data = made.getvalue()
    directory_at = data.find(b"PK\x01\x02")
    end_at = data.rfind(b"PK\x05\x06")
    central = bytearray(data[directory_at:end_at])
    at = {"file size": 24, "compress size": 20, "header offset": 42}[field]
    central[at:at + 4] = b"\xff\xff\xff\xff"
    name_length = struct.unpack_from("<H", central, 28)[0]
    extra = struct.pack("<HH", 1, 0)
    central[30:32] = struct.pack("<H", len(extra))
    central = central[:46 + name_length] + extra + central[46 + name_length:]
    end = bytearray(data[end_at:])
    end[12:16] = struct.pack("<I", len(central))
    return data[:directory_at] + bytes(central) + bytes(end)


def zip64_end_record_missing() -> bytes:
    """An end record whose directory offset says 'see the ZIP64 end record', and a locator
    that points at nothing."""
    made = io.BytesIO()
    with zipfile.ZipFile(made, "w") as out:
        out.writestr("a.txt", b"hello")
    data = made.getvalue()
    end_at = data.rfind(b"PK\x05\x06")
    end = bytearray(data[end_at:])
    end[16:20] = b"\xff\xff\xff\xff"
    locator = struct.pack("<IIQI", 0x07064B50, 0, 12345, 1)
    return data[:end_at] + locator + bytes(end)


@pytest.mark.parametrize("make", [
    pytest.param(lambda: zip64_extra_short_of("file size"), id="zip64-extra-without-file-size"),
    pytest.param(lambda: zip64_extra_short_of("compress size"),
                 id="zip64-extra-without-compressed-size"),
    pytest.param(lambda: zip64_extra_short_of("header offset"),
                 id="zip64-extra-without-header-offset"),
    pytest.param(zip64_end_record_missing, id="zip64-end-record-missing"),
    pytest.param(lambda: b"this is not a legal zip file\n", id="not-a-zip-file"),
    pytest.param(lambda: b"", id="empty-file"),
])
def test_damaged_zip64_records_are_told_in_zipfiles_words(make):
    data = make()
    with pytest.raises(zipfile.BadZipFile) as theirs:
        zipfile.ZipFile(io.BytesIO(data))
    with pytest.raises(punzip.BadZipFile) as ours:
        punzip.ZipFile(io.BytesIO(data))
    assert str(ours.value) == f"{theirs.value} ({ours.value.detail})"
    assert "'(file object)'" in ours.value.detail  # the library's text names the archive
