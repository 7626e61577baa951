"""Installing the package as a user does, offline: the README's commands in a fresh virtual
environment (made with --system-site-packages, which gives it Debian's setuptools and wheel),
then the installed package checked from outside the source tree: the library bundled in it
and found there, the wheel's platform tag, py.typed, the metadata pip shows, and the README's
examples run against the installed copy."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import venv
import zipfile
from pathlib import Path

import pytest

import punzip
from conftest import PYTHON_DIR

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="POSIX venv layout")


def clean_environment(**extra: str) -> dict[str, str]:
    """The environment without this test run's pointers to the source tree and library."""
    variables = {key: value for key, value in os.environ.items()
                 if key not in ("PUNZIP_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH",
                                "PYTHONDONTWRITEBYTECODE")}
    variables.update(extra)
    return variables


def run(command: list[str], **options) -> subprocess.CompletedProcess:
    result = subprocess.run(command, capture_output=True, text=True, timeout=300, **options)
    assert result.returncode == 0, f"{command}: {result.stdout}\n{result.stderr}"
    return result


@pytest.fixture(scope="module")
def installed(tmp_path_factory) -> Path:
    """A fresh venv with the package installed by the README's command; its python."""
    try:
        import setuptools  # noqa: F401
        import wheel  # noqa: F401
    except ImportError:
        pytest.skip("the system's Python lacks setuptools or wheel (python3-setuptools, "
                    "python3-wheel)")
    base = tmp_path_factory.mktemp("install")
    source = base / "python"
    shutil.copytree(PYTHON_DIR, source, ignore=shutil.ignore_patterns(
        "__pycache__", "_lib", "build", "*.egg-info", "tests", "bench"))
    environment = base / "venv"
    # The README's two commands, with the library just built named for the wheel (on a user's
    # machine the build directory beside the package serves, or the package builds one).
    python = sys.executable
    run([python, "-m", "venv", "--system-site-packages", str(environment)])
    run([str(environment / "bin" / "pip"), "install", "--no-build-isolation", "--no-index",
         str(source)], env=clean_environment(PUNZIP_LIBRARY=str(Path(punzip.library_path).resolve())),
        cwd=base)
    return environment


def in_venv(environment: Path, code: str, cwd: Path) -> str:
    return run([str(environment / "bin" / "python"), "-c", code], cwd=cwd,
               env=clean_environment()).stdout


def test_installed_package_loads_its_own_bundled_library(installed, tmp_path):
    where = in_venv(installed, "import punzip; print(punzip.__file__); print(punzip.library_path)",
                    tmp_path).split()
    package = Path(where[0]).parent
    assert package.is_relative_to(installed), where
    assert Path(where[1]) == package / "_lib" / "libpunzip.so.0"
    assert (package / "py.typed").is_file()


def test_wheel_is_tagged_for_the_platform_and_pip_shows_its_metadata(installed, tmp_path):
    info = next((installed / "lib").glob("python3*/site-packages/punzip-*.dist-info"))
    wheel_file = (info / "WHEEL").read_text()
    assert "Root-Is-Purelib: false" in wheel_file
    tag = re.search(r"^Tag: (\S+)$", wheel_file, re.M).group(1)
    assert tag.startswith("py3-none-") and "any" not in tag, tag
    shown = run([str(installed / "bin" / "pip"), "show", "punzip"],
                env=clean_environment()).stdout
    fields = dict(line.split(": ", 1) for line in shown.splitlines() if ": " in line)
    assert fields["Name"] == "punzip" and fields["Version"] == punzip.__version__
    assert "ZIP" in fields["Summary"]
    metadata = (info / "METADATA").read_text()
    assert "Requires-Python: >=3.8" in metadata
    entry_points = (info / "entry_points.txt").read_text()
    assert "[fsspec.specs]" in entry_points and "pzip" in entry_points


def readme_examples() -> list[str]:
    """The README's Python examples that run on one machine (an example that needs a running
    Dask scheduler says so in its first line)."""
    text = (PYTHON_DIR / "README.md").read_text()
    blocks = re.findall(r"```python\n(.*?)```", text, re.S)
    return [block for block in blocks if "needs a running scheduler" not in block.split("\n")[0]]


def test_readme_examples_run_against_the_installed_package(installed, tmp_path):
    with zipfile.ZipFile(tmp_path / "archive.zip", "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("docs/readme.txt", "read me\n")
        archive.writestr("data/a.csv", "x,y\n1,2\n3,4\n")
        archive.writestr("data/b.csv", "x,y\n5,6\n")
    examples = readme_examples()
    assert examples
    for example in examples:
        if ("import dask" in example or "pandas" in example) and \
                subprocess.run([str(installed / "bin" / "python"), "-c",
                                "import dask.bag, distributed, pandas"],
                               capture_output=True).returncode != 0:
            continue
        in_venv(installed, example, tmp_path)
