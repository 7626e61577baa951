"""ZipInfo: what the central directory says about one member, as zipfile's ZipInfo has it.

A ZipInfo is filled once from the library's entry record (pz_entry) when the archive is
opened, so reading its attributes never calls into the library. Names and comments come as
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

    __slots__ = ("filename", "orig_filename", "date_time", "compress_type", "comment",
                 "create_system", "create_version", "extract_version", "flag_bits", "volume",
                 "internal_attr", "external_attr", "header_offset", "CRC", "compress_size",
                 "file_size", "method_name", "encrypted", "aes", "unix_mode", "mtime",
                 "index", "kind_flags")

    def __init__(self, entry: native.Entry) -> None:
        self.filename: str = native.text(entry.name)
        self.orig_filename: str = self.filename
        self.index: int = entry.index
        self.file_size: int = entry.size
        self.compress_size: int = entry.packed_size
        self.header_offset: int = entry.header_offset
        self.CRC: int = entry.crc32
        self.compress_type: int = entry.method
        self.method_name: str = _method_name(entry.method)
        self.flag_bits: int = entry.flags
        self.mtime: float = entry.mtime + entry.mtime_nsec / 1e9
        self.date_time: tuple[int, int, int, int, int, int] = _local_date_time(entry.mtime)
        self.external_attr: int = entry.external_attributes
        self.unix_mode: int = entry.mode
        self.create_system: int = entry.host
        self.create_version: int = entry.version_made_by
        self.extract_version: int = entry.version_needed & 0xFF
        self.volume: int = entry.disk
        self.kind_flags: int = entry.kind_flags
        self.internal_attr: int = 1 if entry.kind_flags & native.ENTRY_TEXT else 0
        self.encrypted: bool = bool(entry.kind_flags & native.ENTRY_ENCRYPTED)
        self.aes: bool = bool(entry.kind_flags & native.ENTRY_AES)
        self.comment: bytes = native.encode(native.text(entry.comment))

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
