"""WinZip AES members that cannot be taken as they stand: a changed byte fails the
authentication code (BadZipFile naming it), and a method-99 member without a usable AES field
is an unsupported encryption (NotImplementedError), with or without a password."""

from __future__ import annotations

import shutil
import struct
import subprocess
import zipfile

import pytest

import punzip


def make_aes_form(path, extra: bytes):
    """A stored member turned into method 99 and flagged encrypted, with `extra` as its field."""
    info = zipfile.ZipInfo("member.bin")
    info.extra = extra
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr(info, b"x" * 300)
    data = bytearray(path.read_bytes())
    for signature, method_at in ((b"PK\x03\x04", 8), (b"PK\x01\x02", 10)):
        at = data.find(signature)
        struct.pack_into("<H", data, at + method_at, 99)
        data[at + method_at - 2] |= 1
    path.write_bytes(bytes(data))
    return path


@pytest.mark.parametrize("extra", [
    b"",
    struct.pack("<HHH2sBH", 0x9901, 7, 3, b"AE", 3, 8),
], ids=["no AES field", "AES field of version 3"])
def test_a_member_without_a_usable_aes_field_is_unsupported(tmp_path, extra):
    path = make_aes_form(tmp_path / "form.zip", extra)
    with punzip.ZipFile(path) as archive:
        for pwd in (None, b"S3cret"):
            with pytest.raises(NotImplementedError):
                archive.read("member.bin", pwd=pwd)
            with pytest.raises(NotImplementedError):
                archive.extractall(tmp_path / "out", pwd=pwd)
    assert not any((tmp_path / "out").glob("*"))


@pytest.mark.skipif(shutil.which("7zz") is None, reason="needs 7zz")
def test_a_changed_aes_member_fails_its_authentication_code(tmp_path):
    if not punzip._native.has_aes():
        pytest.skip("needs libcrypto")
    source = tmp_path / "source.bin"
    source.write_bytes(b"some words to encrypt " * 2000)
    path = tmp_path / "aes.zip"
    subprocess.run(["7zz", "a", "-tzip", "-bd", "-bso0", "-mx0", "-mem=AES256", "-pS3cret",
                    str(path), str(source)], check=True)
    data = bytearray(path.read_bytes())
    name_length, extra_length = struct.unpack_from("<HH", data, 26)
    data[30 + name_length + extra_length + 16 + 2 + 4000] ^= 0x01
    path.write_bytes(bytes(data))
    with punzip.ZipFile(path) as archive:
        with pytest.raises(punzip.BadZipFile, match="Bad authentication code for file 'source.bin'"):
            archive.read("source.bin", pwd=b"S3cret")
        with pytest.raises(punzip.BadZipFile, match="authentication code"):
            archive.extractall(tmp_path / "out", pwd=b"S3cret")
    assert not (tmp_path / "out" / "source.bin").exists()
