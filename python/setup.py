"""Builds the punzip wheel: the pure-Python package with a copy of the shared library
libpunzip in punzip/_lib/, tagged for the platform the library was built for (py3-none-PLAT:
the package loads it through ctypes, so any Python 3 of that platform can use it).

The library bundled is, in this order: the file named by PUNZIP_LIBRARY; the one in the
repository's build/ directory beside this package (`cmake --build build`); else one built
here with CMake from the repository (into python/build/library). The metadata is in
pyproject.toml. Offline, in a fresh virtual environment that sees Debian's setuptools and
wheel (python3-setuptools, python3-wheel):

    python3 -m venv --system-site-packages venv
    venv/bin/pip install --no-build-isolation ./python
"""

from __future__ import annotations

import glob
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
REPOSITORY = HERE.parent
LIBRARY_NAMES = {"darwin": "libpunzip.0.dylib", "win32": "punzip.dll"}.get(sys.platform,
                                                                          "libpunzip.so.0")


def _built_library() -> Path:
    """The library to bundle (see the module's text), built when there is none."""
    named = os.environ.get("PUNZIP_LIBRARY")
    if named:
        path = Path(named)
        if path.is_dir():
            path = path / LIBRARY_NAMES
        if not path.is_file():
            raise SystemExit(f"punzip: PUNZIP_LIBRARY names {named}, which is not the library")
        return path.resolve()
    for directory in (REPOSITORY / "build", HERE / "build" / "library"):
        candidate = directory / LIBRARY_NAMES
        if candidate.is_file():
            return candidate.resolve()
    if not (REPOSITORY / "CMakeLists.txt").is_file() or shutil.which("cmake") is None:
        raise SystemExit("punzip: no libpunzip to bundle: build it (cmake -S . -B build && "
                         "cmake --build build --target punzip) or set PUNZIP_LIBRARY to it")
    build = HERE / "build" / "library"
    subprocess.run(["cmake", "-S", str(REPOSITORY), "-B", str(build),
                    "-DCMAKE_BUILD_TYPE=Release"], check=True)
    subprocess.run(["cmake", "--build", str(build), "--target", "punzip", "-j",
                    str(os.cpu_count() or 2)], check=True)
    return (build / LIBRARY_NAMES).resolve()


class BuildWithLibrary(build_py):
    """build_py that also puts the library into the built package's _lib/."""

    def run(self) -> None:
        super().run()
        library = _built_library()
        target = Path(self.build_lib) / "punzip" / "_lib"
        target.mkdir(parents=True, exist_ok=True)
        for old in glob.glob(str(target / "*punzip*")):
            os.remove(old)
        shutil.copyfile(library, target / LIBRARY_NAMES)


commands: dict[str, type] = {"build_py": BuildWithLibrary}
try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel package: pip says what is missing when it needs it
    pass
else:
    class PlatformWheel(bdist_wheel):
        """A wheel tagged py3-none-PLATFORM: it carries a native library, not an extension."""

        def finalize_options(self) -> None:
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self) -> tuple[str, str, str]:
            _python, _abi, platform = super().get_tag()
            return "py3", "none", platform

    commands["bdist_wheel"] = PlatformWheel

setup(cmdclass=commands)
