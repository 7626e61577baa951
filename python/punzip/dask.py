"""Dask over ZIP archives: members of many archives as a bag or a dataframe, partitioned by
member, and one big archive extracted by many workers.

    import punzip.dask
    bag = punzip.dask.read_members(["a.zip", "https://host/b.zip"], "data/*.csv")
    lines = punzip.dask.read_text(archives, "logs/**.log")
    frame = punzip.dask.read_csv(archives, "data/*.csv")          # needs pandas
    written = punzip.dask.extract("big.zip", "/shared/out", workers=8)

The client lists each archive once (its central directory: for a remote archive, a few range
requests) to make one partition per matching member; the partitions carry only the archive's
URL and the member's name, and each worker opens the archives it is given itself, with punzip
through fsspec (`pzip`), keeping them open for its later tasks. No member's data passes
through the client. Archives are local paths (which every worker must see at the same path)
or URLs of any fsspec file system, with `storage_options` for that file system.

The computations run on whatever Dask scheduler is current: a dask.distributed Client made
before (Client("tcp://scheduler:8786") for a cluster), else Dask's local scheduler.
"""

from __future__ import annotations

import os
from typing import Any, Callable, Iterable, NamedTuple, Sequence

import dask
import dask.bag
import fsspec
from fsspec.core import split_protocol

from .fs import PunzipFileSystem


class Member(NamedTuple):
    """One member read by read_members: the archive's URL or path, the member's name, its
    bytes."""

    archive: str
    name: str
    data: bytes


def _archive_fs(archive: str, storage_options: dict | None) -> PunzipFileSystem:
    """The pzip file system of `archive` in this process (fsspec keeps one per archive and
    options, so a worker opens each archive once)."""
    protocol, _ = split_protocol(archive)
    return fsspec.filesystem("pzip", fo=archive, target_protocol=protocol,
                             target_options=storage_options or {})


def _archives(archives: str | os.PathLike | Iterable[str | os.PathLike]) -> list[str]:
    if isinstance(archives, (str, os.PathLike)):
        archives = [archives]
    listed = [os.fspath(a) for a in archives]
    if not listed:
        raise ValueError("no archives given")
    return listed


def list_members(archives: str | Iterable[str], pattern: str = "**",
                 storage_options: dict | None = None) -> list[tuple[str, str, int]]:
    """(archive, member, size) of every file member matching the glob `pattern` ('**' every
    member; 'data/*.csv', '**/*.log' as fsspec's glob), archive by archive, each in its
    archive's order."""
    found = []
    for archive in _archives(archives):
        fs = _archive_fs(archive, storage_options)
        matching = set(fs.find("") if pattern in ("", "**") else fs.glob(pattern))
        for info in fs.zip.infolist():
            name = info.filename.strip("/")
            if name in matching and not info.is_dir():
                found.append((archive, name, info.file_size))
    return found


def _read_member(archive: str, name: str, storage_options: dict | None) -> bytes:
    return _archive_fs(archive, storage_options).cat_file(name)


def _member_partition(archive: str, names: list[str],
                      storage_options: dict | None) -> list[Member]:
    return [Member(archive, name, _read_member(archive, name, storage_options))
            for name in names]


def _text_partition(archive: str, names: list[str], storage_options: dict | None,
                    encoding: str, errors: str) -> list[str]:
    lines: list[str] = []
    for name in names:
        text = _read_member(archive, name, storage_options).decode(encoding, errors)
        lines += text.splitlines(keepends=True)
    return lines


def _groups(members: Sequence[tuple[str, str, int]],
            per_partition: int) -> list[tuple[str, list[str]]]:
    """The members in partitions: up to `per_partition` consecutive members of one archive."""
    if per_partition < 1:
        raise ValueError(f"members_per_partition must be 1 or more, not {per_partition!r}")
    groups: list[tuple[str, list[str]]] = []
    for archive, name, _size in members:
        if groups and groups[-1][0] == archive and len(groups[-1][1]) < per_partition:
            groups[-1][1].append(name)
        else:
            groups.append((archive, [name]))
    return groups


def _bag(function: Callable, members: Sequence[tuple[str, str, int]], per_partition: int,
         *arguments: Any) -> Any:
    if not members:
        raise FileNotFoundError("no member of the archives matches the pattern")
    parts = [dask.delayed(function, pure=True)(archive, names, *arguments)
             for archive, names in _groups(members, per_partition)]
    return dask.bag.from_delayed(parts)


