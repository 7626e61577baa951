"""ZipFile: zipfile's reading interface over the library's archive handle.

A ZipFile opens one pz_archive: from a path, or from a binary file object, which the library
then reads through the object's own seek and read as it needs bytes (no copy of the whole
archive). It reads the whole central directory into ZipInfo records, and then answers name
and listing questions from them. An object that cannot seek is read as a stream instead, once
and front to back (_stream.py): no directory at open, one pass for extraction or testing, the
members handed out in order by stream().
Members are read through ZipExtFile streams (one pz_reader each) and written through
pz_extract, which keeps every output path inside the destination, never follows links and
writes each file whole or not at all.

Calls on the handle are serialised by the handle's lock; the handle counts its users (the
ZipFile and every open reader) and is closed with the last of them, so a stream opened from
an archive stays readable after the archive is closed, as with zipfile.

ZipFile is a subclass of zipfile.ZipFile (so that code checking for one accepts it) that
overrides every method: nothing of zipfile's own reading runs. zipfile.Path changes the class
of a ZipFile handed to it into one of its own (documented there); a punzip ZipFile takes that
change as a class combining zipfile's with its own, so its reads still go through punzip.
"""

from __future__ import annotations

import ctypes
import io
import os
import threading
import zipfile
from typing import IO, Any, Iterable, Iterator, Union

from . import _native as native
from ._errors import BadZipFile, archive_error, member_error, pending_source_failure
from ._info import ZIP_STORED, ZipInfo
from ._reader import MemberStream, ZipExtFile, read_rest
from ._stream import ForwardSource, StreamArchive, unsupported

lib = native.lib
# The functions called for every member read, looked up once.
_reader_open = lib.pz_reader_open
_reader_close = lib.pz_reader_close
_byref = ctypes.byref

StrPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# zipfile's text for writing to an archive opened for reading, and why.
_WRITE_REFUSED = "write() requires mode 'w', 'x', or 'a' (punzip reads archives only)"
# The most worker threads an extraction takes, as the command's -T (PZ_MAX_THREADS).
_MAX_THREADS = 256


def _shown(text: str) -> str:
    """`text` as the command shows it on a terminal: C0 controls, DEL, C1 controls (by their
    UTF-8 bytes) and bytes that are not UTF-8 (kept as surrogates) as \\xHH per byte."""
    if text.isprintable():
        return text
    out = []
    for ch in text:
        code = ord(ch)
        if code < 0x20 or code == 0x7F:
            out.append("\\x%02x" % code)
        elif 0x80 <= code <= 0x9F:
            out.append("\\xc2\\x%02x" % code)
        elif 0xDC80 <= code <= 0xDCFF:
            out.append("\\x%02x" % (code - 0xDC00))
        else:
            out.append(ch)
    return "".join(out)


def _check_password(pwd: object) -> None:
    if pwd is not None and not isinstance(pwd, bytes):
        raise TypeError(f"pwd: expected bytes, got {type(pwd).__name__}")


class _FileSource:
    """A binary file object as the library's source of archive bytes (pz_source).

    The library may ask for bytes from several threads; the object is driven by one at a time
    (under its lock), each read a seek and a read. A read that ends short of the size found at
    open means the file was cut since: it is remembered (pending_source_failure) so that the
    failure the library then reports is raised as EOFError, as zipfile raises it. The
    callbacks hold the GIL while they run (ctypes takes it for them).
    """

    def __init__(self, file: IO[bytes], size: int, name: str | None) -> None:
        self.file = file
        self.size = size
        self.lock = threading.Lock()
        self._error = ctypes.create_string_buffer(512)
        self._read_at = native.READ_AT_FN(self._read)
        self._error_fn = native.SOURCE_ERROR_FN(self._error_text)
        self.record = native.Source()
        self.record.struct_size = ctypes.sizeof(native.Source)
        self.record.kind = native.SOURCE_RANDOM_ACCESS
        self.record.flags = native.SOURCE_SINGLE_THREAD
        self.record.size = size
        self.record.read_at = self._read_at
        self.record.error = self._error_fn
        self.record.name = native.encode(name) if name else b"(file object)"
        readinto = getattr(file, "readinto", None)
        self._readinto = readinto if callable(readinto) else None

    def _fail(self, text: str, error: BaseException) -> int:
        self._error.value = native.encode(text)[:511]
        pending_source_failure.error = error
        return -1

    def _read(self, _user: int | None, offset: int, address: int, length: int) -> int:
        try:
            with self.lock:
                self.file.seek(offset)
                done = 0
                if self._readinto is not None:
                    view = (ctypes.c_char * length).from_address(address)
                    memory = memoryview(view).cast("B")
                    while done < length:
                        count = self._readinto(memory[done:])
                        if not count:
                            break
                        done += count
                    memory.release()
                else:
                    while done < length:
                        data = self.file.read(length - done)
                        if not data:
                            break
                        ctypes.memmove(address + done, data, len(data))
                        done += len(data)
            if done < length and offset + done < self.size:
                self._fail("the file ends too soon (it was cut after it was opened)",
                           EOFError("the archive's file object ends before its recorded "
                                    f"size ({offset + done} of {self.size} bytes)"))
            return done
        except BaseException as error:  # noqa: BLE001 (reported through the library)
            return self._fail(f"{type(error).__name__}: {error}", error)

    def _error_text(self, _user: int | None) -> int:
        return ctypes.addressof(self._error)


