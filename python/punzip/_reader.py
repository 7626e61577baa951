"""Streaming reads of one member: a raw stream over a pz_reader and its buffered file object.

`MemberStream` is the raw stream: `readinto` hands the caller's buffer straight to pz_read,
so the decoded bytes land where they are wanted without a copy, and `readall` reads a whole
member into one buffer sized from the member's recorded size. `ZipExtFile` is the buffered
file object that ZipFile.open returns (an io.BufferedReader over the raw stream), which gives
read(n), readline, iteration over lines and peek at C speed, and seek and tell (a seek back
re-decodes the member from its start).

Each reader holds a reference on its archive's handle, so the archive is closed only after
its last reader; reads go to the reader alone and need no lock on the archive, so readers of
one archive may be read on their own threads at the same time.
"""

from __future__ import annotations

import ctypes
import io
import platform
import threading
import zipfile
from typing import TYPE_CHECKING, Any

from . import _native as native
from ._errors import member_error

if TYPE_CHECKING:
    from ._info import ZipInfo
    from ._zipfile import _Handle

lib = native.lib
# Called for every read, looked up once.
_pz_read = lib.pz_read
_pz_reader_error = lib.pz_reader_error
_reader_close = lib.pz_reader_close
_reader_seek = lib.pz_reader_seek
_byref = ctypes.byref

BUFFER_SIZE = 64 * 1024
# readall allocates at most this much ahead of the data actually decoded, whatever size the
# member claims to have.
_READALL_FIRST = 64 * 1024 * 1024

# On CPython, readall decodes straight into a new bytes object (as a C extension fills one it
# has just made, before anything else can see it), which saves zeroing a buffer and copying it.
if platform.python_implementation() == "CPython":
    _new_bytes = ctypes.pythonapi.PyBytes_FromStringAndSize
    _new_bytes.restype = ctypes.py_object
    _new_bytes.argtypes = [ctypes.c_char_p, ctypes.c_ssize_t]
    _BYTES_DATA_OFFSET = bytes.__basicsize__ - 1  # where a bytes object's characters start
else:  # pragma: no cover
    _new_bytes = None
    _BYTES_DATA_OFFSET = 0


def _writable_address(buffer: Any) -> tuple[object, int, int]:
    """A ctypes view of a writable buffer (keep it while its address is used), its address
    and its length in bytes."""
    view = memoryview(buffer)
    if view.readonly:
        raise TypeError("readinto() argument must be a writable bytes-like object")
    if not view.contiguous:
        raise BufferError("readinto() needs a contiguous buffer")
    length = view.nbytes
    if length == 0:
        return None, 0, 0
    array = (ctypes.c_char * length).from_buffer(view.cast("B") if view.format != "B" else view)
    return array, ctypes.addressof(array), length


def _read_at(reader: ctypes.c_void_p, got: ctypes.c_size_t, info: "ZipInfo", address: int,
             capacity: int) -> int:
    """One pz_read into `capacity` bytes at `address`: the count (0 at the member's end)."""
    result = _pz_read(reader, address, capacity, _byref(got))
    if result:
        raise _read_failure(reader, info, result)
    return got.value


def _read_failure(reader: ctypes.c_void_p, info: "ZipInfo", result: int) -> BaseException:
    return member_error(result, native.text(_pz_reader_error(reader)), info.filename,
                        info.kind_flags)


def read_rest(reader: ctypes.c_void_p, info: "ZipInfo", left: int) -> bytes:
    """Everything that `reader` still holds, of which `left` bytes are expected.

    The buffer holds `left` bytes and one to spare, so that a reader that has not started
    decodes the whole member straight into it in one pz_read (the library does so when the
    member fits), and the next pz_read, into the spare byte, reports the end once the checks
    have passed. On CPython the buffer is the bytes object returned: its storage has that
    spare byte already (the closing NUL), so nothing is zeroed or copied. Up to
    _READALL_FIRST bytes are allocated ahead; a larger member is read into a growing buffer.
    """
    got = ctypes.c_size_t()
    if left > _READALL_FIRST:
        return _read_growing(reader, got, info, 0)
    if left and _new_bytes is not None:
        data = _new_bytes(None, left)
        address = id(data) + _BYTES_DATA_OFFSET
        keep = None
    else:
        data = bytearray(left + 1)
        keep = (ctypes.c_char * (left + 1)).from_buffer(data)
        address = ctypes.addressof(keep)
    filled = 0
    got_reference = _byref(got)
    while filled <= left:  # twice, as a rule: the whole member, then its end
        result = _pz_read(reader, address + filled, left + 1 - filled, got_reference)
        if result:
            raise _read_failure(reader, info, result)
        count = got.value
        if not count:
            break
        filled += count
    if keep is None:
        if filled == left:
            return data  # type: ignore[return-value]
        if filled < left:  # ended before its recorded size (which the library reports)
            return data[:filled]  # type: ignore[index]
        # More than the recorded size: the spare byte is taken, and the closing NUL put back
        # before anything else sees the object.
        extra = ctypes.string_at(address + left, 1)
        ctypes.memset(address + left, 0, 1)
        return data + extra + _read_growing(reader, got, info, left)  # type: ignore[operator]
    del keep
    if filled <= left:
        del data[filled:]
        return bytes(data)
    return bytes(data) + _read_growing(reader, got, info, left)


