"""The fsspec file system `pzip`: listing, info, find, glob, cat and open with seek over
local archives, checked against zipfile's reading of the same archive; URL chaining to an
archive on another file system (fsspec's memory file system, and a web server with range
requests started by the test on 127.0.0.1), read lazily; pandas reading a member."""

from __future__ import annotations

import http.server
import random
import threading
import zipfile

import pytest

fsspec = pytest.importorskip("fsspec")

import punzip.fs  # noqa: E402  (registers pzip)
from conftest import write_zip  # noqa: E402


@pytest.fixture
def archive(tmp_path, sample_data):
    return write_zip(tmp_path / "tree.zip", [
        ("data/a.csv", b"x,y\n1,2\n3,4\n", zipfile.ZIP_DEFLATED),
        ("data/b.csv", b"x,y\n5,6\n", zipfile.ZIP_STORED),
        ("data/deep/c.csv", b"x,y\n7,8\n", zipfile.ZIP_DEFLATED),
        ("text.txt", sample_data["text.txt"], zipfile.ZIP_DEFLATED),
        ("empty/", b"", zipfile.ZIP_STORED),
        ("random.bin", sample_data["random.bin"], zipfile.ZIP_STORED),
    ])


def test_listing_info_and_find_describe_the_archive(archive):
    fs = fsspec.filesystem("pzip", fo=str(archive))
    assert fs.ls("") == ["data", "empty", "random.bin", "text.txt"]
    assert fs.ls("pzip://data") == ["data/a.csv", "data/b.csv", "data/deep"]
    assert fs.find("") == ["data/a.csv", "data/b.csv", "data/deep/c.csv", "random.bin",
                           "text.txt"]
    assert fs.find("data", maxdepth=1) == ["data/a.csv", "data/b.csv"]
    reference = zipfile.ZipFile(archive).getinfo("text.txt")
    info = fs.info("text.txt")
    assert (info["name"], info["type"], info["size"], info["CRC"], info["date_time"]) == \
        ("text.txt", "file", reference.file_size, reference.CRC, reference.date_time)
    assert fs.info("data/deep")["type"] == "directory"  # only implied by a name
    assert fs.isdir("empty") and fs.isfile("data/b.csv") and not fs.exists("nothing")
    with pytest.raises(FileNotFoundError):
        fs.info("data/missing.csv")


@pytest.mark.parametrize("pattern, expected", [
    pytest.param("data/*.csv", ["data/a.csv", "data/b.csv"], id="one-level"),
    pytest.param("**/*.csv", ["data/a.csv", "data/b.csv", "data/deep/c.csv"], id="any-depth"),
    pytest.param("data/?.csv", ["data/a.csv", "data/b.csv"], id="one-character"),
    pytest.param("*.txt", ["text.txt"], id="top-level"),
    pytest.param("nothing/*", [], id="no-match"),
])
def test_glob_matches_member_paths(archive, pattern, expected):
    fs = fsspec.filesystem("pzip", fo=str(archive))
    assert sorted(fs.glob(pattern)) == expected


def test_cat_and_open_read_what_zipfile_reads(archive, sample_data):
    fs = fsspec.filesystem("pzip", fo=str(archive))
    reference = zipfile.ZipFile(archive)
    for name in ("data/a.csv", "text.txt", "random.bin"):
        assert fs.cat(name) == reference.read(name)
    whole = reference.read("text.txt")
    assert fs.cat_file("text.txt", 100, 200) == whole[100:200]
    assert fs.cat_file("text.txt", -50) == whole[-50:]
    assert fs.cat(["data/a.csv", "data/b.csv"]) == {
        "data/a.csv": b"x,y\n1,2\n3,4\n", "data/b.csv": b"x,y\n5,6\n"}
    with fs.open("text.txt") as stream:
        stream.seek(5000)
        assert stream.read(100) == whole[5000:5100]
        stream.seek(10)
        assert stream.read(10) == whole[10:20]
        assert stream.size == len(whole)
    with fs.open("data/a.csv", "rt") as text:
        assert text.readlines() == ["x,y\n", "1,2\n", "3,4\n"]
    with pytest.raises(IsADirectoryError):
        fs.cat("data")
    with pytest.raises(FileNotFoundError):
        fs.open("missing.txt")
    with pytest.raises(ValueError, match="reads archives only"):
        fs.open("text.txt", "wb")


def test_chained_url_reads_a_member_of_a_local_archive(archive):
    with fsspec.open(f"pzip://data/a.csv::{archive}") as member:
        assert member.read() == b"x,y\n1,2\n3,4\n"
    with fsspec.open(f"pzip://data/b.csv::file://{archive}", "rt") as member:
        assert member.read() == "x,y\n5,6\n"
    files = fsspec.open_files(f"pzip://data/*.csv::{archive}")
    assert sorted(f.path for f in files) == ["data/a.csv", "data/b.csv"]
    with files[0] as first:
        assert first.read().startswith(b"x,y\n")