class _Handle:
    """One pz_archive: the lock that serialises calls on it, and a count of its users (the
    ZipFile and its open streams) under a lock of its own, so that a stream is closed on any
    thread without waiting for a call in progress on the archive."""

    def __init__(self, pointer: ctypes.c_void_p, keep: object) -> None:
        self.pointer = pointer
        # Reentrant, so that nothing run by the garbage collector while this thread holds it
        # can wait for itself.
        self.lock = threading.RLock()
        self._count_lock = threading.Lock()
        self._users = 1
        self._keep = keep  # the archive's bytes or source, for a handle not opened by path
        self._close = lib.pz_close  # kept: the module may be torn down before the last user

    def add_user(self) -> None:
        """One more user (a stream just opened)."""
        with self._count_lock:
            self._users += 1

    def release(self) -> None:
        """One user fewer; the last closes the handle. The ZipFile releases its reference
        with the call lock held, so no call is in progress when the count reaches 0."""
        with self._count_lock:
            self._users -= 1
            last = self._users == 0
        if last and self.pointer:
            pointer, self.pointer = self.pointer, None
            self._close(pointer)
            self._keep = None

    def error(self) -> str:
        """The last failure's text (call with the lock held, right after the failing call)."""
        return native.text(lib.pz_last_error(self.pointer))


class _Run:
    """The bookkeeping of one pz_extract call: the end of every member, and an exception
    raised inside a callback (which cancels the run and is raised again after it)."""

    def __init__(self, met: list[ZipInfo] | None = None) -> None:
        self.ends: list[tuple[int, str, str, int, str]] = []  # index, name, path, result, text
        self.exception: BaseException | None = None
        self.result = native.OK
        self.detail = ""
        self.summary: native.ExtractSummary | None = None
        self.callback = native.PROGRESS_FN(self._progress)
        # A run over a stream records the members it meets (from their begin events) here.
        self._met = met
        self._in_member = False

    def _progress(self, info_pointer: Any, _user: int | None) -> int:
        try:
            info = info_pointer.contents
            if info.event == native.EVENT_END:
                entry = info.entry.contents
                self.ends.append((entry.index, native.text(entry.name), native.text(info.path),
                                  info.result, native.text(info.error)))
                if self._met is not None and self._in_member and info.result == native.OK:
                    self._met[-1]._take_sizes(entry)
                self._in_member = False
            elif info.event == native.EVENT_BEGIN and self._met is not None:
                self._met.append(ZipInfo._from_walked(info.entry.contents))
                self._in_member = True
            return 0
        except BaseException as error:  # noqa: BLE001 (also KeyboardInterrupt: stop the run)
            self.exception = error
            return 1


# The classes made when zipfile.Path changes a ZipFile's class, by (its class, ours).
_combined_classes: dict[tuple[type, type], type] = {}
_set_class = object.__dict__["__class__"].__set__