def read_members(archives: str | Iterable[str], pattern: str = "**", *,
                 members_per_partition: int = 1,
                 storage_options: dict | None = None) -> "dask.bag.Bag":
    """A bag of Member(archive, name, data) records, one partition per member of the archives
    that matches `pattern` (or per run of up to `members_per_partition` members of one
    archive: each task costs the scheduler a few milliseconds, so many small members read
    faster a few at a time). FileNotFoundError when none matches."""
    return _bag(_member_partition, list_members(archives, pattern, storage_options),
                members_per_partition, storage_options)


def read_text(archives: str | Iterable[str], pattern: str = "**", *, encoding: str = "utf-8",
              errors: str = "strict", members_per_partition: int = 1,
              storage_options: dict | None = None) -> "dask.bag.Bag":
    """A bag of the lines (with their line ends) of the matching members, one partition per
    member (or per `members_per_partition`, as read_members), as dask.bag.read_text gives
    them for files."""
    return _bag(_text_partition, list_members(archives, pattern, storage_options),
                members_per_partition, storage_options, encoding, errors)


def _frame_partition(archive: str, name: str, storage_options: dict | None,
                     options: dict) -> Any:
    import io

    import pandas

    return pandas.read_csv(io.BytesIO(_read_member(archive, name, storage_options)), **options)


def read_csv(archives: str | Iterable[str], pattern: str = "**/*.csv", *,
             storage_options: dict | None = None, meta: Any = None,
             **pandas_options: Any) -> Any:
    """A Dask dataframe of the matching CSV members, one partition per member, each read by
    pandas.read_csv with `pandas_options`. `meta` (an empty frame of the columns and types)
    saves reading the first member's head to learn them; that head is read by a worker."""
    import dask.dataframe

    members = list_members(archives, pattern, storage_options)
    if not members:
        raise FileNotFoundError("no member of the archives matches the pattern")
    parts = [dask.delayed(_frame_partition, pure=True)(archive, name, storage_options,
                                                      pandas_options)
             for archive, name, _size in members]
    if meta is None:
        archive, name, _size = members[0]
        head = dict(pandas_options, nrows=100)
        meta = dask.delayed(_frame_partition, pure=True)(
            archive, name, storage_options, head).compute().iloc[:0]
    return dask.dataframe.from_delayed(parts, meta=meta)


def _extract_share(archive: str, destination: str, names: list[str],
                   storage_options: dict | None, threads: int) -> list[str]:
    zip_file = _archive_fs(archive, storage_options).zip
    infos = [zip_file.getinfo(name) for name in names]
    zip_file.extractall(destination, members=infos, threads=threads or None)
    return names


def extract(archive: str | os.PathLike, destination: str | os.PathLike, pattern: str = "**",
            *, workers: int | None = None, threads: int = 0,
            storage_options: dict | None = None, compute: bool = True) -> Any:
    """Extracts the members of one archive that match `pattern` into `destination` (a
    directory every worker can write, at the same path) spread over the workers: the members
    are dealt into `workers` shares of about equal size (by default as many as the current
    Dask client has workers, else the processors here), each extracted by one task with
    punzip's safe extraction (no path leaves the destination, each file written whole).
    `threads` are library workers inside each task. Returns the names written (a Dask
    delayed list with compute=False)."""
    archive = os.fspath(archive)
    destination = os.path.abspath(os.fspath(destination)) if split_protocol(
        os.fspath(destination))[0] is None else os.fspath(destination)
    members = list_members([archive], pattern, storage_options)
    if workers is None:
        workers = _worker_count()
    shares: list[list[str]] = [[] for _ in range(max(1, min(workers, len(members) or 1)))]
    loads = [0] * len(shares)
    for _archive, name, size in sorted(members, key=lambda member: -member[2]):
        lightest = loads.index(min(loads))
        shares[lightest].append(name)
        loads[lightest] += size + 512  # a small member still costs a file
    tasks = [dask.delayed(_extract_share, pure=False)(archive, destination, share,
                                                     storage_options, threads)
             for share in shares if share]
    written = dask.delayed(_joined)(tasks)
    return written.compute() if compute else written


def _joined(parts: list[list[str]]) -> list[str]:
    return [name for part in parts for name in part]


def _worker_count() -> int:
    try:
        from distributed import get_client

        return max(1, len(get_client().scheduler_info()["workers"]))
    except (ImportError, ValueError):
        return os.cpu_count() or 1
