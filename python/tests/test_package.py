"""The package itself: where it finds the library (next to the package first, then the
PUNZIP_LIBRARY variable, then the system), the text when it finds none, and the documented
surface that help(punzip.ZipFile) shows."""

from __future__ import annotations

import ctypes
import os
import pydoc
import re
import shutil
import subprocess
import sys
import zipfile
import zlib

import punzip
from conftest import PYTHON_DIR, write_zip


def import_in(package_parent, **environment) -> subprocess.CompletedProcess:
    variables = {key: value for key, value in os.environ.items()
                 if key not in ("PUNZIP_LIBRARY", "LD_LIBRARY_PATH")}
    variables.update(environment, PYTHONPATH=str(package_parent), PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, "-c", "import punzip; print(punzip.library_path)"],
                          capture_output=True, text=True, env=variables, timeout=60,
                          cwd=package_parent)


def copy_package(destination):
    shutil.copytree(PYTHON_DIR / "punzip", destination / "punzip",
                    ignore=shutil.ignore_patterns("__pycache__", "_lib"))
    return destination / "punzip"


def test_missing_library_names_every_place_looked(tmp_path):
    package = copy_package(tmp_path)
    result = import_in(tmp_path, PUNZIP_LIBRARY=str(tmp_path / "nowhere.so"))
    assert result.returncode != 0
    message = result.stderr.strip().splitlines()[-1]
    assert message.startswith("ImportError: punzip: cannot load the shared library")
    for place in (str(package), str(package / "_lib"), f"PUNZIP_LIBRARY={tmp_path}/nowhere.so",
                  "system loader"):
        assert place in message


def test_library_bundled_in_the_package_is_preferred(tmp_path):
    package = copy_package(tmp_path)
    (package / "_lib").mkdir()
    bundled = package / "_lib" / "libpunzip.so.0"
    shutil.copy(punzip.library_path, bundled)
    result = import_in(tmp_path, PUNZIP_LIBRARY=str(tmp_path / "nowhere.so"))
    assert (result.returncode, result.stdout.strip()) == (0, str(bundled)), result.stderr


def test_library_variable_may_name_a_directory(tmp_path):
    copy_package(tmp_path)
    (tmp_path / "lib").mkdir()
    shutil.copy(punzip.library_path, tmp_path / "lib" / "libpunzip.so.0")
    result = import_in(tmp_path, PUNZIP_LIBRARY=str(tmp_path / "lib"))
    assert (result.returncode, result.stdout.strip()) == \
        (0, str(tmp_path / "lib" / "libpunzip.so.0")), result.stderr


def test_exceptions_are_zipfiles():
    assert issubclass(punzip.BadZipFile, zipfile.BadZipFile)
    assert issubclass(punzip.ExtractError, OSError)


def test_help_documents_the_reading_interface():
    text = pydoc.render_doc(punzip.ZipFile, renderer=pydoc.plaintext)
    for method in ("open", "read", "namelist", "infolist", "getinfo", "extract", "extractall",
                   "testzip", "setpassword", "close", "printdir"):
        documented = getattr(punzip.ZipFile, method).__doc__
        assert documented and documented.strip(), method
        assert f"{method}(" in text
    for cls in (punzip.ZipInfo, punzip.ZipExtFile, punzip.BadZipFile):
        assert cls.__doc__ and cls.__doc__.strip()


def test_the_records_are_laid_out_as_the_librarys(tmp_path):
    # The library says the size of its records: in the entries it hands to callbacks, and in
    # the summary's struct_size when the caller offers more room than it fills.
    from punzip import _native as native
    archive_path = write_zip(tmp_path / "a.zip", [("a.txt", b"alpha", zipfile.ZIP_DEFLATED),
                                                   ("b.txt", b"beta", zipfile.ZIP_STORED)])
    handle = ctypes.c_void_p()
    assert native.lib.pz_open_path(bytes(archive_path), None, ctypes.byref(handle)) == native.OK
    try:
        sizes = []

        def progress(info, _user):
            sizes.append(info.contents.entry.contents.struct_size)
            return 0

        callback = native.PROGRESS_FN(progress)
        options = native.ExtractOptions()
        options.struct_size = ctypes.sizeof(options)
        options.destination = bytes(tmp_path / "out")
        options.flags = native.EXTRACT_TEST
        options.progress = callback
        room = ctypes.sizeof(native.ExtractSummary) + 32
        buffer = ctypes.create_string_buffer(room)
        summary = native.ExtractSummary.from_buffer(buffer)
        summary.struct_size = room
        assert native.lib.pz_extract(handle, ctypes.byref(options), ctypes.byref(summary)) == \
            native.OK, native.lib.pz_last_error(handle)
        assert set(sizes) == {ctypes.sizeof(native.Entry)}
        assert summary.struct_size == ctypes.sizeof(native.ExtractSummary)
        assert (summary.selected, summary.extracted, summary.failed) == (2, 2, 0)

        entry = native.Entry()
        entry.struct_size = ctypes.sizeof(entry)
        assert native.lib.pz_entry_at(handle, 1, ctypes.byref(entry)) == native.OK
        assert (entry.name, entry.size, entry.index) == (b"b.txt", 4, 1)
    finally:
        native.lib.pz_close(handle)

    with punzip.ZipFile(archive_path) as archive:
        assert [(i.filename, i.file_size, i.CRC) for i in archive.infolist()] == \
            [("a.txt", 5, zlib.crc32(b"alpha")), ("b.txt", 4, zlib.crc32(b"beta"))]


def test_one_version_for_the_package_and_the_library():
    header = (PYTHON_DIR.parent / "include" / "pz.h").read_text()
    numbers = [re.search(rf"^#define PZ_VERSION_{part} (\d+)$", header, re.M).group(1)
               for part in ("MAJOR", "MINOR", "PATCH")]
    version = ".".join(numbers)
    assert punzip.__version__ == punzip.library_version() == version
    project = (PYTHON_DIR / "pyproject.toml").read_text()
    assert re.search(r'^version = "([^"]+)"$', project, re.M).group(1) == version
