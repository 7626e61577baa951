"""ZipInfo: what the central directory says about one member, as zipfile's ZipInfo has it.

A ZipInfo of an open archive is filled once from the library's two records of the entry
(pz_entry, what the library makes of it, and pz_entry_stored, the central header's fields as
stored) when the archive is opened, so reading its attributes does not call into the library
(a method's name is asked for once per method; `date_time` is worked out when first read). The fields are zipfile's: `date_time` is the
stored MS-DOS time, `compress_type` the stored method (99 for WinZip AES), `extra` the central
header's extra field, `internal_attr` the whole stored field. Names come as the library decodes
them (UTF-8, or converted from the DOS code page for old names), or with the archive's
`metadata_encoding` when one is given for names not marked as UTF-8. Beyond zipfile's fields a
ZipInfo has punzip's own: the exact modification time (`mtime`, seconds since the epoch, from
an extended timestamp when the member has one), the real method of an AES member, the Unix mode.

`ZipInfo(filename, date_time)` and `ZipInfo.from_file(path)` make records as zipfile's do (to
compare with, or to describe a file on disk).
"""

from __future__ import annotations

import os
import stat
import sys
import time
import zipfile
from typing import TYPE_CHECKING, Tuple

from . import _native as native

if TYPE_CHECKING:
    from ._zipfile import StrPath

# Compression methods by number, with the names zipfile uses where it has them.
ZIP_STORED = 0
ZIP_DEFLATED = 8
ZIP_BZIP2 = 12
ZIP_LZMA = 14
ZIP_AES = 99  # the stored method of WinZip AES members

# The host systems of the format's "version made by" field.
_HOST_NAMES = {
    0: "MS-DOS", 1: "Amiga", 2: "OpenVMS", 3: "Unix", 4: "VM/CMS", 5: "Atari ST",
    6: "OS/2 HPFS", 7: "Macintosh", 8: "Z-System", 9: "CP/M", 10: "Windows NTFS",
    11: "MVS", 12: "VSE", 13: "Acorn RISC OS", 14: "VFAT", 15: "alternate MVS", 16: "BeOS",
    17: "Tandem", 18: "OS/400", 19: "macOS",
}

DateTime = Tuple[int, int, int, int, int, int]

_NO_TIME: DateTime = (1980, 1, 1, 0, 0, 0)
_UTF8_FLAG = 0x800
_DEFAULT_SYSTEM = 0 if sys.platform == "win32" else 3
_DEFAULT_VERSION = 20

_method_names: dict[int, str] = {}


def _method_name(method: int) -> str:
    name = _method_names.get(method)
    if name is None:
        name = _method_names[method] = native.method_name(method)
    return name


def dos_date_time(date: int, time_of_day: int) -> DateTime:
    """(year, month, day, hour, minute, second) of an MS-DOS date and time, field by field as
    stored (zipfile's reading: no check that the day exists)."""
    return ((date >> 9) + 1980, (date >> 5) & 0xF, date & 0x1F,
            time_of_day >> 11, (time_of_day >> 5) & 0x3F, (time_of_day & 0x1F) * 2)


