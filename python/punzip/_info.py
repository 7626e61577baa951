"""ZipInfo: what the central directory says about one member, as zipfile's ZipInfo has it.

A ZipInfo is filled once from the library's entry record (pz_entry) when the archive is
opened, so reading its attributes does not call into the library (a method's name is asked
for once per method); `date_time` is worked out when first read. Names and comments come as
the library decodes them (UTF-8, or converted from the DOS code page for old names); the
modification time is the library's UTC time, shown in `date_time` as local time the way
zipfile shows the stored DOS time.
"""

from __future__ import annotations

import stat
import time

from . import _native as native

# Compression methods by number, with the names zipfile uses where it has them.
ZIP_STORED = 0
ZIP_DEFLATED = 8
ZIP_BZIP2 = 12
ZIP_LZMA = 14

# The host systems of the format's "version made by" field.
_HOST_NAMES = {
    0: "MS-DOS", 1: "Amiga", 2: "OpenVMS", 3: "Unix", 4: "VM/CMS", 5: "Atari ST",
    6: "OS/2 HPFS", 7: "Macintosh", 8: "Z-System", 9: "CP/M", 10: "Windows NTFS",
    11: "MVS", 12: "VSE", 13: "Acorn RISC OS", 14: "VFAT", 15: "alternate MVS", 16: "BeOS",
    17: "Tandem", 18: "OS/400", 19: "macOS",
}

_NO_TIME = (1980, 1, 1, 0, 0, 0)

_method_names: dict[int, str] = {}


def _method_name(method: int) -> str:
    name = _method_names.get(method)
    if name is None:
        name = _method_names[method] = native.method_name(method)
    return name


def _local_date_time(seconds: int) -> tuple[int, int, int, int, int, int]:
    try:
        return tuple(time.localtime(seconds)[:6])  # type: ignore[return-value]
    except (OverflowError, OSError, ValueError):
        return _NO_TIME


class ZipInfo:
    """Information about one member of a ZIP archive.

    Attributes as in zipfile.ZipInfo:
      filename        the member's name ('/' separates directories)
      date_time       (year, month, day, hour, minute, second) of the last change, local time
      compress_type   the compression method number (the real method for AES members)
      comment         the member's comment, bytes
      create_system   the host system number that made the member
      create_version  the format version of the program that made it
      extract_version the format version needed to extract it
      flag_bits       the general purpose bit flag
      volume          the disk on which the member starts
      internal_attr   1 when the archive marks the member as text, else 0
      external_attr   the host's file attributes (Unix mode in the upper 16 bits)
      header_offset   the offset of its local header
      CRC             the CRC-32 of its data
      compress_size   its size in the archive (with any encryption header)
      file_size       its size once extracted

    and beyond zipfile:
      method_name     the compression method's name ('deflate', 'implode', ...)
      encrypted       whether a password is needed
      aes             whether it is WinZip AES encrypted
      host_system     the name of the host system ('Unix', 'MS-DOS', ...)
      unix_mode       the Unix mode (type and permissions), 0 when the host gave none
      mtime           the modification time, seconds since the epoch (UTC), as a float
      index           the member's position in the central directory
    """

    __slots__ = ("filename", "orig_filename", "_date_time", "compress_type", "comment",
                 "create_system", "create_version", "extract_version", "flag_bits", "volume",
                 "internal_attr", "external_attr", "header_offset", "CRC", "compress_size",
                 "file_size", "encrypted", "aes", "unix_mode", "mtime", "_seconds",
                 "index", "kind_flags")

    def __init__(self, entry: native.Entry) -> None:
        # Each field once, all of them in one call: an archive of many members makes as many
        # ZipInfo records when it is opened.
        (_size, _name, _comment, self.index, self.file_size, self.compress_size, self.header_offset,
         self.CRC, self.compress_type, self.flag_bits, seconds, nanoseconds,
         self.external_attr, self.unix_mode, self.create_system, self.create_version, needed,
         kind, self.volume) = native.unpack_entry(entry)
        name = entry.name
        self.filename: str = name.decode("utf-8", "surrogateescape") if name else ""
        self.orig_filename: str = self.filename
        self.comment: bytes = entry.comment or b""  # UTF-8, as the library gives it
        self.mtime: float = seconds + nanoseconds / 1e9
        self._seconds: int = seconds
        self._date_time: tuple[int, int, int, int, int, int] | None = None
        self.extract_version: int = needed & 0xFF
        self.kind_flags: int = kind
        self.internal_attr: int = 1 if kind & native.ENTRY_TEXT else 0
        self.encrypted: bool = bool(kind & native.ENTRY_ENCRYPTED)
        self.aes: bool = bool(kind & native.ENTRY_AES)

    @property
    def date_time(self) -> tuple[int, int, int, int, int, int]:
        """The modification time as local (year, month, day, hour, minute, second), worked
        out when first asked for."""
        value = self._date_time
        if value is None:
            value = self._date_time = _local_date_time(self._seconds)
        return value

    @date_time.setter
    def date_time(self, value: tuple[int, int, int, int, int, int]) -> None:
        self._date_time = tuple(value)  # type: ignore[assignment]

    @property
    def method_name(self) -> str:
        """The compression method's name ('deflate', 'implode', ...)."""
        return _method_name(self.compress_type)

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
            parts.append(f" compress_type={self.method_name}")
        mode = self.unix_mode or (self.external_attr >> 16)
        if mode:
            parts.append(f" filemode={stat.filemode(mode)!r}")
        low = self.external_attr & 0xFFFF
        if low:
            parts.append(f" external_attr={low:#x}")
        if self.encrypted:
            parts.append(" encrypted")
        directory = self.is_dir()
        if not directory or self.file_size:
            parts.append(f" file_size={self.file_size!r}")
        if ((not directory or self.compress_size) and
                (self.compress_type != ZIP_STORED or self.file_size != self.compress_size)):
            parts.append(f" compress_size={self.compress_size!r}")
        parts.append(">")
        return "".join(parts)
