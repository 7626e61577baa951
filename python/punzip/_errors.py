"""The exceptions punzip raises, and the mapping from the library's results to them.

Failures keep the standard exception types that code written for zipfile already catches:
damaged archives and member data raise BadZipFile (a subclass of zipfile.BadZipFile),
missing or wrong passwords RuntimeError, unsupported methods NotImplementedError, a missing
archive FileNotFoundError. Member failures use zipfile's wording; every exception also
carries the library's result code (`result`) and its own text (`detail`), which names the
archive and the reason.
"""

from __future__ import annotations

import errno
import os
import re
import threading
import zipfile

from . import _native as native


class BadZipFile(zipfile.BadZipFile):
    """The archive is not a ZIP archive or is damaged, or a member's data is bad."""


BadZipfile = BadZipFile
error = BadZipFile


class LargeZipFile(zipfile.LargeZipFile):
    """An archive would need ZIP64 where it is not allowed (zipfile's, raised when writing;
    punzip reads ZIP64 archives, so it does not raise it)."""


class _PendingSourceFailure(threading.local):
    """The exception met by a file object the library read on this thread (a read that
    failed, or came short because the file was cut), raised in place of the library's
    failure that follows it."""

    error: BaseException | None = None

    def take(self) -> BaseException | None:
        error, self.error = self.error, None
        return error


pending_source_failure = _PendingSourceFailure()


class ExtractError(OSError):
    """A member could not be written: its output could not be made, or was refused because
    its path would leave the destination or pass through a link."""


def _tag(error: BaseException, result: int, detail: str) -> BaseException:
    error.result = result  # type: ignore[attr-defined]
    error.detail = detail  # type: ignore[attr-defined]
    return error


_SYSTEM_REASONS = (errno.EACCES, errno.EPERM, errno.EISDIR, errno.ENOTDIR, errno.ENOENT)


def _os_error(result: int, detail: str, filename: str | None) -> OSError:
    """An OSError of the specific subclass when the library's text gives the system's reason."""
    for code in _SYSTEM_REASONS:
        if os.strerror(code) in detail:
            if filename:
                return OSError(code, os.strerror(code), filename)
            return OSError(code, detail)
    if result == native.E_DISK_FULL:
        return OSError(errno.ENOSPC, detail)
    return OSError(detail)


# zipfile's words for the damage it also refuses, by the library's text for it; the
# library's own text stays the exception's `detail`.
_ZIPFILE_TEXTS = [
    (re.compile(r"the ZIP64 field of .* is too short \(no uncompressed size\)"),
     "Corrupt zip64 extra field. File size not found."),
    (re.compile(r"the ZIP64 field of .* is too short \(no compressed size\)"),
     "Corrupt zip64 extra field. Compress size not found."),
    (re.compile(r"the ZIP64 field of .* is too short \(no local header offset\)"),
     "Corrupt zip64 extra field. Header offset not found."),
    (re.compile(r"the ZIP64 end record is missing"), "Bad magic number for central directory"),
    (re.compile(r"not a ZIP archive \(no end-of-central-directory record\)"),
     "File is not a zip file"),
]


def _zipfile_text(detail: str) -> str:
    """zipfile's text for the damage, then the library's (which names the archive)."""
    for pattern, text in _ZIPFILE_TEXTS:
        if pattern.search(detail):
            return f"{text} ({detail})"
    return detail


def archive_error(result: int, detail: str, filename: str | None) -> BaseException:
    """The exception for a failure to open an archive (or of a call on the whole archive).
    Damage that zipfile also refuses is told in zipfile's words first (no end record, a
    ZIP64 field without a value it should hold, a missing ZIP64 end record), the library's
    text after them."""
    detail = detail or native.result_text(result)
    if result == native.E_NOT_FOUND:
        if filename is None:
            error: BaseException = FileNotFoundError(detail)
        else:
            error = FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), filename)
    elif result in (native.E_BAD_ARCHIVE, native.E_READ, native.E_BAD_DATA):
        error = BadZipFile(_zipfile_text(detail))
    elif result == native.E_OPEN:
        error = _os_error(result, detail, filename)
    elif result == native.E_NO_MEMORY:
        error = MemoryError(detail)
    elif result == native.E_INVALID:
        error = ValueError(detail)
    else:
        error = OSError(detail)
    return _tag(error, result, detail)


def member_error(result: int, detail: str, name: str, kind_flags: int = 0) -> BaseException:
    """The exception for a failure on member `name` (opening, reading or extracting it).
    A failure of the archive's file object on this thread is that object's exception (an
    archive cut short after it was opened: EOFError, as with zipfile)."""
    pending = pending_source_failure.take()
    if pending is not None and result in (native.E_READ, native.E_BAD_DATA,
                                          native.E_BAD_ARCHIVE, native.E_BAD_CRC):
        return _tag(pending, result, detail or native.result_text(result))
    detail = detail or native.result_text(result)
    if result == native.E_ENCRYPTED:
        error: BaseException = RuntimeError(
            f"File {name!r} is encrypted, password required for extraction")
    elif result == native.E_BAD_PASSWORD:
        error = RuntimeError(f"Bad password for file {name!r}")
    elif result == native.E_UNSUPPORTED:
        unsupported_cipher = (kind_flags & native.ENTRY_STRONG or
                              (kind_flags & native.ENTRY_AES and not native.has_aes()))
        what = "encryption" if unsupported_cipher else "compression"
        error = NotImplementedError(f"That {what} method is not supported")
    elif result == native.E_BAD_CRC:
        if kind_flags & native.ENTRY_AES:
            error = BadZipFile(f"Bad authentication code for file {name!r}")
        else:
            error = BadZipFile(f"Bad CRC-32 for file {name!r}")
    elif result in (native.E_BAD_DATA, native.E_READ, native.E_BAD_ARCHIVE):
        error = BadZipFile(f"Bad data in file {name!r}: {detail}")
    elif result == native.E_NOT_FOUND:
        error = KeyError(f"There is no item named {name!r} in the archive")
    elif result == native.E_NO_MEMORY:
        error = MemoryError(detail)
    elif result in (native.E_CREATE, native.E_SKIPPED):
        error = ExtractError(detail)
    elif result == native.E_DISK_FULL:
        error = OSError(errno.ENOSPC, detail)
    elif result == native.E_CANCELLED:
        error = RuntimeError(detail)
    elif result == native.E_INVALID:
        error = ValueError(detail)
    else:
        error = OSError(detail)
    return _tag(error, result, detail)
