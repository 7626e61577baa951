"""The package's result numbers are pz.h's: every pz_result value of include/pz.h has the same
number under the package's name for it (PZ_OK as OK, PZ_E_NAME as E_NAME), and the package
names no result that pz.h lacks."""

from __future__ import annotations

import re

from conftest import REPOSITORY

from punzip import _native


def results_of_header() -> dict[str, int]:
    """The pz_result enumeration of include/pz.h, read here on its own, by package name."""
    text = (REPOSITORY / "include" / "pz.h").read_text()
    body = re.search(r"typedef enum\s*(?:pz_result)?\s*\{(.*?)\}\s*pz_result\s*;", text, re.S)
    assert body is not None, "pz.h has no pz_result enumeration"
    values = re.sub(r"/\*.*?\*/", "", body.group(1), flags=re.S)
    results = {}
    for value in filter(None, (v.strip() for v in values.split(","))):
        match = re.fullmatch(r"PZ_(OK|E_\w+)\s*=\s*(\d+)", value)
        assert match is not None, f"a pz_result value that is not NAME = number: {value!r}"
        results[match.group(1)] = int(match.group(2))
    return results


def results_of_package() -> dict[str, int]:
    return {name: value for name, value in vars(_native).items()
            if re.fullmatch(r"OK|E_[A-Z0-9_]+", name) and isinstance(value, int)}


def test_every_result_of_pz_h_has_the_same_number_in_the_package():
    header = results_of_header()
    assert header["OK"] == 0 and "E_BAD_DATA" in header, "pz.h read wrongly"
    package = results_of_package()
    differing = {name: (number, package.get(name)) for name, number in header.items()
                 if package.get(name) != number}
    assert differing == {}, "name: (pz.h's number, the package's)"


def test_the_package_names_no_result_that_pz_h_lacks():
    assert sorted(set(results_of_package()) - set(results_of_header())) == []
