"""`python -m punzip` against `python -m zipfile`: the same listing and test output for the
same archives, extraction into a directory, and one clear line (no traceback) on failure."""

from __future__ import annotations

import os
import subprocess
import sys
import zipfile

import pytest

from conftest import FIXTURES, PYTHON_DIR, write_zip


def run(module: str, *arguments) -> subprocess.CompletedProcess:
    environment = dict(os.environ, PYTHONPATH=str(PYTHON_DIR), PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, "-m", module, *map(str, arguments)],
                          capture_output=True, text=True, env=environment, timeout=120)


@pytest.fixture
def made_archive(tmp_path, sample_data):
    members = [(zipfile.ZipInfo(name, (2019, 12, 31, 23, 59, 58)), data)
               for name, data in sample_data.items()]
    members.append((zipfile.ZipInfo("a directory/", (2001, 2, 3, 4, 5, 6)), b""))
    return write_zip(tmp_path / "cli.zip", members)


@pytest.mark.parametrize("source", ["made", "legacy/PKZ204EN.ZIP", "other/IMPLODE.ZIP"])
def test_listing_is_zipfiles(made_archive, source):
    path = made_archive if source == "made" else FIXTURES / source
    ours, theirs = run("punzip", "-l", path), run("zipfile", "-l", path)
    assert (ours.returncode, ours.stdout) == (0, theirs.stdout)


def test_testing_a_sound_and_a_damaged_archive(tmp_path, made_archive):
    ours = run("punzip", "-t", made_archive)
    assert (ours.returncode, ours.stdout) == (0, "Done testing\n")
    raw = bytearray(made_archive.read_bytes())
    raw[raw.index(b"line 100:")] ^= 0x20
    damaged = tmp_path / "damaged.zip"
    damaged.write_bytes(raw)
    ours, theirs = run("punzip", "-t", damaged), run("zipfile", "-t", damaged)
    assert ours.stdout == theirs.stdout == \
        "The following enclosed file is corrupted: 'text.txt'\nDone testing\n"


def test_extract_into_a_directory(tmp_path, made_archive, sample_data):
    result = run("punzip", "-e", made_archive, tmp_path / "out")
    assert result.returncode == 0, result.stderr
    for name, data in sample_data.items():
        assert (tmp_path / "out" / name).read_bytes() == data
    assert (tmp_path / "out" / "a directory").is_dir()


@pytest.mark.parametrize("arguments, text", [
    pytest.param(["-l", "absent.zip"], "absent.zip", id="missing-archive"),
    pytest.param(["-t", FIXTURES / "README.md"], "README.md", id="not-an-archive"),
    pytest.param(["-e", FIXTURES / "encrypted/CRYPT7.ZIP", "out"], "password required",
                 id="encrypted-without-password"),
])
def test_failures_print_one_line_and_exit_1(tmp_path, arguments, text):
    result = run("punzip", *arguments)
    assert result.returncode == 1
    assert "Traceback" not in result.stderr
    assert text in result.stderr and result.stderr.count("\n") == 1


def test_standard_input_is_read_as_a_stream(tmp_path, made_archive):
    """`-` reads the archive from a pipe: testing, listing (after the pass) and extraction."""
    environment = dict(os.environ, PYTHONPATH=str(PYTHON_DIR), PYTHONDONTWRITEBYTECODE="1")
    data = made_archive.read_bytes()

    def piped(*arguments) -> subprocess.CompletedProcess:
        return subprocess.run([sys.executable, "-m", "punzip", *map(str, arguments)],
                              input=data, capture_output=True, env=environment, timeout=120)

    assert piped("-t", "-").stdout == b"Done testing\n"
    assert piped("-l", "-").stdout.decode() == run("zipfile", "-l", made_archive).stdout
    extracted = piped("-e", "-", tmp_path / "out")
    assert extracted.returncode == 0, extracted.stderr
    with zipfile.ZipFile(made_archive) as reference:
        for info in reference.infolist():
            if not info.is_dir():
                assert (tmp_path / "out" / info.filename).read_bytes() == reference.read(info)
    with zipfile.ZipFile(made_archive) as reference:
        inside = reference.getinfo("random.bin").header_offset + 1000
    data = data[:inside]  # cut inside a member: named as zipfile's command names a bad one
    assert piped("-t", "-").stdout == (b"The following enclosed file is corrupted: "
                                       b"'random.bin'\nDone testing\n")
    data = b"no archive here\n" * 10
    refused = piped("-t", "-")
    assert refused.returncode == 1 and b"Traceback" not in refused.stderr
    assert b"not a ZIP archive" in refused.stderr
