"""The shared library libpunzip and its modern C interface (pz.h), through ctypes.

The library is looked for next to this package first (the package directory, then its
``_lib`` folder, where ``cmake --install`` with PUNZIP_PYTHON=ON puts a copy), then at the
path in the environment variable PUNZIP_LIBRARY, then through the system loader. The records
below mirror the C structures of pz.h field for field; the prototypes give every function its
argument and result types, so that ctypes converts and checks them. ctypes releases the GIL
for the duration of each call, so decoding on several threads runs in parallel.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import struct
import sys
from ctypes import (CFUNCTYPE, POINTER, Structure, c_char_p, c_int, c_int64, c_size_t,
                    c_uint, c_uint8, c_uint16, c_uint32, c_uint64, c_void_p)
from pathlib import Path
from typing import Any

# ---- Results (pz_result) --------------------------------------------------------------

# Written from pz.h when the library is built (cmake/python_results.cmake).
from ._results import (  # noqa: F401
    OK, E_BAD_DATA, E_BAD_ARCHIVE, E_NO_MEMORY, E_NOT_FOUND, E_NO_MATCH, E_BAD_INDEX,
    E_CREATE, E_OPEN, E_BAD_CRC, E_CANCELLED, E_ENCRYPTED, E_UNSUPPORTED, E_BAD_PASSWORD,
    E_INVALID, E_SKIPPED, E_DISK_FULL, E_READ)

# ---- Flags and enumerations -----------------------------------------------------------

OPEN_LENIENT_COUNT = 0x0001
OPEN_NO_RECOVER = 0x0002

HOST_DOS = 0
HOST_UNIX = 3
HOST_NTFS = 10
HOST_VFAT = 14
HOST_MACOSX = 19

ENTRY_DIRECTORY = 0x0001
ENTRY_SYMLINK = 0x0002
ENTRY_ENCRYPTED = 0x0004
ENTRY_AES = 0x0008
ENTRY_STRONG = 0x0010
ENTRY_TEXT = 0x0020
ENTRY_UTC_TIME = 0x0040
ENTRY_VOLUME_LABEL = 0x0080
ENTRY_UTF8_NAME = 0x0100

MATCH_CASELESS = 0x0001
MATCH_WILD_SLASH = 0x0002

OVERWRITE_ASK = 0
OVERWRITE_ALWAYS = 1
OVERWRITE_NEVER = 2
OVERWRITE_FRESHEN = 3
OVERWRITE_UPDATE = 4

EXTRACT_TEST = 0x0001
EXTRACT_JUNK_PATHS = 0x0002
EXTRACT_NO_DIRS = 0x0004
EXTRACT_TEXT = 0x0008
EXTRACT_SETID = 0x0010
EXTRACT_NO_LINKS = 0x0020
EXTRACT_CASELESS = 0x0040
EXTRACT_KEEP_GOING = 0x0080
EXTRACT_NO_TIMES = 0x0100

EVENT_BEGIN = 0
EVENT_PROGRESS = 1
EVENT_END = 2


# ---- Records ----------------------------------------------------------------------------

class OpenOptions(Structure):
    _fields_ = [("struct_size", c_size_t), ("flags", c_uint32)]


class Entry(Structure):
    _fields_ = [
        ("struct_size", c_size_t),
        ("name", c_char_p),
        ("comment", c_char_p),
        ("index", c_uint64),
        ("size", c_uint64),
        ("packed_size", c_uint64),
        ("header_offset", c_uint64),
        ("crc32", c_uint32),
        ("method", c_uint16),
        ("flags", c_uint16),
        ("mtime", c_int64),
        ("mtime_nsec", c_uint32),
        ("external_attributes", c_uint32),
        ("mode", c_uint32),
        ("host", c_uint8),
        ("version_made_by", c_uint8),
        ("version_needed", c_uint16),
        ("kind_flags", c_uint32),
        ("disk", c_uint32),
        ("encryption", c_uint32),
        ("uid", c_uint32),
        ("gid", c_uint32),
    ]


# Every field of an Entry in one call: struct's native layout follows the C compiler's
# alignment rules as ctypes' does, so this format lays the fields out where Entry has them. The
# two strings come out as addresses; read them through the Entry's own fields. (c_size_t is
# one of the fixed-width types on most platforms; a later key of the same type has the same size.)
_STRUCT_CODES = {c_size_t: "N", c_char_p: "P", c_int64: "q", c_uint64: "Q", c_uint32: "I", c_uint16: "H",
                 c_uint8: "B"}
unpack_entry = struct.Struct(
    "@" + "".join(_STRUCT_CODES[kind] for _, kind in Entry._fields_)).unpack_from


class EntryStored(Structure):
    _fields_ = [
        ("struct_size", c_size_t),
        ("raw_name", c_void_p),
        ("raw_name_length", c_size_t),
        ("extra", c_void_p),
        ("extra_length", c_size_t),
        ("dos_time", c_uint16),
        ("dos_date", c_uint16),
        ("version_made_by", c_uint16),
        ("internal_attributes", c_uint16),
    ]


# Every field of an EntryStored in one call, as unpack_entry for Entry.
_STORED_CODES = {c_size_t: "N", c_void_p: "P", c_uint16: "H"}
unpack_stored = struct.Struct(
    "@" + "".join(_STORED_CODES[kind] for _, kind in EntryStored._fields_)).unpack_from

# The bytes at an address (a record's pointer field) as a bytes object.
string_at = ctypes.string_at


# A source the caller reads for the library (pz_source): its size and a read-at function.
SOURCE_RANDOM_ACCESS = 0
SOURCE_FORWARD_ONLY = 1
SOURCE_SINGLE_THREAD = 0x0001
SOURCE_SLOW = 0x0002
SOURCE_SIZE_UNKNOWN = 2**64 - 1

READ_AT_FN = CFUNCTYPE(c_int64, c_void_p, c_uint64, c_void_p, c_size_t)
READ_FN = CFUNCTYPE(c_int64, c_void_p, c_void_p, c_size_t)
SOURCE_ERROR_FN = CFUNCTYPE(c_void_p, c_void_p)
SOURCE_CLOSE_FN = CFUNCTYPE(None, c_void_p)


class Source(Structure):
    _fields_ = [
        ("struct_size", c_size_t),
        ("kind", c_int),
        ("flags", c_uint32),
        ("size", c_uint64),
        ("read_at", READ_AT_FN),
        ("read", READ_FN),
        ("error", SOURCE_ERROR_FN),
        ("close", SOURCE_CLOSE_FN),
        ("user", c_void_p),
        ("name", c_char_p),
    ]


class EventInfo(Structure):
    _fields_ = [
        ("event", c_int),
        ("entry", POINTER(Entry)),
        ("path", c_char_p),
        ("done", c_uint64),
        ("total", c_uint64),
        ("result", c_int),
        ("error", c_char_p),
        ("link_target", c_char_p),
    ]


# The callbacks take the output buffers as plain addresses, since the library writes into them.
PROGRESS_FN = CFUNCTYPE(c_int, POINTER(EventInfo), c_void_p)
ASK_FN = CFUNCTYPE(c_int, POINTER(Entry), c_char_p, c_void_p, c_size_t, c_void_p)
PASSWORD_FN = CFUNCTYPE(c_int, POINTER(Entry), c_int, c_void_p, c_size_t, c_void_p)


# The decoded bytes of a stream's member, handed on in a test run (pz_data_fn).
DATA_FN = CFUNCTYPE(c_int, POINTER(Entry), c_void_p, c_size_t, c_void_p)


class ExtractOptions(Structure):
    _fields_ = [
        ("struct_size", c_size_t),
        ("destination", c_char_p),
        ("include", POINTER(c_char_p)),
        ("include_count", c_size_t),
        ("exclude", POINTER(c_char_p)),
        ("exclude_count", c_size_t),
        ("flags", c_uint32),
        ("overwrite", c_int),
        ("password", c_char_p),
        ("threads", c_uint),
        ("progress", PROGRESS_FN),
        ("ask", ASK_FN),
        ("ask_password", PASSWORD_FN),
        ("user", c_void_p),
        ("pattern_hits", POINTER(c_uint64)),
        ("indexes", POINTER(c_uint64)),
        ("index_count", c_size_t),
        ("data", DATA_FN),
    ]


class ExtractSummary(Structure):
    _fields_ = [("struct_size", c_size_t), ("selected", c_uint64), ("extracted", c_uint64), ("skipped", c_uint64),
                ("failed", c_uint64)]


# ---- Finding and loading the library -----------------------------------------------------

LIBRARY_VARIABLE = "PUNZIP_LIBRARY"

if sys.platform == "darwin":
    _FILE_NAMES = ("libpunzip.0.dylib", "libpunzip.dylib")
elif sys.platform == "win32":
    _FILE_NAMES = ("punzip.dll", "libpunzip.dll")
else:
    _FILE_NAMES = ("libpunzip.so.0", "libpunzip.so")


def _candidates_in(directory: Path) -> list[Path]:
    """The library files in `directory`: the usual names first, then versioned ones."""
    found = [directory / name for name in _FILE_NAMES if (directory / name).is_file()]
    if directory.is_dir():
        found += sorted(p for p in directory.glob(_FILE_NAMES[-1] + ".*")
                        if p.is_file() and p not in found)
    return found


def _load() -> tuple[ctypes.CDLL, str]:
    looked: list[str] = []
    failures: list[str] = []

    def attempt(target: str) -> ctypes.CDLL | None:
        try:
            return ctypes.CDLL(target)
        except OSError as error:
            failures.append(f"{target}: {error}")
            return None

    here = Path(__file__).resolve().parent
    for directory in (here, here / "_lib"):
        looked.append(str(directory))
        for candidate in _candidates_in(directory):
            library = attempt(str(candidate))
            if library is not None:
                return library, str(candidate)

    configured = os.environ.get(LIBRARY_VARIABLE)
    if configured:
        looked.append(f"{LIBRARY_VARIABLE}={configured}")
        path = Path(configured)
        targets = [str(p) for p in _candidates_in(path)] if path.is_dir() else [configured]
        if path.is_dir() and not targets:
            failures.append(f"{configured}: no {_FILE_NAMES[0]} in this directory")
        for target in targets:
            library = attempt(target)
            if library is not None:
                return library, target
    else:
        looked.append(f"{LIBRARY_VARIABLE} (not set)")

    system_names = [n for n in (ctypes.util.find_library("punzip"),) if n] + [_FILE_NAMES[0]]
    looked.append("the system loader (" + ", ".join(dict.fromkeys(system_names)) + ")")
    for name in dict.fromkeys(system_names):
        library = attempt(name)
        if library is not None:
            return library, name

    text = ("punzip: cannot load the shared library libpunzip; looked in "
            + "; ".join(looked) + ". Build it (cmake --build BUILD --target punzip) and set "
            + f"{LIBRARY_VARIABLE} to the built library, or install the package with "
            + "cmake --install (PUNZIP_PYTHON=ON), which bundles a copy.")
    if failures:
        text += " Load failures: " + "; ".join(failures)
    raise ImportError(text)


lib, library_path = _load()


def _prototype(name: str, restype: Any, *argtypes: Any) -> None:
    try:
        function = getattr(lib, name)
    except AttributeError:
        raise ImportError(f"punzip: the library {library_path} has no {name}: it predates "
                          "the pz_ interface that this package needs") from None
    function.restype = restype
    function.argtypes = list(argtypes)


_prototype("pz_result_text", c_char_p, c_int)
_prototype("pz_version", c_char_p)
_prototype("pz_open_path", c_int, c_char_p, POINTER(OpenOptions), POINTER(c_void_p))
_prototype("pz_open_memory", c_int, c_void_p, c_size_t, c_char_p, POINTER(OpenOptions),
           POINTER(c_void_p))
_prototype("pz_close", None, c_void_p)
_prototype("pz_last_error", c_char_p, c_void_p)
_prototype("pz_entry_count", c_uint64, c_void_p)
_prototype("pz_entry_at", c_int, c_void_p, c_uint64, POINTER(Entry))
_prototype("pz_entry_stored_at", c_int, c_void_p, c_uint64, POINTER(EntryStored))
_prototype("pz_entries_stored", c_int, c_void_p, c_uint64, c_uint64, POINTER(EntryStored))
_prototype("pz_find", c_int, c_void_p, c_char_p, POINTER(c_uint64))
_prototype("pz_comment", c_void_p, c_void_p, POINTER(c_size_t))
_prototype("pz_method_name", c_char_p, c_uint16)
_prototype("pz_has_method", c_int, c_uint16)
_prototype("pz_has_aes", c_int)
_prototype("pz_reader_open", c_int, c_void_p, c_uint64, c_char_p, POINTER(c_void_p))
_prototype("pz_read", c_int, c_void_p, c_void_p, c_size_t, POINTER(c_size_t))
_prototype("pz_reader_error", c_char_p, c_void_p)
_prototype("pz_reader_seek", c_int, c_void_p, c_uint64, POINTER(c_uint64))
_prototype("pz_reader_tell", c_uint64, c_void_p)
_prototype("pz_reader_close", None, c_void_p)
_prototype("pz_match", c_int, c_char_p, c_char_p, c_uint32)
_prototype("pz_extract", c_int, c_void_p, POINTER(ExtractOptions), POINTER(ExtractSummary))
_prototype("pz_extract_entry_to", c_int, c_void_p, c_uint64, c_char_p, c_char_p)


# Archives read through the caller's functions (a file object's own seek and read), where the
# library has them; without, a file object is read into memory whole.
has_sources = hasattr(lib, "pz_open_source")
if has_sources:
    _prototype("pz_open_source", c_int, POINTER(Source), POINTER(OpenOptions),
               POINTER(c_void_p))


def text(raw: bytes | None) -> str:
    """A UTF-8 text from the library as str (bytes that are not UTF-8 kept as surrogates)."""
    return raw.decode("utf-8", "surrogateescape") if raw else ""


def encode(name: str) -> bytes:
    """A str for the library: UTF-8, with surrogates from `text` turned back into their bytes."""
    return name.encode("utf-8", "surrogateescape")


def result_text(result: int) -> str:
    return text(lib.pz_result_text(result))


def version() -> str:
    return text(lib.pz_version())


def method_name(method: int) -> str:
    return text(lib.pz_method_name(method))


def has_method(method: int) -> bool:
    return bool(lib.pz_has_method(method))


def has_aes() -> bool:
    return bool(lib.pz_has_aes())


def match(pattern: str, name: str, flags: int = 0) -> bool:
    return bool(lib.pz_match(encode(pattern), encode(name), flags))
