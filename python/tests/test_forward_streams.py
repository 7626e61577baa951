"""Archives read from file objects that cannot seek: real pipes (os.pipe, a subprocess writing
its standard output), socket pairs and objects whose seek fails. What every writer's forms of
data descriptors give (Python's zipfile writing into a pipe, bsdtar writing to its standard
output, Java's jar, an ordinary seekable archive sent through a pipe) read member by member
and extracted in one pass; the order a stream imposes (only the member in hand is read, no
list before the walk is through); and the failures: cut streams, bad data, a file object
whose read fails, a central directory that disagrees, all ending with an exception that
names the archive or member and the reason, and no partial file.
"""

from __future__ import annotations

import io
import os
import shutil
import socket
import subprocess
import threading
import time
import zipfile
from pathlib import Path
from typing import Callable

import pytest

import punzip

SUBPROCESS_TIMEOUT = 120


def _tree(root: Path) -> dict[str, bytes]:
    """Every file under `root` with its bytes, by its path relative to `root`."""
    return {str(path.relative_to(root)): path.read_bytes()
            for path in sorted(root.rglob("*")) if path.is_file()}


@pytest.fixture
def tree(tmp_path, sample_data) -> Path:
    """A small tree of files to archive: text, noise, runs, an empty file, and bytes that look
    like the records a walk looks for (a descriptor and local header signatures)."""
    root = tmp_path / "tree"
    (root / "sub").mkdir(parents=True)
    (root / "text.txt").write_bytes(sample_data["text.txt"])
    (root / "sub" / "noise.bin").write_bytes(sample_data["random.bin"])
    (root / "sub" / "runs.dat").write_bytes(sample_data["runs.dat"])
    (root / "sub" / "empty").write_bytes(b"")
    (root / "looks.bin").write_bytes(b"PK\x07\x08" + bytes(12) + b"PK\x03\x04" * 4)
    return root


class _Writer:
    """A thread that writes bytes into a pipe or socket and records how far it got."""

    def __init__(self, target: Callable[["_Writer"], None]) -> None:
        self.error: BaseException | None = None
        self.written = 0
        self._target = target
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self) -> None:
        try:
            self._target(self)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the reader stopped early: that is its business
        except BaseException as error:  # noqa: BLE001 (reported by the test)
            self.error = error


def pipe_of(data: bytes, piece: int = 65536) -> tuple[io.BufferedReader, _Writer]:
    """The read end of an os.pipe into which a thread writes `data`, then closes it."""
    read_fd, write_fd = os.pipe()

    def write(writer: _Writer) -> None:
        with open(write_fd, "wb", buffering=0) as out:
            for at in range(0, len(data), piece):
                out.write(data[at:at + piece])
                writer.written = at + len(data[at:at + piece])

    return open(read_fd, "rb"), _Writer(write)


def socket_of(data: bytes) -> tuple[io.BufferedReader, _Writer, socket.socket]:
    """The reading file of one end of a socket pair, into whose other end a thread sends
    `data`, then closes it."""
    ours, theirs = socket.socketpair()

    def send(_writer: _Writer) -> None:
        with theirs:
            theirs.sendall(data)
            theirs.shutdown(socket.SHUT_WR)

    return ours.makefile("rb"), _Writer(send), ours


def zipfile_into_pipe(tree: Path) -> tuple[io.BufferedReader, _Writer]:
    """A pipe into which Python's zipfile writes an archive of `tree` as it goes: it cannot
    seek back, so every member's sizes follow its data in a data descriptor."""
    read_fd, write_fd = os.pipe()

    def write(_writer: _Writer) -> None:
        with open(write_fd, "wb") as out, zipfile.ZipFile(out, "w") as archive:
            for path in sorted(tree.rglob("*")):
                name = str(path.relative_to(tree)) + ("/" if path.is_dir() else "")
                method = zipfile.ZIP_STORED if name.endswith(".bin") else zipfile.ZIP_DEFLATED
                archive.write(path, name, compress_type=method)

    return open(read_fd, "rb"), _Writer(write)


