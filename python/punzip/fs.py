"""An fsspec file system over ZIP archives read by punzip: protocol ``pzip``.

Importing this module registers the protocol with fsspec, so that

    import punzip.fs
    with fsspec.open("pzip://data/a.csv::https://host/x.zip") as member: ...
    pandas.read_csv("pzip://data/a.csv::s3://bucket/x.zip")
    fsspec.filesystem("pzip", fo="x.zip").glob("data/*.csv")

read members of a local archive, or of one anywhere fsspec reaches (the part after ``::`` is
the archive's own URL, with that protocol's options), through punzip. A local archive is
opened by its path; any other is opened as a file object of its own file system and read
through that object's seek and read as members are read: listing reads the archive's end and
its central directory, and a member read fetches that member's bytes only.

`PunzipFileSystem(fo, target_protocol=None, target_options=None)` is the file system of one
archive (read-only): ls, info, find, glob, walk, exists, isdir, isfile, size, cat, cat_file
(with start and end), open in binary or text mode with seek, get (copy members out). Member
paths are the stored names without a leading '/'; directories that only appear in names are
listed too. A member's info holds its name, size, type ('file' or 'directory') and the
fields of its ZipInfo.
"""

from __future__ import annotations

import os
import shutil
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor
from typing import IO, Any, Iterator

import fsspec
from fsspec.archive import AbstractArchiveFileSystem

from ._info import ZipInfo
from ._zipfile import ZipFile

PROTOCOL = "pzip"

_LOCAL_PROTOCOLS = (None, "file", "local")
_INFO_FIELDS = ("compress_type", "compress_size", "CRC", "date_time", "header_offset",
                "external_attr", "create_system", "flag_bits", "comment")


