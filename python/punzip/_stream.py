"""Archives that can be read only once, front to back: a pipe, a socket's file, an HTTP
response body, any binary file object that cannot seek.

Such a file object is handed to the library as a forward-only source (pz_source of kind
PZ_SOURCE_FORWARD_ONLY): the library reads it in pieces, meets each member at its local
header, decodes it as it comes (sizes that follow the data are taken from the data
descriptor) and checks what it read against the central directory when that arrives at the
end. Memory stays one input window and one decoder's state whatever the archive's size; the
archive is never copied.

Two ways to use it. extractall(), extract() and testzip() are one library run on the calling
thread, which writes (or checks) the members as they come, exactly as a run over a file does.
Reading the members in Python (ZipFile.stream(), punzip.stream()) inverts that: the library
pushes each member's decoded bytes (pz_extract_options.data, in a test run), and the caller
pulls them. A `Walk` therefore runs the library's test run on a thread of its own and hands
what it meets to the caller through a queue bounded in bytes and items, so that the walk waits
while the caller has not read what came before: the members are read in order, only the one
in hand, and a member the caller moves past unread is still decoded by the walk (its data is
dropped, not queued; its damage is not raised, unless the walk cannot go on past it). What
the directory disagrees with (a member it does not list, or lists differently) is raised when
the walk reaches the end, naming the members; the bytes handed out before cannot be taken
back, which is why extraction is the library's own run, which removes such a member's file.

State: `StreamArchive` belongs to one ZipFile and says what has become of the stream (unread,
being walked, read to its end) and which members were met. A `Walk`'s queue and flags are
written under its condition's lock: the walk's thread appends, the caller's threads take.
"""

from __future__ import annotations

import atexit
import collections
import ctypes
import io
import threading
import weakref
from typing import IO, TYPE_CHECKING, Any, Iterator

from . import _native as native
from ._errors import BadZipFile, archive_error, member_error, pending_source_failure
from ._info import ZipInfo
from ._reader import ZipExtFile

if TYPE_CHECKING:
    from ._zipfile import _Handle

lib = native.lib

# What the walk's thread may queue ahead of the reader: decoded bytes, and records (members
# without data, such as directories, queue only their records).
_QUEUE_BYTES = 4 * 1024 * 1024
_QUEUE_ITEMS = 1024

# How long a cancel waits for the walk's thread to end, and the wait for each walk still
# running when the interpreter exits. A walk must not outlive the interpreter: its thread,
# inside the library, would be ended by the interpreter's shutdown at its next callback,
# which a C++ library cannot be unwound through.
_CANCEL_WAIT = 1.0
_EXIT_WAIT = 10.0
_live_walks: "weakref.WeakSet[Walk]" = weakref.WeakSet()


@atexit.register
def _end_walks() -> None:
    for walk in list(_live_walks):
        walk.cancel(_EXIT_WAIT)


class ForwardSource:
    """A binary file object that cannot seek, as the library's forward-only source.

    Each `read` of the library is one readinto1 (or readinto, or read) of the object, so that
    bytes are handed on as soon as the object has any. The object's own exception is kept
    (`failure`) and its text given to the library, which names the archive with it;
    `at_end` records that the object said it had no more; `stop()` fails the next read, so
    that an abandoned walk ends there instead of reading the rest of the stream.
    """

    def __init__(self, file: IO[bytes], name: str | None) -> None:
        self.file = file
        self.failure: BaseException | None = None
        self.at_end = False
        self.stopped = False
        self._error = ctypes.create_string_buffer(512)
        self._read_fn = native.READ_FN(self._read)
        self._error_fn = native.SOURCE_ERROR_FN(self._error_text)
        self.record = native.Source()
        self.record.struct_size = ctypes.sizeof(native.Source)
        self.record.kind = native.SOURCE_FORWARD_ONLY
        self.record.size = native.SOURCE_SIZE_UNKNOWN
        self.record.read = self._read_fn
        self.record.error = self._error_fn
        self.record.name = native.encode(name) if name else b"(file object)"
        self._readinto = None
        for method in ("readinto1", "readinto"):
            found = getattr(file, method, None)
            if callable(found):
                self._readinto = found
                break

    def stop(self) -> None:
        self.stopped = True

    def _fail(self, text: str) -> int:
        self._error.value = native.encode(text)[:511]
        return -1

    def _read(self, _user: int | None, address: int, length: int) -> int:
        if self.stopped:
            return self._fail("the reading was stopped (the archive was closed)")
        try:
            if self._readinto is not None:
                view = (ctypes.c_char * length).from_address(address)
                memory = memoryview(view).cast("B")
                try:
                    count = self._readinto(memory)
                finally:
                    memory.release()
                if count is None:
                    raise BlockingIOError("the file object has no bytes ready (it does not "
                                          "block); give punzip one that does")
            else:
                data = self.file.read(length)
                if isinstance(data, str):
                    raise TypeError("ZipFile needs a binary file object, not a text one")
                if data is None:
                    raise BlockingIOError("the file object has no bytes ready (it does not "
                                          "block); give punzip one that does")
                count = len(data)
                if count > length:
                    raise ValueError(f"the file object's read({length}) gave {count} bytes")
                ctypes.memmove(address, data, count)
            if count == 0:
                self.at_end = True
            return count
        except BaseException as error:  # noqa: BLE001 (reported through the library)
            self.failure = error
            pending_source_failure.error = error  # for a run on this thread
            return self._fail(f"{type(error).__name__}: {error}")

    def _error_text(self, _user: int | None) -> int:
        return ctypes.addressof(self._error)