class ZipFile(zipfile.ZipFile):
    """Read a ZIP archive, like zipfile.ZipFile in mode 'r'.

    ZipFile(file, mode='r', compression=ZIP_STORED, allowZip64=True, compresslevel=None, *,
            strict_timestamps=True, metadata_encoding=None)

    file: a path (str, bytes or os.PathLike) or a binary file object. A file object that can
          seek is read through its own seek and read, as the members are read (keep it open
          while the archive is); one that cannot (a pipe, a socket, a download) is read as a
          stream, once, front to back, in constant memory: see stream(), `streaming`.
    mode: 'r' only: punzip reads archives and does not write them.
    compression, allowZip64, compresslevel, strict_timestamps: accepted for zipfile's
          signature; they concern writing.
    metadata_encoding: the encoding of names not marked as UTF-8 (by default they are read
          as the DOS code page 437, as zipfile reads them).

    Use it as a context manager, or call close() when done. The archive's comment is
    `comment` (bytes); namelist(), infolist() and getinfo(name) describe the members;
    open(name) streams one, read(name) returns its bytes, extract() and extractall() write
    members to disk, testzip() checks them all. `fp` is the archive's file object (for a
    path, one opened when first asked for), None once closed; `debug` is 0.

    Damaged archives raise BadZipFile, a missing archive FileNotFoundError. A ZipFile may be
    used from several threads: calls on it are serialised, and streams opened from it may
    each be read on their own thread at the same time.
    """

    debug = 0
    _handle: "_Handle | None" = None
    _stream: "StreamArchive | None" = None
    _fp: Any = None
    _own_fp = False

    def __init__(self, file: StrPath | IO[bytes], mode: str = "r",
                 compression: int = ZIP_STORED, allowZip64: bool = True,
                 compresslevel: int | None = None, *, strict_timestamps: bool = True,
                 metadata_encoding: str | None = None) -> None:
        if mode != "r":
            raise ValueError(f"punzip reads archives only: ZipFile requires mode 'r', not {mode!r}")
        self.mode = mode
        self.pwd: bytes | None = None
        self._handle = None
        self.filelist: list[ZipInfo] = []
        self.NameToInfo: dict[str, ZipInfo] = {}
        self._comment: bytes = b""
        self.compression = compression
        self.compresslevel = compresslevel
        self._allowZip64 = allowZip64
        self._strict_timestamps = strict_timestamps
        self.metadata_encoding = metadata_encoding
        if metadata_encoding is not None:
            "".encode(metadata_encoding)  # an unknown encoding: LookupError now, as zipfile

        pointer = ctypes.c_void_p()
        keep: object = None
        pending_source_failure.error = None
        # As zipfile does, an archive without its central directory is refused (BadZipFile)
        # rather than opened from its local headers.
        strict = native.OpenOptions(ctypes.sizeof(native.OpenOptions), native.OPEN_NO_RECOVER)
        if isinstance(file, (str, bytes, os.PathLike)):
            path = os.fspath(file)
            self.filename: str | None = os.fsdecode(path)
            self._path = path
            self._fp = None
            result = lib.pz_open_path(os.fsencode(path), ctypes.byref(strict), ctypes.byref(pointer))
        else:
            self._path = None
            self._fp = file
            name = getattr(file, "name", None)
            self.filename = name if isinstance(name, str) else None
            display = native.encode(self.filename) if self.filename else None
            size = self._seekable_size(file)
            if size is not None and native.has_sources:
                keep = _FileSource(file, size, self.filename)
                result = lib.pz_open_source(ctypes.byref(keep.record), ctypes.byref(strict),
                                            ctypes.byref(pointer))
            elif native.has_sources:
                # A stream: read once, front to back, as it is used (see _stream).
                keep = ForwardSource(file, self.filename)
                result = lib.pz_open_source(ctypes.byref(keep.record), ctypes.byref(strict),
                                            ctypes.byref(pointer))
            else:
                keep = self._read_file_object(file)
                result = lib.pz_open_memory(ctypes.c_char_p(keep), len(keep), display,
                                            ctypes.byref(strict), ctypes.byref(pointer))
        if result != native.OK:
            detail = native.text(lib.pz_last_error(pointer))
            lib.pz_close(pointer)
            failure = pending_source_failure.take()
            if failure is not None and not isinstance(failure, EOFError):
                raise failure
            raise archive_error(result, detail, self.filename)
        self._handle = _Handle(pointer, keep)
        if isinstance(keep, ForwardSource):
            self._stream = StreamArchive(self._handle, keep, self.filename)
            return
        try:
            self._load_directory()
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _seekable_size(file: IO[bytes]) -> int | None:
        """The size of a file object that can seek (found by seeking to its end), else None."""
        try:
            if not file.seekable():
                return None
            return file.seek(0, io.SEEK_END)
        except (AttributeError, OSError, ValueError):
            return None

    @staticmethod
    def _read_file_object(file: IO[bytes]) -> bytes:
        try:
            if file.seekable():
                file.seek(0)
        except (AttributeError, OSError):
            pass
        data = file.read()
        if isinstance(data, str):
            raise TypeError("ZipFile needs a binary file object, not a text one")
        return bytes(data)

    # ---- zipfile's attributes ---------------------------------------------------------

    @property
    def __class__(self) -> type:  # type: ignore[override]
        return type(self)

    @__class__.setter
    def __class__(self, cls: type) -> None:
        # zipfile.Path makes a ZipFile one of its own classes: become a class with both
        # zipfile's (first) and this one's methods, so that the reads stay punzip's.
        ours = type(self)
        if issubclass(ours, cls):
            return
        if not issubclass(cls, zipfile.ZipFile):
            _set_class(self, cls)
            return
        combined = _combined_classes.get((cls, ours))
        if combined is None:
            combined = type(cls.__name__, (cls, ours), {"__module__": ours.__module__})
            _combined_classes[(cls, ours)] = combined
        _set_class(self, combined)

    @property
    def fp(self) -> Any:  # type: ignore[override]
        """The archive's file object: the one given, or for a path one opened (read-only)
        when first asked for; None once the archive is closed."""
        if self._handle is None:
            return None
        if self._fp is None and self._path is not None:
            self._fp = open(self._path, "rb")  # noqa: SIM115 (closed by close())
            self._own_fp = True
        return self._fp

    @fp.setter
    def fp(self, value: Any) -> None:
        self._fp = value

    @property
    def comment(self) -> bytes:
        """The archive's comment (bytes)."""
        return self._comment

    @comment.setter
    def comment(self, comment: bytes) -> None:
        if not isinstance(comment, bytes):
            raise TypeError(f"comment: expected bytes, got {type(comment).__name__}")
        self._comment = comment

    def _load_directory(self) -> None:
        handle = self._require_open()
        entry = native.Entry()
        entry.struct_size = ctypes.sizeof(entry)
        entry_reference = ctypes.byref(entry)
        entry_at = lib.pz_entry_at
        make = ZipInfo._from_entry
        encoding = self.metadata_encoding
        append = self.filelist.append
        by_name = self.NameToInfo
        record_size = ctypes.sizeof(native.EntryStored)
        with handle.lock:
            pointer = handle.pointer
            count = lib.pz_entry_count(pointer)
            # The stored fields of every entry in one call, then read record by record.
            stored = (native.EntryStored * max(count, 1))()
            stored[0].struct_size = record_size
            result = lib.pz_entries_stored(pointer, 0, count, stored)
            if result:
                raise archive_error(result, handle.error(), self.filename)
            # (The library sets the entry record's struct_size to what it filled, at most
            # ours, which serves for the next call as well.)
            for index in range(count):
                result = entry_at(pointer, index, entry_reference)
                if result:
                    raise archive_error(result, handle.error(), self.filename)
                info = make(entry, stored, index * record_size, encoding)
                append(info)
                by_name[info.filename] = info  # a repeated name: the last one, as zipfile
            length = ctypes.c_size_t()
            address = lib.pz_comment(handle.pointer, ctypes.byref(length))
            self._comment = ctypes.string_at(address, length.value) if length.value else b""

    # ---- State --------------------------------------------------------------------------

    def _require_open(self) -> _Handle:
        if self._handle is None:
            raise ValueError("Attempt to use ZIP archive that was already closed")
        return self._handle

    def __enter__(self) -> "ZipFile":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    def __repr__(self) -> str:
        if self._handle is None:
            return "<punzip.ZipFile [closed]>"
        shown = f" filename={self.filename!r}" if self.filename else f" file={self._fp!r}"
        return f"<punzip.ZipFile{shown} mode={self.mode!r}>"

    def close(self) -> None:
        """Close the archive. Streams still open from it stay readable until they are closed.
        A file object given to the constructor is left open, as zipfile leaves it."""
        if self._stream is not None:
            self._stream.close()  # its walk ends, and its thread releases the handle
        handle = self._handle
        if handle is not None:
            with handle.lock:  # after any call in progress on another thread
                self._handle = None
                handle.release()
        fp, self._fp = self._fp, None
        if fp is not None and self._own_fp:
            self._own_fp = False
            fp.close()

    # ---- Writing (zipfile's, refused: the archive is read-only) ---------------------------

    def write(self, filename: StrPath, arcname: StrPath | None = None,
              compress_type: int | None = None, compresslevel: int | None = None) -> None:
        """Refused: punzip opens archives for reading only (ValueError, as zipfile's in
        mode 'r')."""
        raise ValueError(_WRITE_REFUSED)

    def writestr(self, zinfo_or_arcname: str | ZipInfo, data: bytes | str,
                 compress_type: int | None = None, compresslevel: int | None = None) -> None:
        """Refused, as write()."""
        raise ValueError(_WRITE_REFUSED)

    def mkdir(self, zinfo_or_directory_name: str | ZipInfo, mode: int = 511) -> None:
        """Refused, as write()."""
        raise ValueError(_WRITE_REFUSED)

    # ---- Members ------------------------------------------------------------------------

    @property
    def streaming(self) -> bool:
        """Whether the archive is read from a stream (a file object that cannot seek): once,
        front to back, with no member list before it has been read."""
        return self._stream is not None

    def _listed(self) -> None:
        """For a stream: its members, once it was read to the end (what was met is then
        the archive's list); before, the list is not known, which is said."""
        stream = self._stream
        if stream is None:
            return
        if not stream.read_through and stream.state == "unread":
            raise unsupported("its member list is known only once it has been read through "
                              "(iterate over ZipFile.stream(), or call extractall() or "
                              "testzip(), first)", self.filename)
        if not stream.read_through:
            raise unsupported("it was not read to its end, so its member list is not known",
                              self.filename)
        if len(self.filelist) != len(stream.met):
            self.filelist = list(stream.met)
            self.NameToInfo = {info.filename: info for info in self.filelist}

    def namelist(self) -> list[str]:
        """The members' names, in archive order."""
        self._listed()
        return [info.filename for info in self.filelist]

    def infolist(self) -> list[ZipInfo]:
        """A ZipInfo for every member, in archive order."""
        self._listed()
        return list(self.filelist)

    def getinfo(self, name: str) -> ZipInfo:
        """The ZipInfo of member `name`; KeyError when there is none."""
        self._listed()
        info = self.NameToInfo.get(name)
        if info is None:
            raise KeyError(f"There is no item named {name!r} in the archive")
        return info

    def _member(self, member: str | ZipInfo) -> ZipInfo:
        if isinstance(member, ZipInfo):
            index = member.index
            if index < len(self.filelist):
                ours = self.filelist[index]
                if ours is member or (ours.filename == member.filename and
                                      ours.header_offset == member.header_offset):
                    return ours
            # A ZipInfo of another archive: this archive's member of that name, as for a name
            # (its index here may be another member's).
            return self.getinfo(member.filename)
        return self.getinfo(member)

    def printdir(self, file: IO[str] | None = None) -> None:
        """Print a table of the members (name, modification time, size) to `file` (stdout)."""
        self._listed()
        print("%-46s %19s %12s" % ("File Name", "Modified    ", "Size"), file=file)
        for info in self.filelist:
            date = "%d-%02d-%02d %02d:%02d:%02d" % info.date_time[:6]
            print("%-46s %s %12d" % (_shown(info.filename), date, info.file_size), file=file)

    def setpassword(self, pwd: bytes | None) -> None:
        """Set the default password (bytes) for encrypted members."""
        _check_password(pwd)
        self.pwd = pwd

    # ---- Reading ------------------------------------------------------------------------

    def open(self, name: str | ZipInfo, mode: str = "r", pwd: bytes | None = None, *,
             force_zip64: bool = False) -> ZipExtFile:
        """Open member `name` (a name or a ZipInfo) for reading and return a binary file object.

        pwd (bytes) is the password for an encrypted member; the default is the one given to
        setpassword(). A missing or wrong password raises RuntimeError, an unsupported method
        NotImplementedError; a damaged member raises BadZipFile when its end is read.
        force_zip64 is zipfile's, for writing; it is accepted and has no effect here.
        """
        if mode == "w":
            raise ValueError(_WRITE_REFUSED)
        if mode != "r":
            raise ValueError('open() requires mode "r" or "w"')
        if self._stream is not None:
            self._require_open()
            return self._stream.current(name)
        info = self._member(name)
        return ZipExtFile(self._open_stream(info, pwd), info)

    def stream(self, pwd: bytes | None = None) -> Iterator[tuple[ZipInfo, ZipExtFile]]:
        """The members in archive order, each as (its ZipInfo, a binary file object of its
        bytes).

        For an archive read from a stream this is the way to read its members: each comes as
        the walk reaches its local header, and only the one in hand can be read (a member
        left unread is decoded and dropped; one read after the next was asked for raises
        io.UnsupportedOperation). A member's ZipInfo has what its local header says;
        its CRC and sizes are completed when its data has been read. A damaged member raises
        BadZipFile when its end is read; when the central directory arrives after the last
        member and disagrees with one read (a member it does not list, or lists
        differently), the iteration ends with BadZipFile naming it. Encrypted members are
        decrypted as they come with `pwd` (or the one setpassword gave), except stored data
        whose sizes follow it, whose end cannot be found in ciphertext (NotImplementedError).
        For any other archive, each member is opened in turn (with `pwd`), and closed when
        the next is asked for.
        """
        self._require_open()
        if self._stream is not None:
            if pwd is not None:
                _check_password(pwd)
            return self._stream.iterate(pwd if pwd is not None else self.pwd)
        return self._each_member(pwd)

    def _each_member(self, pwd: bytes | None) -> Iterator[tuple[ZipInfo, ZipExtFile]]:
        for info in list(self.filelist):
            with self.open(info, pwd=pwd) as member:
                yield info, member

    def _open_stream(self, info: ZipInfo, pwd: bytes | None) -> MemberStream:
        handle, reader, password = self._open_reader(info, pwd)
        return MemberStream(handle, reader, info, password)

    def _open_reader(self, info: ZipInfo,
                     pwd: bytes | None) -> tuple[_Handle, ctypes.c_void_p, bytes | None]:
        """A new pz_reader for `info`, counted as a user of the handle (release it after
        pz_reader_close), and the password it was opened with. As with zipfile, the password
        (`pwd`, else the archive's) matters only for an encrypted member, and must then be
        bytes."""
        if info.encrypted:  # (our own record: _member gives this archive's)
            if not pwd:
                pwd = self.pwd
            if pwd and pwd.__class__ is not bytes:
                _check_password(pwd)
            pwd = pwd or None
        else:
            pwd = None
        handle = self._handle
        if handle is None:
            raise ValueError("Attempt to use ZIP archive that was already closed")
        reader = ctypes.c_void_p()
        with handle.lock:
            if handle.pointer is None:
                raise ValueError("Attempt to use ZIP archive that was already closed")
            result = _reader_open(handle.pointer, info.index, pwd, _byref(reader))
            if result:
                raise member_error(result, handle.error(), info.filename, info.kind_flags)
            handle.add_user()
        return handle, reader, pwd

    def read(self, name: str | ZipInfo, pwd: bytes | None = None) -> bytes:
        """The bytes of member `name`, checked against its CRC-32 and size.

        The member is decoded straight into the bytes object returned (see read_rest), with
        the archive's decoder scratch, so that a small member costs a few library calls.
        """
        if self._stream is not None:
            return self.open(name).read()
        info = self._member(name)
        handle, reader, _password = self._open_reader(info, pwd)
        try:
            return read_rest(reader, info, info.file_size)
        finally:
            _reader_close(reader)
            handle.release()

    def testzip(self) -> str | None:
        """Read every member and check it: the name of the first bad one, or None.

        As with zipfile, an encrypted member without the right password (see setpassword)
        raises RuntimeError and an unsupported method NotImplementedError.
        """
        self._claim_stream("testzip()")
        run = self._extract(destination=None, selection=None, pwd=self.pwd, threads=0,
                            flags=native.EXTRACT_TEST)
        for index, name, _path, result, detail in run.ends:
            if result in (native.OK, native.E_SKIPPED):
                continue
            if result in (native.E_BAD_CRC, native.E_BAD_DATA, native.E_READ):
                return name
            raise member_error(result, detail, name, self._kind_flags(index))
        self._raise_run_failure(run)
        return None

    # ---- Extraction ---------------------------------------------------------------------

    def extract(self, member: str | ZipInfo, path: StrPath | None = None,
                pwd: bytes | None = None) -> str:
        """Extract one member into directory `path` (the current directory by default) and
        return the path written.

        The member's directories are made as needed; an existing file is replaced (only once
        the new one is whole and checked). A name that would leave the destination ('..',
        an absolute path) is kept inside it or refused with ExtractError.
        """
        _check_password(pwd)
        destination = os.getcwd() if path is None else os.fsdecode(os.fspath(path))
        if self._stream is not None:
            name = member.filename if isinstance(member, ZipInfo) else member
            self._claim_stream("extract()")
            run = self._extract(destination, None, pwd if pwd is not None else self.pwd, 0, 0,
                                names=[name])
            self._raise_first_failure(run)
            ends = [end for end in run.ends if end[1] == name]
            if not ends:
                raise KeyError(f"There is no item named {name!r} in the archive")
            return os.path.normpath(os.path.join(destination, ends[0][2]))
        info = self._member(member)
        run = self._extract(destination, [info], pwd if pwd is not None else self.pwd, 0, 0)
        self._raise_first_failure(run)
        ends = [end for end in run.ends if end[0] == info.index]
        if not ends:
            raise BadZipFile(f"File {info.filename!r} was not extracted from "
                             f"{self.filename or 'the archive'!r}")
        return os.path.normpath(os.path.join(destination, ends[0][2]))

    def extractall(self, path: StrPath | None = None,
                   members: Iterable[str | ZipInfo] | None = None,
                   pwd: bytes | None = None, threads: int | None = None) -> None:
        """Extract all members, or those in `members`, into directory `path` (the current
        directory by default).

        threads: decode on that many worker threads (files are still written in archive
        order); None or 0 decodes on the calling thread. (An archive read from a stream is
        extracted in one pass as it arrives, on the calling thread: see `streaming`.) A member that fails (bad data, a
        missing password) stops the run and raises its exception; members written before it
        stay. A member refused because its name would leave the destination is left out and
        reported with ExtractError once the others are written.
        """
        _check_password(pwd)
        if threads is not None and (not isinstance(threads, int) or
                                    not 0 <= threads <= _MAX_THREADS):
            raise ValueError(f"threads must be a whole number from 0 to {_MAX_THREADS}, "
                             f"not {threads!r}")
        destination = os.getcwd() if path is None else os.fsdecode(os.fspath(path))
        if self._stream is not None:
            names = None
            if members is not None:
                names = [m.filename if isinstance(m, ZipInfo) else m for m in members]
                if not names:
                    return
            self._claim_stream("extractall()")
            run = self._extract(destination, None, pwd if pwd is not None else self.pwd, 0, 0,
                                names=names)
            self._raise_first_failure(run)
            return
        selection = None
        if members is not None:
            selection = [self._member(m) for m in members]
            if not selection:
                return
        run = self._extract(destination, selection, pwd if pwd is not None else self.pwd,
                            threads or 0, 0)
        self._raise_first_failure(run)

    def _claim_stream(self, what: str) -> None:
        if self._stream is not None:
            self._require_open()
            self._stream.claim(what)

    def _kind_flags(self, index: int) -> int:
        listed = self._stream.met if self._stream is not None else self.filelist
        return listed[index].kind_flags if index < len(listed) else 0

    def _raise_first_failure(self, run: _Run) -> None:
        for index, name, _path, result, detail in run.ends:
            if result != native.OK:
                raise member_error(result, detail, name, self._kind_flags(index))
        self._raise_run_failure(run)

    def _raise_run_failure(self, run: _Run) -> None:
        """A failure of the run that no member's end reported (an archive with no member
        selects nothing, which is no failure)."""
        if run.result == native.E_NO_MATCH and not self.filelist and (
                self._stream is None or not self._stream.met):
            return
        if run.result != native.OK:
            failure = pending_source_failure.take()
            if failure is not None and run.result == native.E_READ:
                raise failure  # the stream's own file object failed
            raise archive_error(run.result, run.detail, self.filename)

    def _extract(self, destination: str | None, selection: list[ZipInfo] | None,
                 pwd: bytes | None, threads: int, flags: int,
                 names: list[str] | None = None) -> _Run:
        """One pz_extract run: of the members `selection` gives, else of those named in
        `names` (a stream's, whose indexes are not known before), else of all."""
        handle = self._require_open()
        stream = self._stream
        run = _Run(stream.met if stream is not None else None)
        options = native.ExtractOptions()
        options.struct_size = ctypes.sizeof(native.ExtractOptions)
        options.destination = native.encode(destination) if destination is not None else None
        if selection is not None:
            # Exactly these entries (the library takes each once, in archive order); the
            # directories their paths need are made for them.
            indexes = (ctypes.c_uint64 * len(selection))(*(info.index for info in selection))
            options.indexes = indexes
            options.index_count = len(selection)
        if names is not None:
            patterns = (ctypes.c_char_p * len(names))(*(native.encode(_literal(n)) for n in names))
            hits = (ctypes.c_uint64 * len(names))()
            options.include = patterns
            options.include_count = len(names)
            options.pattern_hits = hits
        options.flags = flags
        options.overwrite = native.OVERWRITE_ALWAYS
        options.password = pwd
        options.threads = threads
        options.progress = run.callback
        summary = native.ExtractSummary()
        summary.struct_size = ctypes.sizeof(summary)
        with handle.lock:
            if handle.pointer is None:
                raise ValueError("Attempt to use ZIP archive that was already closed")
            run.result = lib.pz_extract(handle.pointer, ctypes.byref(options),
                                        ctypes.byref(summary))
            run.detail = handle.error() if run.result != native.OK else ""
        if stream is not None:
            stream.read_through = stream.source.at_end and run.result != native.E_CANCELLED
        if run.exception is not None:
            raise run.exception
        run.summary = summary
        if names is not None and run.result in (native.OK, native.E_NO_MATCH):
            for name, count in zip(names, hits):
                if not count:
                    raise KeyError(f"There is no item named {name!r} in the archive")
        return run