class PunzipFileSystem(AbstractArchiveFileSystem):
    """A read-only file system over one ZIP archive, read by punzip.

    fo: the archive: a local path, a URL of another file system (with target_protocol and
        target_options, as fsspec's URL chaining gives them), or a binary file object.
    target_protocol, target_options: the file system the archive lies on, and its options.
    threads: how many members cat() decodes at once when it is given several (default: the
        processors, at most 4).
    """

    protocol = PROTOCOL
    root_marker = ""
    cachable = True

    def __init__(self, fo: str | IO[bytes] = "", mode: str = "r",
                 target_protocol: str | None = None, target_options: dict | None = None,
                 threads: int | None = None, **kwargs: Any) -> None:
        super().__init__(**kwargs)
        self.threads = threads if threads is not None else min(4, os.cpu_count() or 1)
        if mode != "r":
            raise ValueError(f"the {PROTOCOL} file system reads archives only, not mode {mode!r}")
        self._lock = threading.Lock()
        self._opened: Any = None  # the file object this file system opened, if any
        self._spool: Any = None   # the copy of an archive that cannot seek, if any
        if hasattr(fo, "read"):
            self.fo: Any = fo
            self.zip = ZipFile(self._random_access(fo))
        elif target_protocol in _LOCAL_PROTOCOLS and not (
                isinstance(fo, str) and "://" in fo):
            self.fo = os.fspath(fo)
            self.zip = ZipFile(self.fo)
        else:
            self.fo = fo
            self._opened = fsspec.open(fo, mode="rb", protocol=target_protocol,
                                       **(target_options or {})).open()
            try:
                self.zip = ZipFile(self._random_access(self._opened))
            except BaseException:
                self._opened.close()
                raise
        self.dir_cache: dict[str, dict] | None = None
        self._infos: dict[str, ZipInfo] = {}

    def _random_access(self, file: IO[bytes]) -> IO[bytes]:
        """`file`, when it can seek; else (a stream, such as a download from a server that
        cuts no ranges) a temporary file holding its bytes, which this file system closes:
        listing and opening members in any order need to read the archive at any offset."""
        if ZipFile._seekable_size(file) is not None:
            return file
        spool = tempfile.TemporaryFile()
        try:
            shutil.copyfileobj(file, spool, 1 << 20)
            spool.seek(0)
        except BaseException:
            spool.close()
            raise
        self._spool = spool
        return spool

    @classmethod
    def _strip_protocol(cls, path: Any) -> Any:
        # Paths inside the archive: no protocol, no '/' at either end.
        return super()._strip_protocol(path).lstrip("/")

    def close(self) -> None:
        """Close the archive (and the file object opened for it)."""
        self.zip.close()
        if self._opened is not None:
            self._opened.close()
            self._opened = None
        if self._spool is not None:
            self._spool.close()
            self._spool = None

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # noqa: BLE001 (interpreter teardown)
            pass

    # ---- Listing --------------------------------------------------------------------------

    def _get_dirs(self) -> None:
        if self.dir_cache is not None:
            return
        with self._lock:
            if self.dir_cache is not None:
                return
            cache: dict[str, dict] = {}
            for info in self.zip.infolist():
                name = info.filename.strip("/")
                if not name:
                    continue
                cache[name] = _member_info(name, info)
                self._infos[name] = info
            for directory in self._all_dirnames(list(cache)):
                cache.setdefault(directory, {"name": directory, "size": 0,
                                             "type": "directory"})
            self.dir_cache = cache

    def ls(self, path: str, detail: bool = False, **kwargs: Any) -> Any:
        return super().ls(self._strip_protocol(path), detail=detail, **kwargs)

    def find(self, path: str, maxdepth: int | None = None, withdirs: bool = False,
             detail: bool = False, **kwargs: Any) -> Any:
        """Every member below `path` (all of them for ''), as AbstractFileSystem.find, from
        the directory read once (no walk, directory by directory)."""
        self._get_dirs()
        assert self.dir_cache is not None
        path = self._strip_protocol(path)
        prefix = path + "/" if path else ""
        base_depth = path.count("/") + 1 if path else 0
        found = {}
        for name, info in self.dir_cache.items():
            if not name.startswith(prefix) or (not withdirs and info["type"] == "directory"):
                continue
            if maxdepth is not None and name.count("/") + 1 - base_depth > maxdepth:
                continue
            found[name] = info
        if not found and path in self.dir_cache and self.dir_cache[path]["type"] == "file":
            found[path] = self.dir_cache[path]
        names = sorted(found)
        return {name: found[name] for name in names} if detail else names

    # ---- Reading --------------------------------------------------------------------------

    def _member(self, path: str) -> ZipInfo:
        info = self._infos.get(path)  # a member's own path, as find() gives it
        if info is not None:
            return info
        path = self._strip_protocol(path)
        self._get_dirs()
        assert self.dir_cache is not None
        entry = self.dir_cache.get(path)
        if entry is None or entry["type"] != "file":
            if entry is not None:
                raise IsADirectoryError(path)
            raise FileNotFoundError(path)
        return self._infos[path]

    def _open(self, path: str, mode: str = "rb", block_size: int | None = None,
              autocommit: bool = True, cache_options: dict | None = None,
              **kwargs: Any) -> Any:
        if "r" not in mode or any(c in mode for c in "wax+"):
            raise ValueError(f"the {PROTOCOL} file system reads archives only, not mode {mode!r}")
        stream = self.zip.open(self._member(path))
        stream.size = stream.info.file_size  # as fsspec's own files have it
        return stream

    def cat_file(self, path: str, start: int | None = None, end: int | None = None,
                 **kwargs: Any) -> bytes:
        """The member's bytes (from `start` to `end`, negative counting from its end): a
        whole member is read in one call, a range through a stream that seeks."""
        info = self._member(path)
        if start is None and end is None:
            return self.zip.read(info)
        size = info.file_size
        begin = 0 if start is None else (start if start >= 0 else max(0, size + start))
        stop = size if end is None else (end if end >= 0 else size + end)
        with self.zip.open(info) as stream:
            stream.seek(begin)
            return stream.read(max(0, stop - begin))

    def cat(self, path: Any, recursive: bool = False, on_error: str = "raise",
            **kwargs: Any) -> Any:
        """The bytes of one member, or {path: bytes} of several (a list, a glob, a
        directory with recursive=True), as AbstractFileSystem.cat gives them; several members
        are decoded on up to `threads` threads at once (the library decodes without the
        GIL) when they are large (256 KiB on average). on_error: 'raise', 'omit' (leave the
        member out) or 'return' (its exception as its value)."""
        paths = self.expand_path(path, recursive=recursive)
        if not (len(paths) > 1 or isinstance(path, list)
                or paths[0] != self._strip_protocol(path)):
            return self.cat_file(paths[0], **kwargs)

        def one(name: str) -> Any:
            try:
                return self.cat_file(name, **kwargs)
            except Exception as error:  # noqa: BLE001 (sorted out by on_error below)
                return error

        sizes = [info.file_size for info in map(self._infos.get, paths) if info is not None]
        large = bool(sizes) and sum(sizes) >= _THREADED_AVERAGE * len(paths)
        if self.threads > 1 and len(paths) > 1 and large:
            # One task per thread, each a share of the members (a task per member costs
            # more than decoding a small one).
            count = min(self.threads, len(paths))
            shares = _pool(self.threads).map(lambda share: [one(name) for name in share],
                                             [paths[k::count] for k in range(count)])
            results: list[Any] = [None] * len(paths)
            for k, share in enumerate(shares):
                results[k::count] = share
        else:
            results = [one(name) for name in paths]
        out = {}
        for name, result in zip(paths, results):
            if isinstance(result, Exception):
                if on_error == "raise":
                    raise result
                if on_error == "omit":
                    continue
            out[name] = result
        return out

    def iter_members(self, pattern: str = "**") -> Iterator[tuple[str, bytes]]:
        """(name, bytes) of every file member whose path matches the glob `pattern`, in
        archive order."""
        wanted = set(self.glob(pattern)) if pattern not in ("", "**", "*") else None
        for info in self.zip.infolist():
            name = info.filename.strip("/")
            if info.is_dir() or (wanted is not None and name not in wanted):
                continue
            yield name, self.zip.read(info)


# The average member size from which cat() decodes on threads: below it, handing members to
# threads costs more than it saves.
_THREADED_AVERAGE = 256 * 1024

_pools: dict[int, ThreadPoolExecutor] = {}
_pools_lock = threading.Lock()


def _pool(threads: int) -> ThreadPoolExecutor:
    """The process's pool of `threads` threads for cat(), made when first needed and kept
    (starting threads for every call costs more than a small member's decoding)."""
    with _pools_lock:
        pool = _pools.get(threads)
        if pool is None:
            pool = _pools[threads] = ThreadPoolExecutor(threads, "punzip-fs")
        return pool


def _member_info(name: str, info: ZipInfo) -> dict:
    record: dict[str, Any] = {"name": name, "size": info.file_size,
                              "type": "directory" if info.is_dir() else "file"}
    for field in _INFO_FIELDS:
        record[field] = getattr(info, field)
    return record


fsspec.register_implementation(PROTOCOL, PunzipFileSystem, clobber=True)
