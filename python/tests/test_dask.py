"""Dask over archives on a dask.distributed LocalCluster of several worker processes bound to
127.0.0.1, started and stopped by the tests: members of many archives as a bag (records and
lines) and as a dataframe, partitioned by member and read by the workers themselves (each
task's worker is recorded), and one archive extracted by many workers, checked against
zipfile."""

from __future__ import annotations

import os
import zipfile

import pytest

pytest.importorskip("dask.bag")
distributed = pytest.importorskip("distributed")

import punzip.dask  # noqa: E402
from conftest import write_zip  # noqa: E402

WORKERS = 3


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address="127.0.0.1:0",
                                       silence_logs=40)
    connection = distributed.Client(cluster)
    try:
        yield connection
    finally:
        connection.close()
        cluster.close()


@pytest.fixture
def archives(tmp_path):
    """Six archives of three CSV members and a text member each."""
    paths = []
    for number in range(6):
        members = [(f"data/part{k}.csv", f"n,v\n{number},{k}\n{number},{k * 10}\n".encode(),
                    zipfile.ZIP_DEFLATED) for k in range(3)]
        members.append(("notes/readme.txt", f"archive {number}\nsecond line\n".encode(),
                        zipfile.ZIP_STORED))
        paths.append(str(write_zip(tmp_path / f"set{number}.zip", members)))
    return paths


def worker_pid(_item) -> int:
    return os.getpid()


def test_bag_has_a_partition_per_member_read_on_the_workers(client, archives):
    bag = punzip.dask.read_members(archives, "data/*.csv")
    assert bag.npartitions == 6 * 3
    records = bag.compute()
    expected = {(a, n): zipfile.ZipFile(a).read(n) for a in archives
                for n in zipfile.ZipFile(a).namelist() if n.endswith(".csv")}
    assert {(r.archive, r.name): r.data for r in records} == expected
    readers = set(bag.map(worker_pid).compute())
    worker_pids = set(client.run(os.getpid).values())
    assert readers <= worker_pids and len(readers) > 1
    assert os.getpid() not in readers


def test_members_per_partition_groups_members_of_one_archive(client, archives):
    bag = punzip.dask.read_members(archives, "**", members_per_partition=3)
    assert bag.npartitions == 6 * 2  # three CSV members, then the text member, per archive
    per_partition = bag.map_partitions(lambda part: [len({m.archive for m in part})]).compute()
    assert per_partition == [1] * 12
    assert bag.count().compute() == 6 * 4
    with pytest.raises(ValueError, match="members_per_partition"):
        punzip.dask.read_members(archives, members_per_partition=0)


def test_text_bag_gives_the_members_lines(client, archives):
    lines = punzip.dask.read_text(archives, "notes/*.txt")
    assert lines.npartitions == 6
    assert sorted(lines.compute()) == sorted(
        [f"archive {n}\n" for n in range(6)] + ["second line\n"] * 6)
    assert lines.filter(lambda line: line.startswith("archive")).count().compute() == 6


def test_dataframe_of_csv_members(client, archives):
    pytest.importorskip("pandas")
    frame = punzip.dask.read_csv(archives, "data/*.csv")
    assert frame.npartitions == 18
    assert list(frame.columns) == ["n", "v"]
    assert frame["v"].sum().compute() == 6 * sum(k + k * 10 for k in range(3))
    assert frame.groupby("n").size().compute().to_dict() == {n: 6 for n in range(6)}


def test_no_matching_member_is_an_error_that_says_so(archives):
    with pytest.raises(FileNotFoundError, match="no member"):
        punzip.dask.read_members(archives, "nothing/*")


def test_one_archive_is_extracted_by_several_workers(client, tmp_path, sample_data):
    members = [(f"tree/{k:02d}/{name}", data, zipfile.ZIP_DEFLATED)
               for k in range(8) for name, data in sample_data.items()]
    members.append(("../escape.txt", b"never outside", zipfile.ZIP_STORED))
    archive = write_zip(tmp_path / "big.zip", members)
    destination = tmp_path / "out"
    written = punzip.dask.extract(archive, destination, "tree/**")
    assert sorted(written) == sorted(name for name, _, _ in members if name.startswith("tree/"))
    with zipfile.ZipFile(archive) as reference:
        for name in written:
            assert (destination / name).read_bytes() == reference.read(name)
    assert not (tmp_path / "escape.txt").exists()
    shares = punzip.dask.extract(archive, tmp_path / "again", "tree/**", compute=False)
    assert len(shares.dask) > WORKERS  # one task per share, and the join
