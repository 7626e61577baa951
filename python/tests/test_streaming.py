"""Streams from ZipFile.open: reads in odd chunk sizes, readinto into several kinds of
buffer, lines, peeking, the state after close, and readers driven on threads of their own."""

from __future__ import annotations

import array
import io
import threading
import zipfile

import pytest

import punzip
from conftest import write_zip

CHUNKS = [1, 7, 4096, 65537]


@pytest.fixture
def archive_path(tmp_path, sample_data):
    members = [(name, data, zipfile.ZIP_DEFLATED) for name, data in sample_data.items()]
    members.append(("stored.bin", sample_data["random.bin"], zipfile.ZIP_STORED))
    return write_zip(tmp_path / "stream.zip", members)


@pytest.fixture
def contents(sample_data):
    return dict(sample_data, **{"stored.bin": sample_data["random.bin"]})


@pytest.mark.parametrize("chunk", CHUNKS, ids=lambda n: f"read{n}")
def test_read_in_chunks_gives_the_member(archive_path, contents, chunk):
    with punzip.ZipFile(archive_path) as archive:
        for name, expected in contents.items():
            pieces, total = [], 0
            with archive.open(name) as stream:
                while total < len(expected):
                    piece = stream.read(chunk)
                    assert piece, f"{name}: ended early"
                    assert len(piece) <= chunk
                    pieces.append(piece)
                    total += len(piece)
                assert stream.read(chunk) == b"", f"{name}: longer than written"
            assert b"".join(pieces) == expected, name


@pytest.mark.parametrize("chunk", CHUNKS, ids=lambda n: f"readinto{n}")
def test_readinto_fills_the_callers_buffer(archive_path, contents, chunk):
    expected = contents["text.txt"]
    with punzip.ZipFile(archive_path) as archive, archive.open("text.txt") as stream:
        out = bytearray()
        buffer = bytearray(chunk)
        while count := stream.readinto(buffer):
            out += buffer[:count]
        assert out == expected


@pytest.mark.parametrize("make", [
    pytest.param(lambda n: memoryview(bytearray(n)), id="memoryview"),
    pytest.param(lambda n: array.array("I", bytes(n)), id="array-of-int"),
])
def test_readinto_takes_any_writable_buffer(archive_path, contents, make):
    expected = contents["random.bin"]
    with punzip.ZipFile(archive_path) as archive, archive.open("random.bin") as stream:
        buffer = make(4096)
        assert stream.readinto(buffer) == 4096
        assert bytes(buffer) == expected[:4096]


def test_read_to_the_end_after_partial_reads(archive_path, contents):
    expected = contents["text.txt"]
    with punzip.ZipFile(archive_path) as archive, archive.open("text.txt") as stream:
        assert stream.read(10) == expected[:10]
        assert stream.peek(1)[:1] == expected[10:11]
        assert stream.read() == expected[10:]
        assert stream.read() == b"" and stream.read(5) == b""


def test_lines_iterate_as_the_text_splits(archive_path, contents):
    expected = contents["text.txt"]
    with punzip.ZipFile(archive_path) as archive:
        with archive.open("text.txt") as stream:
            assert list(stream) == expected.splitlines(keepends=True)
        with archive.open("text.txt") as stream:
            assert stream.readline(5) == expected[:5]
            wrapped = io.TextIOWrapper(stream, encoding="ascii")
            assert wrapped.read() == expected[5:].decode()


def test_stream_is_a_readable_binary_file_object(archive_path):
    with punzip.ZipFile(archive_path) as archive:
        stream = archive.open("one.txt")
        assert isinstance(stream, io.BufferedIOBase)
        assert stream.readable() and stream.seekable()
        assert stream.name == "one.txt"
        stream.close()
        assert stream.closed
        for after_close in (stream.read, stream.readable, stream.seekable, stream.tell):
            with pytest.raises(ValueError, match="closed file"):
                after_close()


def test_stream_outlives_its_archive(archive_path, contents):
    archive = punzip.ZipFile(archive_path)
    stream = archive.open("text.txt")
    archive.close()
    with pytest.raises(ValueError, match="already closed"):
        archive.open("one.txt")
    assert stream.read() == contents["text.txt"]
    stream.close()


def test_readers_run_on_their_own_threads(archive_path, contents):
    names = [name for name in contents if contents[name]] * 6
    results: dict[int, bytes] = {}
    errors: list[BaseException] = []
    with punzip.ZipFile(archive_path) as archive:
        def work(slot: int, name: str) -> None:
            try:
                with archive.open(name) as stream:
                    pieces = []
                    while piece := stream.read(1000 + slot):
                        pieces.append(piece)
                results[slot] = b"".join(pieces)
            except BaseException as error:  # reported below
                errors.append(error)

        threads = [threading.Thread(target=work, args=(slot, name))
                   for slot, name in enumerate(names)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert not errors
    assert [results[slot] for slot in range(len(names))] == [contents[n] for n in names]

