"""Path: zipfile.Path over a punzip archive.

`punzip.Path(archive, at='')` is zipfile.Path with its archive opened by punzip: the same
pathlib-like walk (iterdir, joinpath and '/', exists, is_dir, is_file, name, suffix, stem,
parent, open, read_text, read_bytes) with every member read through punzip. `archive` is a
path, a binary file object or a punzip ZipFile; zipfile.Path(punzip.ZipFile(...)) works as
well and reads through punzip too.
"""

from __future__ import annotations

import zipfile
from typing import IO, Any

from ._zipfile import StrPath, ZipFile


class Path(zipfile.Path):
    """A path within a ZIP archive read by punzip, as zipfile.Path.

    Path(root, at=''): root is a path or a binary file object (opened with punzip.ZipFile),
    or a ZipFile; `at` is the path within the archive ('' for its root, 'docs/' for a
    directory).
    """

    def __init__(self, root: StrPath | IO[bytes] | zipfile.ZipFile, at: str = "") -> None:
        if not isinstance(root, zipfile.ZipFile):
            root = ZipFile(root)
        super().__init__(root, at)

    def __repr__(self) -> str:
        return f"punzip.Path({self.root.filename!r}, {self.at!r})"

    def _next(self, at: str) -> Any:
        return type(self)(self.root, at)


Path.__module__ = "punzip"