def unsupported(what: str, name: str | None) -> io.UnsupportedOperation:
    shown = repr(name) if name else "the archive"
    return io.UnsupportedOperation(
        f"{shown} is read from a stream (a file object that cannot seek), which is read once, "
        f"front to back: {what}")


def _failure(source: ForwardSource, result: int, detail: str, info: ZipInfo) -> BaseException:
    """The exception for member `info` that failed in the walk: the file object's own when its
    read failed, else punzip's for the library's result."""
    if source.failure is not None and result == native.E_READ:
        pending_source_failure.error = source.failure
    if result == native.E_UNSUPPORTED and info.encrypted:
        error: BaseException = NotImplementedError(detail)
        error.result, error.detail = result, detail  # type: ignore[attr-defined]
        return error
    return member_error(result, detail, info.filename, info.kind_flags)


class Walk:
    """One pass over the stream on a thread of its own, handing the caller each member in
    turn (see the module's text). Made by StreamArchive.iterate; `next_member` gives the next
    member's record and stream, None after the last; `cancel` stops the pass."""

    def __init__(self, archive: "StreamArchive", pwd: bytes | None = None) -> None:
        self.archive = archive
        self._pwd = pwd  # for encrypted members
        self.cond = threading.Condition()
        self._items: collections.deque[tuple[Any, ...]] = collections.deque()
        self._queued = 0         # bytes of data in _items
        self._cancelled = False
        self._finished = False   # the caller has seen the end
        self._left = -1          # members numbered up to this one were left by the caller
        self._member = -1        # the walk's thread: the member in hand, by number
        self._in_member = False  # the walk's thread: between that member's begin and end
        self._current: ZipInfo | None = None   # the walk's thread's record of it
        self._exception: BaseException | None = None  # raised in a callback
        self.reading: "WalkMember | None" = None       # the caller's member in hand
        self.stream: ZipExtFile | None = None
        self._progress_fn = native.PROGRESS_FN(self._progress)
        self._data_fn = native.DATA_FN(self._data)
        self._thread = threading.Thread(target=self._run, name="punzip stream walk",
                                        daemon=True)

    def start(self) -> None:
        self.archive.handle.add_user()  # the walk's own, released when the run returns
        _live_walks.add(self)
        self._thread.start()

    # ---- The walk's thread ----------------------------------------------------------------

    def _put(self, item: tuple[Any, ...], size: int = 0) -> bool:
        """Queues `item`, waiting while the queue is full; False when the walk was cancelled
        or (for data) the caller has left the member meanwhile."""
        with self.cond:
            while not self._cancelled and self._member > self._left and (
                    self._queued >= _QUEUE_BYTES or len(self._items) >= _QUEUE_ITEMS):
                self.cond.wait()
            if self._cancelled:
                return False
            if size and self._member <= self._left:
                return True  # data of a member the caller has left: dropped
            self._items.append(item)
            self._queued += size
            self.cond.notify_all()
            return True

    def _progress(self, info_pointer: Any, _user: int | None) -> int:
        try:
            info = info_pointer.contents
            if info.event == native.EVENT_BEGIN:
                record = ZipInfo._from_walked(info.entry.contents)
                self._member, self._in_member, self._current = record.index, True, record
                return 0 if self._put(("begin", record)) else 1
            if info.event == native.EVENT_END:
                entry = info.entry.contents
                if self._in_member and self._current is not None:
                    self._in_member = False
                    if info.result == native.OK:
                        self._current._take_sizes(entry)
                    item = ("end", self._current, info.result, native.text(info.error))
                else:  # the directory's disagreement with a member, after the last one
                    item = ("disagrees", native.text(entry.name), native.text(info.error))
                return 0 if self._put(item) else 1
            return 1 if self._cancelled else 0
        except BaseException as error:  # noqa: BLE001 (stops the walk; raised to the caller)
            self._exception = error
            return 1

    def _data(self, _entry: Any, address: int, length: int, _user: int | None) -> int:
        try:
            if self._member <= self._left:
                return 1 if self._cancelled else 0
            chunk = ctypes.string_at(address, length)
            return 0 if self._put(("data", chunk), length) else 1
        except BaseException as error:  # noqa: BLE001
            self._exception = error
            return 1

    def _run(self) -> None:
        handle = self.archive.handle
        result, detail = native.E_CANCELLED, ""
        try:
            options = native.ExtractOptions()
            options.struct_size = ctypes.sizeof(native.ExtractOptions)
            options.flags = native.EXTRACT_TEST | native.EXTRACT_KEEP_GOING
            options.overwrite = native.OVERWRITE_ALWAYS
            options.progress = self._progress_fn
            options.data = self._data_fn
            options.password = self._pwd
            summary = native.ExtractSummary()
            summary.struct_size = ctypes.sizeof(summary)
            result = lib.pz_extract(handle.pointer, ctypes.byref(options), ctypes.byref(summary))
            detail = handle.error() if result != native.OK else ""
        except BaseException as error:  # noqa: BLE001
            self._exception = error
        finally:
            with self.cond:  # queued even after a cancel, for a reader still waiting
                self._items.append(("done", result, detail))
                self.cond.notify_all()
            handle.release()

    # ---- The caller's threads (under self.cond) -----------------------------------------------

    def _take(self) -> tuple[Any, ...]:
        while not self._items:
            self.cond.wait()
        item = self._items.popleft()
        if item[0] == "data":
            self._queued -= len(item[1])
        self.cond.notify_all()
        return item

    def next_member(self) -> tuple[ZipInfo, ZipExtFile] | None:
        """The next member's record and stream, leaving the one in hand; None at the end,
        after which the walk's failures are raised: the stream's (cut, not a ZIP archive,
        unreadable) and the central directory's disagreements."""
        with self.cond:
            if self._finished:
                return None
            if self.reading is not None:
                self.reading.left = True
                self._left = self.reading.info.index
                self.reading = None
                self.cond.notify_all()
            disagreements: list[str] = []
            while True:
                item = self._take()
                kind = item[0]
                if kind == "begin":
                    info = item[1]
                    self.reading = WalkMember(self, info)
                    self.stream = ZipExtFile(self.reading, info)  # type: ignore[arg-type]
                    self.archive.met.append(info)
                    return info, self.stream
                if kind == "disagrees":
                    disagreements.append(item[2] or repr(item[1]))
                elif kind == "done":
                    self._finished = True
                    self._finish(item[1], item[2], disagreements)
                    return None
                # else: the data or end of a member left behind

    def _finish(self, result: int, detail: str, disagreements: list[str]) -> None:
        archive = self.archive
        archive.read_through = archive.source.at_end and result != native.E_CANCELLED
        if self._exception is not None:
            raise self._exception
        name = archive.name or "(file object)"
        if disagreements:
            text = (f"{name!r}: the central directory disagrees with the members read: "
                    + "; ".join(disagreements))
            error = BadZipFile(text)
            error.result, error.detail = native.E_BAD_ARCHIVE, text  # type: ignore[attr-defined]
            raise error
        if result == native.OK or (result == native.E_NO_MATCH and not archive.met):
            return
        if result == native.E_CANCELLED and self._cancelled:
            return
        if detail.endswith(" member(s) failed"):
            return  # each failure was raised to its reader, or the member was passed over
        if archive.source.failure is not None and result == native.E_READ:
            pending_source_failure.error = archive.source.failure
            raise member_error(result, detail, name)
        raise archive_error(result, detail, archive.name)

    def next_bytes(self, member: "WalkMember") -> bytes | memoryview:
        """The next decoded bytes of `member` (the one in hand), at most one piece as the
        library handed it; empty at its end, where its checks' failure is raised."""
        with self.cond:
            if member.left:
                raise unsupported(f"the walk has moved past {member.info.filename!r}; read each "
                                  "member before asking for the next", self.archive.name)
            while member.pending is None or member.offset == len(member.pending):
                if member.failure is not None:
                    raise member.failure
                if member.ended:
                    return b""
                item = self._take()
                kind = item[0]
                if kind == "data":
                    member.pending, member.offset = memoryview(item[1]), 0
                elif kind == "end":
                    member.ended = True
                    if item[2] != native.OK:
                        member.failure = _failure(self.archive.source, item[2], item[3],
                                                  member.info)
                else:  # the walk stopped inside the member: its end is "done"
                    self._items.appendleft(item)
                    member.ended = True
                    member.failure = self._exception or io.UnsupportedOperation(
                        f"{member.info.filename!r}: the archive was closed while it was read")
            piece = member.pending[member.offset:]
            member.offset = len(member.pending)
            return piece

    def read_member(self, member: "WalkMember", buffer: memoryview) -> int:
        """Fills `buffer` with the next bytes of `member`: the count, 0 at its end."""
        with self.cond:
            if member.left:
                return len(self.next_bytes(member))  # raises
            if member.pending is not None and member.offset < len(member.pending):
                piece = member.pending[member.offset:]
                member.offset = len(member.pending)
            else:
                piece = self.next_bytes(member)
            count = min(len(buffer), len(piece))
            buffer[:count] = piece[:count]
            member.offset -= len(piece) - count  # what did not fit stays pending
            return count

    def cancel(self, wait: float = _CANCEL_WAIT) -> None:
        """Stops the walk: its thread ends at its next callback or read, which is waited for
        up to `wait` seconds (a read in progress on the file object may take longer: a peer
        that sends nothing; the thread then ends on its own when that read returns)."""
        with self.cond:
            self._cancelled = True
            self._finished = True
            if self.reading is not None:
                self.reading.left = True
            self.archive.source.stop()
            self.cond.notify_all()
        if self._thread.is_alive() and self._thread is not threading.current_thread():
            self._thread.join(wait)


