"""Archives written by Python's zipfile (stored, deflated, bzip2 and LZMA members, several
levels, directories, comments, non-ASCII names) read through punzip and compared member by
member with zipfile's own reading. Methods that this build of the library cannot decode must
raise NotImplementedError, as zipfile does for methods it lacks."""

from __future__ import annotations

import zipfile

import pytest

import punzip
from conftest import write_zip

METHODS = {
    "stored": zipfile.ZIP_STORED,
    "deflated": zipfile.ZIP_DEFLATED,
    "bzip2": zipfile.ZIP_BZIP2,
    "lzma": zipfile.ZIP_LZMA,
}


def build(tmp_path, sample_data, method, level=None):
    path = tmp_path / "made.zip"
    with zipfile.ZipFile(path, "w", compression=method, compresslevel=level) as archive:
        archive.mkdir("folder") if hasattr(archive, "mkdir") else archive.writestr("folder/", b"")
        for name, data in sample_data.items():
            info = zipfile.ZipInfo(name, date_time=(2021, 3, 14, 15, 9, 26))
            info.compress_type = method
            info.comment = b"member " + name.encode()
            info.external_attr = 0o100640 << 16
            archive.writestr(info, data)
        archive.writestr("folder/gr\u00fc\u00dfe-\u65e5\u672c.txt", "gr\u00fc\u00dfe".encode() * 999)
        archive.writestr("folder/deeper/x.txt", sample_data["text.txt"][:5000])
        archive.comment = b"made by zipfile for punzip"
    return path


@pytest.mark.parametrize("method", METHODS.values(), ids=METHODS.keys())
def test_members_agree_with_zipfile(tmp_path, sample_data, method):
    path = build(tmp_path, sample_data, method)
    with punzip.ZipFile(path) as archive, zipfile.ZipFile(path) as reference:
        assert archive.namelist() == reference.namelist()
        assert archive.comment == reference.comment
        for ours, theirs in zip(archive.infolist(), reference.infolist(), strict=True):
            assert (ours.filename, ours.date_time, ours.CRC, ours.file_size, ours.compress_size,
                    ours.compress_type, ours.comment, ours.external_attr, ours.is_dir()) == \
                (theirs.filename, theirs.date_time, theirs.CRC, theirs.file_size,
                 theirs.compress_size, theirs.compress_type, theirs.comment,
                 theirs.external_attr, theirs.is_dir())
            if ours.is_dir() or method == zipfile.ZIP_STORED or punzip.has_method(method):
                assert archive.read(ours) == reference.read(theirs), ours.filename
            else:
                with pytest.raises(NotImplementedError,
                                   match="That compression method is not supported"):
                    archive.read(ours)


@pytest.mark.parametrize("level", [1, 6, 9], ids=lambda level: f"level{level}")
def test_deflate_levels_agree_with_zipfile(tmp_path, sample_data, level):
    path = build(tmp_path, sample_data, zipfile.ZIP_DEFLATED, level)
    with punzip.ZipFile(path) as archive, zipfile.ZipFile(path) as reference:
        for name in reference.namelist():
            assert archive.read(name) == reference.read(name), name


def test_unix_metadata_is_decoded(tmp_path):
    info = zipfile.ZipInfo("tool.sh", date_time=(2022, 1, 2, 3, 4, 6))
    info.create_system = 3
    info.external_attr = 0o100755 << 16
    link = zipfile.ZipInfo("link", date_time=(2022, 1, 2, 3, 4, 6))
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    path = write_zip(tmp_path / "unix.zip", [(info, b"#!/bin/sh\n"), (link, b"tool.sh")])
    with punzip.ZipFile(path) as archive:
        tool, symlink = archive.infolist()
        assert (tool.host_system, tool.unix_mode, tool.is_symlink()) == ("Unix", 0o100755, False)
        assert (symlink.unix_mode, symlink.is_symlink()) == (0o120777, True)
        assert archive.read("link") == b"tool.sh"
        assert "filemode='-rwxr-xr-x'" in repr(tool)


def test_file_objects_and_paths_open_the_same_archive(tmp_path, sample_data):
    path = build(tmp_path, sample_data, zipfile.ZIP_DEFLATED)
    with open(path, "rb") as handle:
        handle.read(10)  # the archive is read from its start whatever the position
        # The file object is read as members are read (as zipfile reads it): kept open.
        with punzip.ZipFile(handle) as by_object, punzip.ZipFile(str(path)) as by_name:
            assert by_object.namelist() == by_name.namelist()
            for name in by_name.namelist():
                assert by_object.read(name) == by_name.read(name)
