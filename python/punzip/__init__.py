"""punzip: read and extract ZIP archives with the punzip library, through zipfile's interface.

    import punzip
    with punzip.ZipFile("archive.zip") as archive:
        for info in archive.infolist():
            print(info.filename, info.file_size, info.method_name)
        data = archive.read("docs/readme.txt")
        archive.extractall("out", threads=4)

ZipFile reads archives (mode 'r' only) of every method the library decodes: stored, deflated,
shrunk, reduced, imploded, and those whose format libraries it was built with; traditional
and (with libcrypto) WinZip AES encryption. Errors use zipfile's exceptions: BadZipFile (a
subclass of zipfile.BadZipFile), RuntimeError for passwords, NotImplementedError for methods,
FileNotFoundError, KeyError. The library is loaded through ctypes: see punzip._native for where
it is looked for (PUNZIP_LIBRARY names it explicitly).

`python -m punzip -l|-t|-e` lists, tests or extracts an archive, like `python -m zipfile`.
"""

from ._errors import BadZipFile, BadZipfile, ExtractError, LargeZipFile, error
from ._info import ZIP_AES, ZIP_BZIP2, ZIP_DEFLATED, ZIP_LZMA, ZIP_STORED, ZipInfo
from ._native import has_aes, has_method, library_path
from ._native import version as library_version
from ._reader import ZipExtFile
from ._path import Path
from ._zipfile import ZipFile, is_zipfile, stream

__all__ = [
    "BadZipFile", "BadZipfile", "error", "LargeZipFile", "ExtractError", "ZipFile", "ZipInfo",
    "ZipExtFile", "Path", "is_zipfile", "stream", "has_method", "has_aes", "library_version",
    "library_path", "ZIP_STORED", "ZIP_DEFLATED", "ZIP_BZIP2", "ZIP_LZMA", "ZIP_AES",
]

# One version for the package and the library it drives: the library's (pz.h sets it).
__version__ = library_version()
