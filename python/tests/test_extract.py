"""Extraction: extractall and extract write what zipfile writes, select exactly the members
asked for (names holding pattern characters, directories with contents of their own, a name
that repeats, a ZipInfo of another archive), keep every output inside the destination, and
never leave a partial file or lose an old one."""

from __future__ import annotations

import os
import warnings
import zipfile
from pathlib import Path

import pytest

import punzip
from conftest import FIXTURES, write_zip

NAMES = {
    "b.txt": b"top-level b\n",
    "a/b.txt": b"nested b\n" * 100,
    "d/": b"",
    "d/in.txt": b"inside d\n",
    "d/sub/": b"",
    "d/sub/deep.txt": b"deep\n" * 3000,
    "star*[x].txt": b"a name with pattern characters\n",
    "starQQ[x].txt": b"what an unescaped pattern would also select\n",
    "back\\slash.txt": b"a backslash in a Unix name\n",
    "empty.txt": b"",
}


@pytest.fixture
def archive_path(tmp_path):
    members = []
    for name, data in NAMES.items():
        info = zipfile.ZipInfo(name, date_time=(2020, 6, 1, 12, 0, 0))
        info.create_system = 3
        info.external_attr = ((0o40755 if name.endswith("/") else 0o100644) << 16) | \
            (0x10 if name.endswith("/") else 0)
        info.compress_type = zipfile.ZIP_DEFLATED
        members.append((info, data))
    return write_zip(tmp_path / "tree.zip", members)


def tree(root: Path) -> dict[str, bytes | None]:
    """Every file (with its bytes) and directory (None) below `root`, by relative name."""
    found: dict[str, bytes | None] = {}
    for directory, folders, files in os.walk(root):
        for folder in folders:
            found[os.path.relpath(os.path.join(directory, folder), root) + "/"] = None
        for file in files:
            path = os.path.join(directory, file)
            found[os.path.relpath(path, root)] = Path(path).read_bytes()
    return found


@pytest.mark.parametrize("threads", [None, 1, 4], ids=lambda n: f"threads{n}")
def test_extractall_writes_what_zipfile_writes(tmp_path, archive_path, threads):
    with punzip.ZipFile(archive_path) as archive:
        archive.extractall(tmp_path / "ours", threads=threads)
    with zipfile.ZipFile(archive_path) as reference:
        reference.extractall(tmp_path / "theirs")
    assert tree(tmp_path / "ours") == tree(tmp_path / "theirs")


def test_extractall_of_fixtures_with_threads_matches_single_thread(tmp_path):
    source = FIXTURES / "legacy" / "PKZ110EX.ZIP"
    with punzip.ZipFile(source) as archive:
        archive.extractall(tmp_path / "one")
        archive.extractall(tmp_path / "many", threads=3)
    with zipfile.ZipFile(source) as reference:
        expected_names = {name for name in reference.namelist()}
    written = tree(tmp_path / "one")
    assert {name for name, data in written.items() if data is not None} == expected_names
    assert tree(tmp_path / "many") == written


def parents(name: str) -> set[str]:
    parts = name.rstrip("/").split("/")[:-1]
    return {"/".join(parts[:i]) + "/" for i in range(1, len(parts) + 1)}


@pytest.mark.parametrize("member", list(NAMES), ids=lambda name: name.replace("/", "|") or "root")
def test_extract_writes_that_member_alone(tmp_path, archive_path, member):
    with punzip.ZipFile(archive_path) as archive:
        written = archive.extract(member, tmp_path / "out")
    with zipfile.ZipFile(archive_path) as reference:
        expected_path = reference.extract(member, tmp_path / "reference")
    assert os.path.relpath(written, tmp_path / "out") == \
        os.path.relpath(expected_path, tmp_path / "reference")
    expected = {name: None for name in parents(member)}
    expected[member] = None if member.endswith("/") else NAMES[member]
    assert tree(tmp_path / "out") == expected


