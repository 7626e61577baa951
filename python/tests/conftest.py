"""Shared pieces of the punzip package tests: where the package, the library and the fixture
archives are, the fixtures' known contents (MANIFEST.tsv), and small archive makers.

The package is imported from the source tree (python/) and the library from PUNZIP_LIBRARY,
which ctest sets to the build's libpunzip.so; run by hand, the tests look for build/ beside
the sources when the variable is not set.
"""

from __future__ import annotations

import csv
import os
import sys
import zipfile
from dataclasses import dataclass
from pathlib import Path

import pytest

PYTHON_DIR = Path(__file__).resolve().parent.parent
REPOSITORY = PYTHON_DIR.parent
FIXTURES = REPOSITORY / "tests" / "data" / "fixtures"

if "PUNZIP_LIBRARY" not in os.environ:
    for candidate in (REPOSITORY / "build" / "libpunzip.so",):
        if candidate.exists():
            os.environ["PUNZIP_LIBRARY"] = str(candidate)
sys.path.insert(0, str(PYTHON_DIR))

# The passwords of the encrypted fixtures (tests/data/fixtures/README.md).
PASSWORDS = {
    "encrypted/CRYPTZ.ZIP": b"open sesame",
    "encrypted/CRYPTZ0.ZIP": b"open sesame",
    "encrypted/CRYPT7.ZIP": b"Tr1cky!Pass",
}


@dataclass(frozen=True)
class KnownMember:
    archive: str
    name: str
    method: int
    flags: int
    size: int
    crc: int


def _manifest() -> dict[str, list[KnownMember]]:
    archives: dict[str, list[KnownMember]] = {}
    with open(FIXTURES / "MANIFEST.tsv", newline="") as table:
        for row in csv.DictReader(table, delimiter="\t"):
            archives.setdefault(row["archive"], []).append(KnownMember(
                row["archive"], row["member"], int(row["method"]), int(row["flags"], 16),
                int(row["size"]), int(row["crc32"], 16)))
    return archives


MANIFEST = _manifest()


def write_zip(path: Path, members, comment: bytes = b"") -> Path:
    """Writes an archive with zipfile: `members` holds (name, data, method) or ZipInfo-based
    (ZipInfo, data) pairs."""
    with zipfile.ZipFile(path, "w") as archive:
        for member in members:
            if isinstance(member[0], zipfile.ZipInfo):
                archive.writestr(member[0], member[1])
            else:
                name, data, method = member
                archive.writestr(name, data, compress_type=method)
        archive.comment = comment
    return path


@pytest.fixture
def sample_data() -> dict[str, bytes]:
    """Contents of several kinds: text, incompressible bytes, runs, empty, one byte."""
    import random
    generator = random.Random(1234)
    text = b"".join(b"line %d: the quick brown fox jumps over the lazy dog\n" % i
                    for i in range(4000))
    return {
        "text.txt": text,
        "random.bin": generator.randbytes(150_000),
        "runs.dat": b"\0" * 70_000 + b"\x90" * 300 + b"ab" * 5000,
        "empty.txt": b"",
        "one.txt": b"x",
    }