class WalkMember(io.RawIOBase):
    """The decoded bytes of the member a walk has in hand, as a raw stream (ZipExtFile
    buffers it): readable once, in order; no seeking."""

    def __init__(self, walk: Walk, info: ZipInfo) -> None:
        super().__init__()
        self._walk = walk
        self.info = info
        self.name = info.filename
        self.mode = "r"
        self.pending: bytes | None = None
        self.offset = 0
        self.ended = False
        self.left = False
        self.failure: BaseException | None = None

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return False

    def readinto(self, buffer: Any) -> int:  # type: ignore[override]
        view = memoryview(buffer).cast("B")
        if not view:
            return 0
        return self._walk.read_member(self, view)

    def readall(self) -> bytes:
        pieces = []
        while piece := self._walk.next_bytes(self):
            pieces.append(piece)
        return b"".join(pieces)


class StreamArchive:
    """What a ZipFile over a stream knows of it: the handle (opened on a forward-only source),
    the source, whether the stream has been read (`state`: "unread", "walking", "read") and
    the members met, in order; `read_through` once the stream was read to its end, when the
    members met are all the archive holds."""

    def __init__(self, handle: "_Handle", source: ForwardSource, name: str | None) -> None:
        self.handle = handle
        self.source = source
        self.name = name
        self.state = "unread"
        self.met: list[ZipInfo] = []
        self.read_through = False
        self.walk: Walk | None = None

    def claim(self, what: str) -> None:
        """Marks the stream read by a run of `what` (extractall(), ...); refused when it
        has been read already."""
        if self.state != "unread":
            raise unsupported(f"{what} needs it from its start, and it has been read "
                              "already", self.name)
        self.state = "read"

    def iterate(self, pwd: bytes | None = None) -> Iterator[tuple[ZipInfo, ZipExtFile]]:
        self.claim("reading its members")
        self.state = "walking"
        walk = self.walk = Walk(self, pwd)
        walk.start()
        try:
            while True:
                found = walk.next_member()
                if found is None:
                    return
                yield found
        finally:
            walk.cancel()
            self.state = "read"

    def current(self, info: ZipInfo | str) -> ZipExtFile:
        """The stream of the member in hand, when `info` (a record or a name) is it."""
        walk = self.walk
        name = info if isinstance(info, str) else info.filename
        if walk is not None and walk.reading is not None and walk.stream is not None:
            held = walk.reading.info
            if info is held or (held.filename == name and
                                (isinstance(info, str) or info.index == held.index)):
                return walk.stream
        passed = any(m.filename == name for m in self.met)
        why = ("it has been passed; read each member as the walk reaches it" if passed else
               "a member is read as the walk reaches it (ZipFile.stream() or punzip.stream() "
               "gives each in turn)")
        raise unsupported(f"{name!r} cannot be opened now: {why}", self.name)

    def close(self) -> None:
        if self.walk is not None:
            self.walk.cancel()