def test_extract_without_a_path_writes_to_the_current_directory(tmp_path, archive_path,
                                                                  monkeypatch):
    monkeypatch.chdir(tmp_path)
    with punzip.ZipFile(archive_path) as archive:
        written = archive.extract(archive.getinfo("a/b.txt"))
    assert written == str(tmp_path / "a" / "b.txt")
    assert Path(written).read_bytes() == NAMES["a/b.txt"]


@pytest.mark.parametrize("members", [
    pytest.param(["d/", "d/sub/deep.txt"], id="directory-and-one-file-below-it"),
    pytest.param(["d/sub/", "b.txt"], id="inner-directory-and-a-file-elsewhere"),
    pytest.param(["star*[x].txt", "a/b.txt"], id="pattern-characters"),
    pytest.param(["d/"], id="directory-alone-without-its-contents"),
    pytest.param(["d/sub/deep.txt"], id="deep-file-without-its-directory-entries"),
    pytest.param(["b.txt", "d/in.txt", "b.txt"], id="a-member-named-twice"),
    pytest.param([], id="none"),
])
def test_extractall_writes_exactly_the_members_given(tmp_path, archive_path, members):
    with punzip.ZipFile(archive_path) as archive:
        archive.extractall(tmp_path / "out", members=members)
    expected: dict[str, bytes | None] = {}
    for member in members:
        expected.update({name: None for name in parents(member)})
        expected[member] = None if member.endswith("/") else NAMES[member]
    assert tree(tmp_path / "out") == expected


DUPLICATES = [("same.txt", b"the first copy\n"), ("other.txt", b"another member\n"),
              ("same.txt", b"the second copy, longer\n")]