def _by_zipfile_pipe(tree: Path, tmp: Path):
    return zipfile_into_pipe(tree)


def _by_bsdtar(method: str):
    def make(tree: Path, tmp: Path):
        if shutil.which("bsdtar") is None:
            pytest.skip("bsdtar is not installed")
        process = subprocess.Popen(["bsdtar", "-cf", "-", "--format", "zip", "--options",
                                    f"zip:compression={method}", "-C", str(tree), "."],
                                   stdout=subprocess.PIPE)
        return process.stdout, _Waiter(process)
    return make


def _by_jar(tree: Path, tmp: Path):
    if shutil.which("jar") is None:
        pytest.skip("jar is not installed")
    subprocess.run(["jar", "cf", str(tmp / "t.jar"), "-C", str(tree), "."], check=True,
                   timeout=SUBPROCESS_TIMEOUT)
    return pipe_of((tmp / "t.jar").read_bytes())


def _by_seekable_zipfile(tree: Path, tmp: Path):
    path = tmp / "plain.zip"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for file in sorted(tree.rglob("*")):
            archive.write(file, str(file.relative_to(tree)))
    return pipe_of(path.read_bytes())


class _Waiter:
    """A subprocess writing the archive, waited for as a _Writer is."""

    def __init__(self, process: subprocess.Popen) -> None:
        self.error = None
        self.process = process

        class _Joinable:
            @staticmethod
            def join(timeout: float | None = None) -> None:
                process.wait(timeout=timeout)
        self.thread = _Joinable()


WRITERS = [
    pytest.param(_by_zipfile_pipe, id="zipfile-writing-into-a-pipe"),
    pytest.param(_by_bsdtar("deflate"), id="bsdtar-deflate-to-stdout"),
    pytest.param(_by_bsdtar("store"), id="bsdtar-store-to-stdout"),
    pytest.param(_by_jar, id="jar-sent-through-a-pipe"),
    pytest.param(_by_seekable_zipfile, id="seekable-zipfile-sent-through-a-pipe"),
]


def _finish(writer) -> None:
    writer.thread.join(timeout=SUBPROCESS_TIMEOUT)
    assert writer.error is None, writer.error


@pytest.mark.parametrize("make", WRITERS)
def test_every_writers_archive_streams_member_by_member(tree, tmp_path, make):
    expected = _tree(tree)
    source, writer = make(tree, tmp_path)
    read: dict[str, bytes] = {}
    with source:
        for info, member in punzip.stream(source):
            assert not member.seekable()
            data = member.read()
            if not info.is_dir():
                read[info.filename.removeprefix("./")] = data
                # What reading found is in the record now, even where the local header
                # left it to the data descriptor.
                assert (info.file_size, info.CRC) == (len(data), zipfile.crc32(data)), \
                    info.filename
    _finish(writer)
    read.pop("META-INF/MANIFEST.MF", None)  # jar's own
    assert read == expected


@pytest.mark.parametrize("make", WRITERS)
def test_every_writers_archive_extracts_and_tests_in_one_pass(tree, tmp_path, make):
    source, writer = make(tree, tmp_path)
    with source, punzip.ZipFile(source) as archive:
        assert archive.streaming
        archive.extractall(tmp_path / "out")
        names = archive.namelist()  # known now: the walk has been through
    _finish(writer)
    out = _tree(tmp_path / "out")
    out.pop("META-INF/MANIFEST.MF", None)
    assert out == _tree(tree)
    assert "sub/noise.bin" in [name.removeprefix("./") for name in names]

    source, writer = make(tree, tmp_path)
    with source, punzip.ZipFile(source) as archive:
        assert archive.testzip() is None
    _finish(writer)