def _read_growing(reader: ctypes.c_void_p, got: ctypes.c_size_t, info: "ZipInfo",
                  ahead: int) -> bytes:
    """What `reader` holds from here on, read into a buffer that grows as needed (at most
    _READALL_FIRST ahead of the data); `ahead` bytes already read only count towards the
    growth."""
    data = bytearray(BUFFER_SIZE)
    filled = 0
    while True:
        if filled == len(data):
            data += bytearray(min(max(len(data), ahead, BUFFER_SIZE), _READALL_FIRST))
        view = (ctypes.c_char * (len(data) - filled)).from_buffer(data, filled)
        count = _read_at(reader, got, info, ctypes.addressof(view), len(data) - filled)
        del view
        if count == 0:
            break
        filled += count
    del data[filled:]
    return bytes(data)


class MemberStream(io.RawIOBase):
    """The raw decoded bytes of one member, read through the library.

    It can seek, through the library's pz_reader_seek: forwards by decoding and dropping the
    bytes in between, backwards by decoding again, from the member's start or, for a deflated
    member, from the nearest of the index points the reader keeps as it goes (one per 4 MiB),
    so that once a large member has been read through a seek anywhere costs a few MiB of
    decoding. A place before the start or past the recorded size is taken as the start or the
    end, as zipfile's member streams take them.
    """

    def __init__(self, handle: "_Handle", reader: ctypes.c_void_p, info: "ZipInfo",
                 password: bytes | None = None) -> None:
        super().__init__()
        self._handle = handle
        self._reader = reader
        self._info = info
        del password  # the library's reader keeps it for seeks back
        self._lock = threading.Lock()
        self._got = ctypes.c_size_t()
        self._delivered = 0
        self.name = info.filename
        self.mode = "r"

    def _check(self) -> None:
        if self._reader is None:
            raise ValueError("I/O operation on closed file.")

    def readable(self) -> bool:
        self._check()
        return True

    def seekable(self) -> bool:
        self._check()
        return True

    def tell(self) -> int:
        self._check()
        return self._delivered

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        with self._lock:
            self._check()
            if whence == io.SEEK_SET:
                target = offset
            elif whence == io.SEEK_CUR:
                target = self._delivered + offset
            elif whence == io.SEEK_END:
                target = self._info.file_size + offset
            else:
                raise ValueError("whence must be os.SEEK_SET (0), os.SEEK_CUR (1), or "
                                 "os.SEEK_END (2)")
            target = max(0, min(target, self._info.file_size))
            reached = ctypes.c_uint64()
            result = _reader_seek(self._reader, target, _byref(reached))
            if result:
                raise _read_failure(self._reader, self._info, result)
            self._delivered = reached.value
            return self._delivered

    def readinto(self, buffer: Any) -> int:  # type: ignore[override]
        with self._lock:
            self._check()
            keep, address, length = _writable_address(buffer)
            if length == 0:
                return 0
            count = _read_at(self._reader, self._got, self._info, address, length)
            del keep
            self._delivered += count
            return count

    def readall(self) -> bytes:
        with self._lock:
            self._check()
            data = read_rest(self._reader, self._info,
                             max(0, self._info.file_size - self._delivered))
            self._delivered += len(data)
            return data

    def close(self) -> None:
        with self._lock:
            if self._reader is not None:
                lib.pz_reader_close(self._reader)
                self._reader = None
                handle, self._handle = self._handle, None
                handle.release()
        super().close()


class ZipExtFile(io.BufferedReader):
    """A member of a ZIP archive opened for reading, as returned by ZipFile.open().

    A binary file object that decodes as it is read: read(n), read() to the end, readinto(b),
    read1(n), readline(), peek(n), iteration over lines, seek(offset, whence) and tell(); use
    it in a `with` block or call close(). Seeking backwards decodes the member again from
    its start up to the place asked for. The member's CRC-32 and size are checked when its
    end is read, and a damaged member raises BadZipFile then. `info` is the member's ZipInfo,
    `name` its name, `mode` 'r' as with zipfile.
    """

    # zipfile's tuning constants, kept for code that reads them.
    MAX_N = 1 << 31 - 1
    MIN_READ_SIZE = 4096
    MAX_SEEK_READ = 1 << 24

    def __init__(self, raw: MemberStream, info: "ZipInfo") -> None:
        super().__init__(raw, BUFFER_SIZE)
        self.info = info

    # A read of a closed stream says so in zipfile's words.
    def read(self, size: int | None = -1) -> bytes:
        if self.closed:
            raise ValueError("read from closed file.")
        return super().read(size)

    def read1(self, size: int = -1) -> bytes:
        if self.closed:
            raise ValueError("read from closed file.")
        return super().read1(size)

    def peek(self, size: int = 0) -> bytes:
        if self.closed:
            raise ValueError("read from closed file.")
        return super().peek(size)

    def __repr__(self) -> str:
        if self.closed:
            return "<punzip.ZipExtFile [closed]>"
        info = self.info
        shown = f"<punzip.ZipExtFile name={info.filename!r} mode='r'"
        if info.compress_type != 0:
            shown += " compress_type=" + zipfile.compressor_names.get(
                info.compress_type, str(info.compress_type))
        return shown + ">"


ZipExtFile.__module__ = "punzip"