def test_archive_on_another_file_system_is_read_through_it(archive):
    memory = fsspec.filesystem("memory")
    memory.pipe("/bucket/tree.zip", archive.read_bytes())
    with fsspec.open("pzip://data/deep/c.csv::memory://bucket/tree.zip") as member:
        assert member.read() == b"x,y\n7,8\n"
    fs = fsspec.filesystem("pzip", fo="bucket/tree.zip", target_protocol="memory")
    assert fs.find("data") == ["data/a.csv", "data/b.csv", "data/deep/c.csv"]


class RangeHandler(http.server.BaseHTTPRequestHandler):
    """Serves one archive's bytes with HEAD and GET, honouring single byte ranges, and
    counts the bytes of the bodies it sends."""

    data = b""
    sent = 0
    lock = threading.Lock()

    def log_message(self, *args) -> None:
        pass

    def _range(self) -> tuple[int, int] | None:
        header = self.headers.get("Range")
        if not header or not header.startswith("bytes="):
            return None
        first, _, last = header[6:].partition("-")
        size = len(self.data)
        if not first:
            return max(0, size - int(last)), size - 1
        return int(first), min(int(last), size - 1) if last else size - 1

    def _answer(self, body: bool) -> None:
        span = self._range()
        size = len(self.data)
        if span is None:
            start, end, status = 0, size - 1, 200
        else:
            start, end, status = span[0], span[1], 206
        self.send_response(status)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        if status == 206:
            self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        self.end_headers()
        if body:
            self.wfile.write(self.data[start:end + 1])
            with self.lock:
                type(self).sent += end - start + 1

    def do_HEAD(self) -> None:  # noqa: N802 (http.server's name)
        self._answer(body=False)

    def do_GET(self) -> None:  # noqa: N802
        self._answer(body=True)


@pytest.fixture
def web_archive(tmp_path):
    """A server on 127.0.0.1 serving an archive with 8 MB of incompressible data and two
    small members; yields (url, handler class)."""
    pytest.importorskip("aiohttp")
    noise = random.Random(7).randbytes(8 * 1024 * 1024)
    path = write_zip(tmp_path / "remote.zip", [("small/a.csv", b"x,y\n1,2\n", zipfile.ZIP_DEFLATED),
                                               ("noise.bin", noise, zipfile.ZIP_STORED),
                                               ("small/b.csv", b"x,y\n3,4\n", zipfile.ZIP_DEFLATED)])
    handler = type("Handler", (RangeHandler,), {"data": path.read_bytes(), "sent": 0})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}/remote.zip", handler
    finally:
        server.shutdown()
        server.server_close()
        thread.join()


def test_remote_archive_is_read_lazily_with_ranges(web_archive):
    url, handler = web_archive
    options = {"http": {"block_size": 64 * 1024}}
    with fsspec.open(f"pzip://small/b.csv::{url}", **options) as member:
        assert member.read() == b"x,y\n3,4\n"
    assert 0 < handler.sent < 1024 * 1024, handler.sent  # the end, the directory, one member
    fs = fsspec.filesystem("pzip", fo=url, target_protocol="http",
                           target_options={"block_size": 64 * 1024})
    assert fs.glob("small/*.csv") == ["small/a.csv", "small/b.csv"]
    assert fs.cat("small/a.csv") == b"x,y\n1,2\n"


def test_pandas_reads_a_member(archive):
    pandas = pytest.importorskip("pandas")
    frame = pandas.read_csv("pzip://data/a.csv", storage_options={"fo": str(archive)})
    assert frame.to_dict("list") == {"x": [1, 3], "y": [2, 4]}
    # The chained form ends in '.zip', from which pandas infers its own compression.
    chained = pandas.read_csv(f"pzip://data/b.csv::{archive}", compression=None)
    assert chained.to_dict("list") == {"x": [5], "y": [6]}


def test_dask_dataframe_reads_members_through_pzip(archive):
    dask_dataframe = pytest.importorskip("dask.dataframe")
    pytest.importorskip("pandas")
    import dask

    with dask.config.set(scheduler="sync"):
        frame = dask_dataframe.read_csv("pzip://data/*.csv", storage_options={"fo": str(archive)})
        assert frame.npartitions == 2
        assert sorted(frame["x"].compute()) == [1, 3, 5]


def test_cat_of_many_large_members_reads_them_on_threads(tmp_path):
    members = [(f"big/{k}.bin", random.Random(k).randbytes(300_000), zipfile.ZIP_DEFLATED)
               for k in range(6)]
    archive = write_zip(tmp_path / "big.zip", members)
    fs = fsspec.filesystem("pzip", fo=str(archive), threads=3)
    assert fs.cat("big/*.bin") == {name: data for name, data, _ in members}
    assert fs.cat([f"big/{k}.bin" for k in (5, 0)]) == {"big/5.bin": members[5][1],
                                                        "big/0.bin": members[0][1]}
    found = fs.cat(["big/1.bin", "big/none.bin"], on_error="return")
    assert found["big/1.bin"] == members[1][1] and isinstance(found["big/none.bin"],
                                                             FileNotFoundError)
    assert list(fs.cat(["big/2.bin", "big/none.bin"], on_error="omit")) == ["big/2.bin"]