class ZipInfo:
    """Information about one member of a ZIP archive.

    ZipInfo(filename='NoName', date_time=(1980, 1, 1, 0, 0, 0)) makes a record as zipfile's
    does; ZipFile.infolist() and getinfo() give those of an archive's members. Attributes as
    in zipfile.ZipInfo:
      filename        the member's name ('/' separates directories)
      orig_filename   the name as decoded, before a NUL cut it short
      date_time       (year, month, day, hour, minute, second): the stored MS-DOS time
      compress_type   the stored compression method number (99 for WinZip AES members)
      comment         the member's comment, bytes
      extra           the central header's extra field, bytes
      create_system   the host system number that made the member
      create_version  the format version of the program that made it
      extract_version the format version needed to extract it
      reserved        the upper byte of "version needed" (0 as a rule)
      flag_bits       the general purpose bit flag
      volume          the disk on which the member starts
      internal_attr   the internal attributes (bit 0: the archive marks the member as text)
      external_attr   the host's file attributes (Unix mode in the upper 16 bits)
      header_offset   the offset of its local header
      CRC             the CRC-32 of its data
      compress_size   its size in the archive (with any encryption header)
      file_size       its size once extracted

    and beyond zipfile:
      method          the method that decodes the data (an AES member's inner method)
      method_name     that method's name ('deflate', 'implode', ...)
      encrypted       whether a password is needed
      aes             whether it is WinZip AES encrypted
      host_system     the name of the host system ('Unix', 'MS-DOS', ...)
      unix_mode       the Unix mode (type and permissions), 0 when the host gave none
      mtime           the modification time, seconds since the epoch (UTC), as a float: an
                      extended timestamp's when the member has one, else the DOS time's
      index           the member's position in the central directory (-1 for a record
                      not read from an archive)
    """

    __slots__ = ("filename", "orig_filename", "_date_time", "compress_type", "_compresslevel",
                 "comment", "extra", "create_system", "create_version", "extract_version",
                 "reserved", "flag_bits", "volume", "internal_attr", "external_attr",
                 "header_offset", "CRC", "compress_size", "file_size", "_raw_time", "_raw_date",
                 "method", "encrypted", "aes", "unix_mode", "mtime", "index", "kind_flags")

    def __init__(self, filename: str = "NoName", date_time: DateTime = _NO_TIME) -> None:
        self.orig_filename: str = filename
        # As zipfile: a name ends at a NUL, and the system's separator becomes '/'.
        cut = filename.find("\0")
        if cut >= 0:
            filename = filename[:cut]
        if os.sep != "/" and os.sep in filename:
            filename = filename.replace(os.sep, "/")
        self.filename: str = filename
        if date_time[0] < 1980:
            raise ValueError("ZIP does not support timestamps before 1980")
        self._date_time: DateTime | None = tuple(date_time)  # type: ignore[assignment]
        self._raw_time = 0
        self._raw_date = 0
        self.compress_type: int = ZIP_STORED
        self._compresslevel: int | None = None
        self.comment: bytes = b""
        self.extra: bytes = b""
        self.create_system: int = _DEFAULT_SYSTEM
        self.create_version: int = _DEFAULT_VERSION
        self.extract_version: int = _DEFAULT_VERSION
        self.reserved: int = 0
        self.flag_bits: int = 0
        self.volume: int = 0
        self.internal_attr: int = 0
        self.external_attr: int = 0
        self.compress_size: int = 0
        self.file_size: int = 0
        self.method: int = ZIP_STORED
        self.encrypted: bool = False
        self.aes: bool = False
        self.unix_mode: int = 0
        try:
            self.mtime: float = time.mktime(tuple(date_time) + (0, 0, -1))  # type: ignore[arg-type]
        except (OverflowError, ValueError):
            self.mtime = 0.0
        self.index: int = -1
        self.kind_flags: int = 0

    @classmethod
    def _from_entry(cls, entry: native.Entry, stored: object, stored_at: int,
                    metadata_encoding: str | None) -> "ZipInfo":
        """The record of an archive's entry, from the library's two records of it (the
        stored one `stored_at` bytes into the buffer `stored`)."""
        self = cls.__new__(cls)
        # Each field once, all of them in one call: an archive of many members makes as many
        # ZipInfo records when it is opened.
        (_size, _name, _comment, self.index, self.file_size, self.compress_size,
         self.header_offset, self.CRC, self.method, self.flag_bits, seconds, nanoseconds,
         self.external_attr, self.unix_mode, self.create_system, self.create_version, needed,
         kind, self.volume, _encryption, _uid, _gid) = native.unpack_entry(entry)
        (_size, raw_name, raw_name_length, extra, extra_length, self._raw_time,
         self._raw_date, _made_by, self.internal_attr) = native.unpack_stored(stored, stored_at)
        if metadata_encoding is not None and not self.flag_bits & _UTF8_FLAG:
            name = native.string_at(raw_name, raw_name_length).decode(metadata_encoding)
        else:
            raw_utf8 = entry.name
            name = raw_utf8.decode("utf-8", "surrogateescape") if raw_utf8 else ""
        self.comment = entry.comment or b""  # UTF-8, as the library gives it
        self.extra = native.string_at(extra, extra_length) if extra_length else b""
        self._date_time = None  # worked out from the DOS fields when first asked for
        self._take_common(name, seconds, nanoseconds, needed, kind)
        return self

    @classmethod
    def _from_walked(cls, entry: native.Entry) -> "ZipInfo":
        """The record of a member met in a stream, from what its local header (and, once its
        data was read, its data descriptor) says: no comment, extra field or attributes,
        which only the central directory holds; `date_time` from the modification time."""
        self = cls.__new__(cls)
        (_size, _name, _comment, self.index, self.file_size, self.compress_size,
         self.header_offset, self.CRC, self.method, self.flag_bits, seconds, nanoseconds,
         self.external_attr, self.unix_mode, self.create_system, self.create_version, needed,
         kind, self.volume, _encryption, _uid, _gid) = native.unpack_entry(entry)
        raw_utf8 = entry.name
        name = raw_utf8.decode("utf-8", "surrogateescape") if raw_utf8 else ""
        self.comment = b""
        self.extra = b""
        self.internal_attr = 0
        self._raw_time = self._raw_date = 0
        try:
            self._date_time = tuple(time.localtime(seconds)[:6])  # type: ignore[assignment]
        except (OverflowError, OSError, ValueError):
            self._date_time = _NO_TIME
        self._take_common(name, seconds, nanoseconds, needed, kind)
        return self

    def _take_common(self, name: str, seconds: int, nanoseconds: int, needed: int,
                     kind: int) -> None:
        """The fields both kinds of record work out alike: the name (cut at a NUL, as
        zipfile cuts it), the exact time, the version needed and the kind of member."""
        self.orig_filename = name
        cut = name.find("\0")
        self.filename = name[:cut] if cut >= 0 else name
        self.mtime = seconds + nanoseconds / 1e9
        self.extract_version = needed & 0xFF
        self.reserved = needed >> 8
        self.kind_flags = kind
        self.encrypted = bool(kind & native.ENTRY_ENCRYPTED)
        self.aes = bool(kind & native.ENTRY_AES)
        self.compress_type = ZIP_AES if self.aes else self.method
        self._compresslevel = None

    def _take_sizes(self, entry: native.Entry) -> None:
        """The CRC-32 and sizes that reading the member found (its data descriptor's)."""
        self.CRC = entry.crc32
        self.file_size = entry.size
        self.compress_size = entry.packed_size

    @classmethod
    def from_file(cls, filename: "StrPath", arcname: "StrPath | None" = None, *,
                  strict_timestamps: bool = True) -> "ZipInfo":
        """A ZipInfo for the file or directory `filename` as it would be stored under
        `arcname` (its own path by default), as zipfile.ZipInfo.from_file makes it: the
        name relative (no drive, no leading separator, '/' after a directory), the file's
        modification time (out of the DOS range an error, or with strict_timestamps=False
        moved to 1980 or 2107), its mode and size."""
        if isinstance(filename, os.PathLike):
            filename = os.fspath(filename)
        st = os.stat(filename)
        is_directory = stat.S_ISDIR(st.st_mode)
        moment = time.localtime(st.st_mtime)
        date_time: DateTime = moment[0:6]  # type: ignore[assignment]
        if not strict_timestamps and date_time[0] < 1980:
            date_time = _NO_TIME
        elif not strict_timestamps and date_time[0] > 2107:
            date_time = (2107, 12, 31, 23, 59, 59)
        name = os.fsdecode(filename if arcname is None else os.fspath(arcname))
        name = os.path.normpath(os.path.splitdrive(name)[1])
        while name and name[0] in (os.sep, os.altsep):
            name = name[1:]
        if is_directory:
            name += "/"
        info = cls(name, date_time)
        info.external_attr = (st.st_mode & 0xFFFF) << 16
        if is_directory:
            info.file_size = 0
            info.external_attr |= 0x10
        else:
            info.file_size = st.st_size
        return info

    @property
    def date_time(self) -> DateTime:
        """The modification time (year, month, day, hour, minute, second), as stored."""
        value = self._date_time
        if value is None:
            value = self._date_time = dos_date_time(self._raw_date, self._raw_time)
        return value

    @date_time.setter
    def date_time(self, value: DateTime) -> None:
        self._date_time = tuple(value)  # type: ignore[assignment]

    @property
    def method_name(self) -> str:
        """The name of the method that decodes the data ('deflate', 'implode', ...)."""
        return _method_name(self.method)

    @property
    def host_system(self) -> str:
        """The name of the system that made the member ('Unix', 'MS-DOS', ...)."""
        return _HOST_NAMES.get(self.create_system, f"host {self.create_system}")

    def is_dir(self) -> bool:
        """Whether the member is a directory."""
        return bool(self.kind_flags & native.ENTRY_DIRECTORY) or self.filename.endswith("/")

    def is_symlink(self) -> bool:
        """Whether the member is a symbolic link (its data is the link's target)."""
        return bool(self.kind_flags & native.ENTRY_SYMLINK)

    def __repr__(self) -> str:
        parts = [f"<{type(self).__name__} filename={self.filename!r}"]
        if self.compress_type != ZIP_STORED:
            name = zipfile.compressor_names.get(self.compress_type, str(self.compress_type))
            parts.append(f" compress_type={name}")
        high = self.external_attr >> 16
        if high:
            parts.append(f" filemode={stat.filemode(high)!r}")
        low = self.external_attr & 0xFFFF
        if low:
            parts.append(f" external_attr={low:#x}")
        directory = self.is_dir()
        if not directory or self.file_size:
            parts.append(f" file_size={self.file_size!r}")
        if ((not directory or self.compress_size) and
                (self.compress_type != ZIP_STORED or self.file_size != self.compress_size)):
            parts.append(f" compress_size={self.compress_size!r}")
        parts.append(">")
        return "".join(parts)


ZipInfo.__module__ = "punzip"