def stream(file: StrPath | IO[bytes], pwd: bytes | None = None
           ) -> Iterator[tuple[ZipInfo, ZipExtFile]]:
    """The members of the archive `file` (a path or a binary file object, one that cannot
    seek included: a pipe, a socket's file, an HTTP response), in archive order, each as (its
    ZipInfo, a binary file object of its bytes): ZipFile(file).stream(pwd), with the archive
    closed when the iteration ends. A stream is read once, in constant memory: read each
    member before asking for the next (see ZipFile.stream)."""
    with ZipFile(file) as archive:
        yield from archive.stream(pwd)


def _literal(name: str) -> str:
    """A pattern (pz_match) that matches `name` and no other file: its wildcards escaped. (A
    directory's name, ending in '/', selects what lies in it as well, as the library's
    patterns do.)"""
    return "".join("\\" + c if c in "\\*?[" else c for c in name)


_END_SIGNATURE = b"PK\x05\x06"
_END_SIZE = 22
_END_SEARCH = _END_SIZE + 0xFFFF


def _has_end_record(file: IO[bytes]) -> bool:
    """Whether a whole end-of-central-directory record lies in the last 64 KiB + 22 bytes."""
    size = file.seek(0, io.SEEK_END)
    start = max(0, size - _END_SEARCH)
    file.seek(start)
    tail = file.read(size - start)
    at = tail.rfind(_END_SIGNATURE)
    return at >= 0 and len(tail) - at >= _END_SIZE


def is_zipfile(filename: StrPath | IO[bytes]) -> bool:
    """Whether `filename` (a path or a binary file object) is a ZIP file, answered as
    zipfile answers it: by its end-of-central-directory record (the magic number), found in
    the last 64 KiB of the file. A file that cannot be read is not one. (Whether punzip can
    open it is ZipFile's question: a file with a damaged directory is a ZIP file here.)"""
    try:
        if isinstance(filename, (str, bytes, os.PathLike)):
            with open(filename, "rb") as file:
                return _has_end_record(file)
        return _has_end_record(filename)
    except (OSError, ValueError, TypeError, AttributeError):
        return False


ZipFile.__module__ = "punzip"