def test_a_socket_pair_streams(tree, tmp_path):
    data = _zip_bytes(tree)
    source, writer, sock = socket_of(data)
    with sock, source:
        names = [(info.filename, len(member.read()), info.date_time)
                 for info, member in punzip.stream(source)]
    _finish(writer)
    with zipfile.ZipFile(io.BytesIO(data)) as reference:
        assert names == [(i.filename, i.file_size, i.date_time) for i in reference.infolist()]


def test_an_http_response_body_streams(tree):
    """A download read as it arrives: the body of a response from a web server on 127.0.0.1,
    sent in chunks with no length given, through urllib (whose response cannot seek)."""
    import http.server
    import urllib.request
    data = _zip_bytes(tree)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self) -> None:  # noqa: N802 (http.server's name)
            self.send_response(200)
            self.send_header("Content-Type", "application/zip")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for at in range(0, len(data), 50_000):
                piece = data[at:at + 50_000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")

        def log_message(self, *args) -> None:
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    serving = threading.Thread(target=server.serve_forever, daemon=True)
    serving.start()
    try:
        url = f"http://127.0.0.1:{server.server_address[1]}/a.zip"
        with urllib.request.urlopen(url, timeout=60) as response:
            contents = {info.filename: member.read() for info, member in punzip.stream(response)
                        if not info.is_dir()}
        assert contents == _tree(tree)
        with urllib.request.urlopen(url, timeout=60) as response, \
                punzip.ZipFile(response) as archive:
            assert archive.streaming and archive.testzip() is None
            assert "sub/noise.bin" in archive.namelist()
    finally:
        server.shutdown()
        server.server_close()


def _zip_bytes(tree: Path, method: int = zipfile.ZIP_DEFLATED) -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as archive:
        for file in sorted(tree.rglob("*")):
            archive.write(file, str(file.relative_to(tree)))
    return buffer.getvalue()


class _NoSeek(io.RawIOBase):
    """Bytes behind a file object that claims it can seek but whose seek and tell fail, as
    some wrappers of network streams do."""

    def __init__(self, data: bytes) -> None:
        self._inner = io.BytesIO(data)

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def seek(self, *args) -> int:
        raise OSError("seek is not possible on this stream")

    def tell(self) -> int:
        raise OSError("tell is not possible on this stream")

    def readinto(self, buffer) -> int:
        return self._inner.readinto(buffer)


def test_a_file_object_whose_seek_fails_is_read_as_a_stream(tree):
    data = _zip_bytes(tree)
    with punzip.ZipFile(_NoSeek(data)) as archive:
        assert archive.streaming
        contents = {info.filename: member.read() for info, member in archive.stream()
                    if not info.is_dir()}
    assert contents == _tree(tree)


def test_a_seekable_file_or_path_streams_through_its_directory(tree, tmp_path):
    path = tmp_path / "a.zip"
    path.write_bytes(_zip_bytes(tree))
    by_path = {info.filename: member.read() for info, member in punzip.stream(path)
               if not info.is_dir()}
    with open(path, "rb") as file:
        by_file = {info.filename: member.read() for info, member in punzip.stream(file)
                   if not info.is_dir()}
    assert by_path == by_file == _tree(tree)


def test_the_file_system_copies_a_stream_it_is_given(tree):
    """fsspec's file system lists and opens members in any order, so a stream given to it
    is copied to a temporary file first."""
    fsspec = pytest.importorskip("fsspec")
    import punzip.fs  # noqa: F401 (registers pzip)
    source, writer = pipe_of(_zip_bytes(tree))
    with source:
        fs = fsspec.filesystem("pzip", fo=source, skip_instance_cache=True)
        assert fs.cat("sub/runs.dat") == (tree / "sub" / "runs.dat").read_bytes()
        assert sorted(fs.ls("sub", detail=False)) == ["sub/empty", "sub/noise.bin",
                                                       "sub/runs.dat"]
        fs.close()
    _finish(writer)


# ---- The order a stream imposes ---------------------------------------------------------

def test_only_the_member_in_hand_can_be_read(tree):
    source, writer = zipfile_into_pipe(tree)
    with source, punzip.ZipFile(source) as archive:
        with pytest.raises(io.UnsupportedOperation, match="known only once it has been read"):
            archive.namelist()
        with pytest.raises(io.UnsupportedOperation, match="as the walk reaches it"):
            archive.open("text.txt")
        members = archive.stream()
        first, first_stream = next(members)   # looks.bin: left unread
        second, second_stream = next(members)
        assert (first.filename, second.filename) == ("looks.bin", "sub/")
        with pytest.raises(io.UnsupportedOperation, match="moved past 'looks.bin'"):
            first_stream.read()
        with pytest.raises(io.UnsupportedOperation, match="it has been passed"):
            archive.read("looks.bin")
        third, _ = next(members)
        assert third.filename == "sub/empty"
        fourth, fourth_stream = next(members)
        assert fourth.filename == "sub/noise.bin"
        # The member in hand, by its name or record, is the stream the iteration gave.
        assert archive.open(fourth) is fourth_stream
        head = fourth_stream.read(10)
        assert head + archive.read("sub/noise.bin") == (tree / "sub" / "noise.bin").read_bytes()
        rest = {info.filename: member.read() for info, member in members}
        assert rest["text.txt"] == (tree / "text.txt").read_bytes()
        assert archive.namelist() == ["looks.bin", "sub/", "sub/empty", "sub/noise.bin",
                                      "sub/runs.dat", "text.txt"]
        assert archive.getinfo("text.txt").file_size == len(rest["text.txt"])
        with pytest.raises(io.UnsupportedOperation, match="has been read already"):
            archive.extractall("never")
    _finish(writer)


def test_a_stream_is_read_once(tree, tmp_path):
    for first, second in [("testzip", "extractall"), ("extractall", "stream"),
                          ("stream", "testzip")]:
        source, writer = pipe_of(_zip_bytes(tree))
        with source, punzip.ZipFile(source) as archive:
            run = {"testzip": archive.testzip,
                   "extractall": lambda: archive.extractall(tmp_path / first),
                   "stream": lambda: list(archive.stream())}
            run[first]()
            with pytest.raises(io.UnsupportedOperation, match="has been read already"):
                run[second]()
        _finish(writer)


def test_extract_and_extractall_take_names(tree, tmp_path):
    data = _zip_bytes(tree)
    source, writer = pipe_of(data)
    with source, punzip.ZipFile(source) as archive:
        archive.extractall(tmp_path / "some", members=["text.txt", "sub/runs.dat"])
    _finish(writer)
    assert set(_tree(tmp_path / "some")) == {"text.txt", "sub/runs.dat"}

    source, writer = pipe_of(data)
    with source, punzip.ZipFile(source) as archive:
        written = archive.extract("sub/noise.bin", tmp_path / "one")
    _finish(writer)
    assert Path(written).read_bytes() == (tree / "sub" / "noise.bin").read_bytes()

    source, writer = pipe_of(data)
    with source, punzip.ZipFile(source) as archive:
        with pytest.raises(KeyError, match="no item named 'missing.txt'"):
            archive.extractall(tmp_path / "more", members=["text.txt", "missing.txt"])
    _finish(writer)


def test_the_walk_waits_for_its_reader(tmp_path):
    """A member is not read ahead of the caller: while the caller holds the first bytes of a
    large member, the writer of the pipe is held up too (memory stays bounded)."""
    total = 64 * 1024 * 1024
    data = _zip_bytes_of([("big.bin", b"\x5a" * total, zipfile.ZIP_STORED)])
    source, writer = pipe_of(data)
    with source:
        members = punzip.stream(source)
        info, member = next(members)
        assert member.read(1) == b"\x5a"
        settled, last = time.monotonic(), -1
        while time.monotonic() - settled < 0.5:  # until the writer stops getting further
            if writer.written != last:
                settled, last = time.monotonic(), writer.written
            time.sleep(0.05)
        assert writer.written < total // 4
        assert len(member.read()) == total - 1
        assert list(members) == []
    _finish(writer)


def test_leaving_the_iteration_stops_the_walk(tree):
    source, writer = pipe_of(_zip_bytes_of([("a.txt", b"a" * 1000, zipfile.ZIP_DEFLATED),
                                            ("b.bin", os.urandom(32 << 20), zipfile.ZIP_STORED)]))
    with source, punzip.ZipFile(source) as archive:
        for info, member in archive.stream():
            assert member.read() == b"a" * 1000
            break
        with pytest.raises(io.UnsupportedOperation, match="not read to its end"):
            archive.namelist()
    # The walk's thread ends at its next read of the closed pipe; the writer gets its error.
    _finish(writer)


def _zip_bytes_of(members) -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data, method in members:
            archive.writestr(name, data, compress_type=method)
    return buffer.getvalue()


# ---- Failures -----------------------------------------------------------------------------

def _sample() -> tuple[bytes, zipfile.ZipFile]:
    members = [("a.txt", b"first member " * 100, zipfile.ZIP_DEFLATED),
               ("b.bin", bytes(range(256)) * 400, zipfile.ZIP_STORED),
               ("c.txt", b"the last one " * 100, zipfile.ZIP_DEFLATED)]
    data = _zip_bytes_of(members)
    return data, zipfile.ZipFile(io.BytesIO(data))


def _cut_in_b(data: bytes, listed: zipfile.ZipFile) -> bytes:
    return data[:listed.getinfo("b.bin").header_offset + 5000]


def _cut_before_directory(data: bytes, listed: zipfile.ZipFile) -> bytes:
    end = listed.getinfo("c.txt")
    return data[:end.header_offset + 30 + len("c.txt") + end.compress_size]


def _bad_crc_in_b(data: bytes, listed: zipfile.ZipFile) -> bytes:
    at = listed.getinfo("b.bin").header_offset + 30 + len("b.bin") + 100
    return data[:at] + bytes([data[at] ^ 0xFF]) + data[at + 1:]


def _renamed_c(data: bytes, listed: zipfile.ZipFile) -> bytes:
    at = listed.getinfo("c.txt").header_offset + 30
    return data[:at] + b"x.txt" + data[at + 5:]  # the local header's name only


def _not_a_zip(data: bytes, listed: zipfile.ZipFile) -> bytes:
    return b"this is no archive at all\n" * 100


# (what, damage, the exception, the text it matches, what extractall leaves)
FAILURES = [
    pytest.param(_cut_in_b, punzip.BadZipFile, "'b.bin': the archive ends inside it",
                 {"a.txt"}, id="cut-inside-a-member"),
    pytest.param(_cut_before_directory, punzip.BadZipFile,
                 "ends without a central directory", {"a.txt", "b.bin", "c.txt"},
                 id="cut-before-the-central-directory"),
    pytest.param(_bad_crc_in_b, punzip.BadZipFile, "Bad CRC-32 for file 'b.bin'", {"a.txt"},
                 id="a-member-with-a-bad-crc"),
    pytest.param(_renamed_c, punzip.BadZipFile,
                 "'x.txt': the central directory names it 'c.txt'", {"a.txt", "b.bin"},
                 id="a-member-the-directory-names-otherwise"),
    pytest.param(_not_a_zip, punzip.BadZipFile, "not a ZIP archive", set(),
                 id="not-a-zip-archive"),
]


@pytest.mark.parametrize("damage, exception, text, left", FAILURES)
def test_damage_raises_naming_the_reason_when_read(damage, exception, text, left):
    data, listed = _sample()
    source, writer = pipe_of(damage(data, listed))
    with source, pytest.raises(exception, match=text):
        for info, member in punzip.stream(source):
            member.read()
    _finish(writer)


@pytest.mark.parametrize("damage, exception, text, left", FAILURES)
def test_damage_leaves_no_partial_file_when_extracted(tmp_path, damage, exception, text, left):
    data, listed = _sample()
    source, writer = pipe_of(damage(data, listed))
    out = tmp_path / "out"
    with source, punzip.ZipFile(source) as archive, pytest.raises(exception, match=text):
        archive.extractall(out)
    _finish(writer)
    # Only whole, checked members, and nothing half written under another name.
    assert set(os.listdir(out) if out.exists() else []) == left
    for name in left:
        assert (out / name).read_bytes() == listed.read(name)


def test_the_iteration_goes_on_past_a_bad_member():
    """A member whose data is bad raises when read; the next ones are still read, and one
    left unread raises nothing (the walk drops its bytes)."""
    data, listed = _sample()
    bad = _bad_crc_in_b(data, listed)
    for read_the_bad_one in (True, False):
        source, writer = pipe_of(bad)
        read = {}
        with source:
            for info, member in punzip.stream(source):
                if info.filename == "b.bin" and read_the_bad_one:
                    with pytest.raises(punzip.BadZipFile, match="Bad CRC-32 for file 'b.bin'"):
                        member.read()
                elif info.filename != "b.bin":
                    read[info.filename] = member.read()
        _finish(writer)
        assert read == {"a.txt": listed.read("a.txt"), "c.txt": listed.read("c.txt")}


def test_testzip_names_the_bad_member_of_a_stream():
    data, listed = _sample()
    source, writer = pipe_of(_bad_crc_in_b(data, listed))
    with source, punzip.ZipFile(source) as archive:
        assert archive.testzip() == "b.bin"
    _finish(writer)


class _Failing(io.RawIOBase):
    """A stream whose read fails after `good` bytes, as a dropped connection does."""

    def __init__(self, data: bytes, good: int) -> None:
        self._inner = io.BytesIO(data[:good])

    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        count = self._inner.readinto(buffer)
        if not count:
            raise ConnectionResetError("the peer reset the connection")
        return count


def test_a_file_object_whose_read_fails_raises_its_own_error(tmp_path):
    data, listed = _sample()
    good = listed.getinfo("b.bin").header_offset + 3000
    with pytest.raises(ConnectionResetError, match="reset the connection") as raised:
        for info, member in punzip.stream(_Failing(data, good)):
            member.read()
    assert "'b.bin'" in raised.value.detail
    with punzip.ZipFile(_Failing(data, good)) as archive, \
            pytest.raises(ConnectionResetError, match="reset the connection"):
        archive.extractall(tmp_path / "out")
    assert os.listdir(tmp_path / "out") == ["a.txt"]


def test_an_encrypted_member_is_decrypted_from_a_stream(tmp_path):
    # Its sizes follow its data: a deflated member finds its own end and is decrypted as it
    # comes; stored data cannot be told apart inside its ciphertext and is refused.
    fixture = Path(__file__).resolve().parents[2] / "tests/data/fixtures/encrypted/CRYPTZ.ZIP"
    if not fixture.exists():
        pytest.skip("the encrypted fixture is missing")
    expected = zipfile.ZipFile(fixture)
    expected.setpassword(b"open sesame")
    source, writer = pipe_of(fixture.read_bytes())
    with source, pytest.raises(NotImplementedError, match="cannot be read from a stream"):
        for info, member in punzip.stream(source, pwd=b"open sesame"):
            assert member.read() == expected.read(info.filename)
    _finish(writer)
    source, writer = pipe_of(fixture.read_bytes())
    with source, pytest.raises(RuntimeError, match="password required"):
        for info, member in punzip.stream(source):
            member.read()
    _finish(writer)
