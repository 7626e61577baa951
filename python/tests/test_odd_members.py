"""Members as other writers and hostile archives carry them, through the package: names that
would drive a terminal are escaped in `python -m punzip -l` as the command escapes them, a
directory whose mode has no file type is made enterable, the "./" entry is the destination,
a name holding a NUL byte keeps the rest of its name, and extractall bounds its threads."""

from __future__ import annotations

import os
import stat
import subprocess
import sys
import zipfile

import pytest

import punzip
from conftest import PYTHON_DIR, REPOSITORY, write_zip


def current_umask() -> int:
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def listing(path) -> subprocess.CompletedProcess:
    environment = dict(os.environ, PYTHONPATH=str(PYTHON_DIR), PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, "-m", "punzip", "-l", str(path)],
                          capture_output=True, env=environment, timeout=120)


@pytest.mark.parametrize("name, shown", [
    ("esc\x1b]0;title\x07.txt", "esc\\x1b]0;title\\x07.txt"),
    ("line\nbreak.txt", "line\\x0abreak.txt"),
    ("del\x7f.txt", "del\\x7f.txt"),
    ("c1\u009b31m.txt", "c1\\xc2\\x9b31m.txt"),
    ("caf\u00e9 \u65e5\u672c.txt", "caf\u00e9 \u65e5\u672c.txt"),
], ids=["escape sequence", "line break", "delete", "C1 control", "printable UTF-8 kept"])
def test_listing_escapes_names_as_the_command_does(tmp_path, name, shown):
    path = write_zip(tmp_path / "names.zip", [(name, b"x", zipfile.ZIP_STORED)])
    result = listing(path)
    assert result.returncode == 0, result.stderr
    out = result.stdout.decode("utf-8")
    assert shown in out
    assert not any(ord(c) < 0x20 and c != "\n" or 0x7F <= ord(c) <= 0x9F for c in out)


def test_the_bundled_sample_extracts_its_directory_enterable(tmp_path):
    with punzip.ZipFile(REPOSITORY / "samples" / "sample.zip") as archive:
        archive.extractall(tmp_path)
    mode = os.lstat(tmp_path / "docs").st_mode
    assert stat.S_IMODE(mode) == 0o777 & ~current_umask()
    assert (tmp_path / "docs" / "NOTES.TXT").is_file()


@pytest.mark.parametrize("threads", [None, 4], ids=lambda n: f"threads{n}")
def test_a_dot_slash_entry_is_the_destination(tmp_path, threads):
    path = write_zip(tmp_path / "dot.zip", [("./", b"", zipfile.ZIP_STORED),
                                           ("./a.txt", b"a" * 5000, zipfile.ZIP_DEFLATED),
                                           ("./sub/", b"", zipfile.ZIP_STORED),
                                           ("./sub/b.txt", b"b" * 5000, zipfile.ZIP_DEFLATED)])
    with punzip.ZipFile(path) as archive:
        archive.extractall(tmp_path / "out", threads=threads)
    assert sorted(os.listdir(tmp_path / "out")) == ["a.txt", "sub"]
    assert (tmp_path / "out" / "sub" / "b.txt").read_bytes() == b"b" * 5000


def test_a_name_holding_a_nul_keeps_the_rest_of_it(tmp_path):
    path = write_zip(tmp_path / "nul.zip", [("goodXbad.txt", b"hello", zipfile.ZIP_STORED),
                                           ("ok.txt", b"fine", zipfile.ZIP_STORED)])
    path.write_bytes(path.read_bytes().replace(b"goodXbad.txt", b"good\x00bad.txt"))
    with punzip.ZipFile(path) as archive:
        assert archive.namelist() == ["good\\x00bad.txt", "ok.txt"]
        with pytest.raises(punzip.ExtractError, match=r"good\\x00bad\.txt.*NUL"):
            archive.extractall(tmp_path / "out")
    assert os.listdir(tmp_path / "out") == ["ok.txt"]


@pytest.mark.parametrize("threads", [-1, 257, 2000, 1.5])
def test_extractall_refuses_threads_beyond_the_commands_bound(tmp_path, threads):
    path = write_zip(tmp_path / "a.zip", [("a.txt", b"a", zipfile.ZIP_STORED)])
    with punzip.ZipFile(path) as archive:
        with pytest.raises(ValueError, match="from 0 to 256"):
            archive.extractall(tmp_path / "out", threads=threads)
    assert not (tmp_path / "out").exists()


def test_extractall_takes_the_most_threads_the_command_takes(tmp_path):
    path = write_zip(tmp_path / "a.zip", [(f"f{i}", bytes([i]) * 9000, zipfile.ZIP_DEFLATED)
                                          for i in range(32)])
    with punzip.ZipFile(path) as archive:
        archive.extractall(tmp_path / "out", threads=256)
    assert len(os.listdir(tmp_path / "out")) == 32