@pytest.fixture
def duplicates_path(tmp_path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # zipfile warns of the repeated name
        return write_zip(tmp_path / "twice.zip",
                         [(name, data, zipfile.ZIP_DEFLATED) for name, data in DUPLICATES])


@pytest.mark.parametrize("call", ["extract", "extractall"])
@pytest.mark.parametrize("pick", [
    pytest.param(lambda archive: "same.txt", id="by-name"),
    pytest.param(lambda archive: archive.infolist()[0], id="first-entry-by-its-info"),
    pytest.param(lambda archive: archive.infolist()[2], id="last-entry-by-its-info"),
])
def test_a_repeated_name_writes_the_entry_zipfile_writes(tmp_path, duplicates_path, call, pick):
    def run(module, destination):
        with module.ZipFile(duplicates_path) as archive:
            if call == "extract":
                archive.extract(pick(archive), destination)
            else:
                archive.extractall(destination, members=[pick(archive)])
    run(punzip, tmp_path / "ours")
    run(zipfile, tmp_path / "theirs")
    assert tree(tmp_path / "ours") == tree(tmp_path / "theirs")
    assert len(tree(tmp_path / "ours")) == 1


def test_info_of_another_archive_selects_the_member_of_its_name(tmp_path):
    here = write_zip(tmp_path / "here.zip", [("x.txt", b"x here", zipfile.ZIP_STORED),
                                              ("y.txt", b"y here", zipfile.ZIP_STORED)])
    there = write_zip(tmp_path / "there.zip", [("y.txt", b"y there", zipfile.ZIP_STORED),
                                                ("x.txt", b"x there", zipfile.ZIP_STORED)])
    with punzip.ZipFile(there) as other:
        foreign = other.getinfo("x.txt")  # index 1, which is y.txt here
    with punzip.ZipFile(here) as archive:
        assert archive.read(foreign) == b"x here"
        archive.extractall(tmp_path / "all", members=[foreign])
        written = archive.extract(foreign, tmp_path / "one")
    assert tree(tmp_path / "all") == {"x.txt": b"x here"}
    assert Path(written).read_bytes() == b"x here"


UNSAFE = ["../escape.txt", "/absolute/escape.txt", "a/../../escape2.txt", "./../escape3.txt"]


@pytest.mark.parametrize("name", UNSAFE, ids=["parent", "absolute", "climbing", "dot-parent"])
def test_names_that_leave_the_destination_stay_inside_it(tmp_path, name):
    path = write_zip(tmp_path / "unsafe.zip", [(name, b"should stay inside", zipfile.ZIP_STORED)])
    destination = tmp_path / "jail" / "out"
    destination.mkdir(parents=True)
    with punzip.ZipFile(path) as archive:
        try:
            written = archive.extract(name, destination)
        except punzip.ExtractError as error:
            assert "escape" in str(error)  # the refusal names the member
        else:
            assert Path(written).resolve().is_relative_to(destination.resolve())
    assert set(tree(tmp_path)) - {"unsafe.zip", "jail/"} == \
        {name for name in tree(tmp_path) if name.startswith("jail/out/")}
    assert not Path("/absolute/escape.txt").exists()


def test_link_entries_cannot_carry_files_outside(tmp_path):
    link = zipfile.ZipInfo("ln")
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    outside = tmp_path / "outside"
    outside.mkdir()
    path = write_zip(tmp_path / "links.zip", [
        (link, str(outside).encode()),
        ("ln/planted.txt", b"through the link", zipfile.ZIP_STORED),
    ])
    with punzip.ZipFile(path) as archive:
        try:
            archive.extractall(tmp_path / "out")
        except (punzip.ExtractError, OSError):
            pass
    assert list(outside.iterdir()) == []


def test_existing_links_in_the_destination_are_not_followed(tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    destination = tmp_path / "out"
    destination.mkdir()
    (destination / "sub").symlink_to(outside)
    path = write_zip(tmp_path / "plain.zip", [("sub/file.txt", b"data", zipfile.ZIP_STORED)])
    with punzip.ZipFile(path) as archive:
        try:
            archive.extractall(destination)
        except (punzip.ExtractError, OSError):
            pass
    assert list(outside.iterdir()) == []


def test_failed_member_keeps_the_old_file_and_leaves_nothing_partial(tmp_path):
    data = b"".join(b"%06d\n" % i for i in range(20000))
    path = write_zip(tmp_path / "crc.zip", [("victim.txt", data, zipfile.ZIP_STORED)])
    raw = bytearray(path.read_bytes())
    raw[raw.index(b"000100\n")] ^= 1  # the data changes, the recorded CRC-32 does not
    path.write_bytes(raw)
    destination = tmp_path / "out"
    destination.mkdir()
    (destination / "victim.txt").write_bytes(b"the old copy")
    with punzip.ZipFile(path) as archive:
        with pytest.raises(punzip.BadZipFile, match="victim.txt"):
            archive.extract("victim.txt", destination)
    assert tree(destination) == {"victim.txt": b"the old copy"}


def test_existing_file_is_replaced(tmp_path, archive_path):
    destination = tmp_path / "out"
    (destination / "a").mkdir(parents=True)
    (destination / "a" / "b.txt").write_bytes(b"older and longer content than the member has")
    with punzip.ZipFile(archive_path) as archive:
        archive.extract("a/b.txt", destination)
    assert (destination / "a" / "b.txt").read_bytes() == NAMES["a/b.txt"]


def test_encrypted_members_extract_with_the_password(tmp_path):
    source = FIXTURES / "encrypted" / "CRYPTZ.ZIP"
    with punzip.ZipFile(source) as archive:
        with pytest.raises(RuntimeError, match="password required"):
            archive.extractall(tmp_path / "none")
        archive.extractall(tmp_path / "ours", pwd=b"open sesame")
    with zipfile.ZipFile(source) as reference:
        reference.extractall(tmp_path / "theirs", pwd=b"open sesame")
    assert tree(tmp_path / "ours") == tree(tmp_path / "theirs")


def test_extractall_writes_the_safe_members_and_then_reports_the_refused_one(tmp_path):
    path = write_zip(tmp_path / "mixed.zip", [
        ("../escape.txt", b"refused", zipfile.ZIP_STORED),
        ("fine.txt", b"written", zipfile.ZIP_DEFLATED),
    ])
    with punzip.ZipFile(path) as archive:
        with pytest.raises(punzip.ExtractError, match=r"\.\./escape\.txt"):
            archive.extractall(tmp_path / "out")
    assert tree(tmp_path / "out") == {"fine.txt": b"written"}
    assert not (tmp_path / "escape.txt").exists()
