#!/usr/bin/env python3
"""Makes the archives that bench/peers.py times, from files every Debian machine has.

  large.zip     the headers under /usr/include, then shared libraries under
                /usr/lib/x86_64-linux-gnu (or /usr/lib), about 160 MB of output in about
                9000 members, deflated by Python's zipfile at level 6
  libraries.zip 9000 headers under /usr/include and the four largest shared libraries (on
                Debian 12 30 to 120 MB each, about 370 MB of output in all: the user's case
                where a few large members decide the run's length), deflated at level 6
  small.zip     20000 members of 100 bytes each, deflated
  empty.zip     65535 empty members, stored (the most a ZIP without ZIP64 records counts)
  shrunk.zip    about 10 MB of output each, in shrunk, imploded and reduced members: Python
  imploded.zip  cannot write these methods, so the members of the repository's fixtures
  reduced.zip   (tests/data/fixtures/generated) are copied many times under new names, their
                local records and central headers taken over byte for byte with the names
                and offsets rewritten

Every archive is deterministic for a given machine: files are taken in sorted order, every
member has the same time stamp and attributes, and the copies are written in a fixed order.
An archive already there is kept unless --force is given; a manifest beside the archives
(archives.json) records each one's member count, output size, the methods it holds, and each
file's name, size and CRC-32 (by which peers.py checks every extraction's contents).
"""

import argparse
import json
import os
import struct
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(os.path.dirname(HERE), "tests", "data", "fixtures", "generated")

STAMP = (2024, 1, 2, 3, 4, 6)
LARGE_OUTPUT = 160 * 1000 * 1000
LARGE_MEMBERS = 9000
HEADER_SHARE = 0.75  # the share of the large archive's output that headers may take
LIBRARY_CAP = 4 * 1000 * 1000  # larger libraries are left out, so that no member dominates
LIBRARIES_LARGEST = 4  # the libraries archive takes the largest libraries, this many
OLD_OUTPUT = 10 * 1000 * 1000


def member_info(name, method):
    info = zipfile.ZipInfo(name, STAMP)
    info.compress_type = method
    info.create_system = 3
    info.external_attr = 0o100644 << 16
    return info


def regular_files(root):
    """The regular files below root (no symbolic links), in sorted order."""
    for directory, subdirectories, files in os.walk(root):
        subdirectories.sort()
        for name in sorted(files):
            path = os.path.join(directory, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            yield path


def library_root():
    for candidate in ("/usr/lib/x86_64-linux-gnu", "/usr/lib"):
        if os.path.isdir(candidate):
            return candidate
    return "/usr/lib"


def is_shared_library(name):
    return name.endswith(".so") or ".so." in name


def write_members(path, chosen):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for source, name in chosen:
            try:
                with open(source, "rb") as f:
                    data = f.read()
            except OSError as error:
                sys.exit("make_archives: cannot read %s: %s" % (source, error))
            z.writestr(member_info(name, zipfile.ZIP_DEFLATED), data, compresslevel=6)


def write_large(path):
    chosen = []
    total = 0
    header_budget = int(LARGE_OUTPUT * HEADER_SHARE)
    for source in regular_files("/usr/include"):
        size = os.path.getsize(source)
        if total + size > header_budget or len(chosen) >= LARGE_MEMBERS - 200:
            break
        chosen.append((source, "include/" + os.path.relpath(source, "/usr/include")))
        total += size
    root = library_root()
    for source in regular_files(root):
        if not is_shared_library(os.path.basename(source)):
            continue
        size = os.path.getsize(source)
        if size > LIBRARY_CAP or total + size > LARGE_OUTPUT:
            continue
        if len(chosen) >= LARGE_MEMBERS:
            break
        chosen.append((source, "lib/" + os.path.relpath(source, root)))
        total += size
    write_members(path, chosen)


def write_libraries(path):
    """Headers and libraries with the largest libraries in: they sit among the small
    members (a third and two thirds of the way through), as they would in a real tree."""
    root = library_root()
    libraries = [(os.path.getsize(p), p) for p in regular_files(root)
                 if is_shared_library(os.path.basename(p))]
    largest = [p for _, p in sorted(libraries, reverse=True)[:LIBRARIES_LARGEST]]
    small = []
    for source in regular_files("/usr/include"):
        if len(small) >= LARGE_MEMBERS:
            break
        small.append((source, "include/" + os.path.relpath(source, "/usr/include")))
    big = [(p, "lib/" + os.path.relpath(p, root)) for p in largest]
    third = len(small) // 3
    chosen = small[:third] + big[:len(big) // 2] + small[third:2 * third] + \
        big[len(big) // 2:] + small[2 * third:]
    write_members(path, chosen)


def write_small(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for i in range(20000):
            line = ("member %05d of the small-members archive; " % i).encode()
            data = (line * 3)[:100]
            z.writestr(member_info("d%03d/f%05d.txt" % (i // 200, i), zipfile.ZIP_DEFLATED), data)


def write_empty(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(65535):
            z.writestr(member_info("e%03d/%05d" % (i // 1000, i), zipfile.ZIP_STORED), b"")


# The ZIP structures the copier reads and writes (PKWARE's application note, 4.3.7, 4.3.12
# and 4.3.16).
LOCAL = struct.Struct("<IHHHHHIIIHH")
CENTRAL = struct.Struct("<IHHHHHHIIIHHHHHII")
END = struct.Struct("<IHHHHIIH")


def parse_members(data, source):
    """(local record, central header fields, name, extra, comment) for each member of data."""
    at = data.rfind(b"PK\x05\x06")
    if at < 0:
        sys.exit("make_archives: %s: no end of central directory record" % source)
    fields = END.unpack_from(data, at)
    count, offset = fields[4], fields[6]
    members = []
    for _ in range(count):
        header = CENTRAL.unpack_from(data, offset)
        if header[0] != 0x02014B50:
            sys.exit("make_archives: %s: a central header is not where the directory says" % source)
        name_length, extra_length, comment_length = header[10], header[11], header[12]
        start = offset + CENTRAL.size
        name = data[start:start + name_length]
        extra = data[start + name_length:start + name_length + extra_length]
        comment = data[start + name_length + extra_length:
                       start + name_length + extra_length + comment_length]
        offset = start + name_length + extra_length + comment_length

        local_offset = header[16]
        local = LOCAL.unpack_from(data, local_offset)
        if local[0] != 0x04034B50:
            sys.exit("make_archives: %s: no local record at offset %d" % (source, local_offset))
        data_start = local_offset + LOCAL.size + local[9] + local[10]
        data_end = data_start + header[8]
        if header[3] & 8:  # a data descriptor follows the data, with or without its signature
            data_end += 16 if data[data_end:data_end + 4] == b"PK\x07\x08" else 12
        local_extra = data[local_offset + LOCAL.size + local[9]:data_start]
        members.append({"central": header, "local": local, "name": name, "extra": extra,
                        "comment": comment, "local_extra": local_extra,
                        "body": data[data_start:data_end]})
    return members


def write_copies(path, fixtures, methods, output):
    """Copies the members of the fixtures whose method is in methods, round after round under
    new names, until their output reaches `output` bytes."""
    pool = []
    for fixture in fixtures:
        with open(os.path.join(FIXTURES, fixture), "rb") as f:
            data = f.read()
        for member in parse_members(data, fixture):
            if member["central"][4] in methods:
                pool.append((os.path.splitext(fixture)[0], member))
    if not pool:
        sys.exit("make_archives: no member of the methods %s in %s" % (methods, fixtures))
    out = bytearray()
    central = bytearray()
    count = 0
    total = 0
    copy = 0
    while total < output:
        for fixture, member in pool:
            name = b"copy%03d/%s/%s" % (copy, fixture.encode(), member["name"])
            local = list(member["local"])
            local[9], local[10] = len(name), len(member["local_extra"])
            header = list(member["central"])
            header[10] = len(name)
            header[16] = len(out)
            out += LOCAL.pack(*local) + name + member["local_extra"] + member["body"]
            central += CENTRAL.pack(*header) + name + member["extra"] + member["comment"]
            count += 1
            total += member["central"][9]
        copy += 1
    if count > 0xFFFF:
        sys.exit("make_archives: %s would need ZIP64 records (%d members)" % (path, count))
    end = END.pack(0x06054B50, 0, 0, count, count, len(central), len(out), 0)
    with open(path, "wb") as f:
        f.write(out + central + end)


ARCHIVES = {
    "large": write_large,
    "libraries": write_libraries,
    "small": write_small,
    "empty": write_empty,
    "shrunk": lambda path: write_copies(path, ["SHRINK.ZIP"], {1}, OLD_OUTPUT),
    "imploded": lambda path: write_copies(
        path, ["IMPLODE0.ZIP", "IMPLODE2.ZIP", "IMPLODE4.ZIP", "IMPLODE6.ZIP"], {6}, OLD_OUTPUT),
    "reduced": lambda path: write_copies(
        path, ["REDUCE1.ZIP", "REDUCE2.ZIP", "REDUCE3.ZIP", "REDUCE4.ZIP"], {2, 3, 4, 5},
        OLD_OUTPUT),
}


def describe(path):
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
    return {
        # Every file's stored name, size and CRC-32, by which an extraction is checked.
        "contents": [[i.filename, i.file_size, i.CRC] for i in infos if not i.is_dir()],
        "members": len(infos),
        "output": sum(i.file_size for i in infos),
        "files": sum(1 for i in infos if not i.is_dir()),
        "archive_bytes": os.path.getsize(path),
        "methods": sorted({i.compress_type for i in infos}),
    }


def make(directory, names, force=False, quiet=False):
    """Makes the named archives in directory (those missing, or all with force) and returns
    the manifest of every archive there."""
    os.makedirs(directory, exist_ok=True)
    manifest_path = os.path.join(directory, "archives.json")
    manifest = {}
    if os.path.exists(manifest_path):
        with open(manifest_path) as f:
            manifest = json.load(f)
    for name in names:
        path = os.path.join(directory, name + ".zip")
        if os.path.exists(path) and "contents" in manifest.get(name, {}) and not force:
            continue
        if not quiet:
            print("making %s" % path, file=sys.stderr, flush=True)
        partial = path + ".part"
        ARCHIVES[name](partial)
        os.replace(partial, path)
        manifest[name] = describe(path)
        with open(manifest_path, "w") as f:
            json.dump(manifest, f, indent=1, sort_keys=True)
    return {name: manifest[name] for name in names}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--dir", default="/tmp/punzip-bench-archives",
                        help="where the archives go (default %(default)s)")
    parser.add_argument("--force", action="store_true", help="make them again even if there")
    parser.add_argument("names", nargs="*", help="which archives: %s (default: all)" %
                        ", ".join(ARCHIVES))
    args = parser.parse_args()
    unknown = [name for name in args.names if name not in ARCHIVES]
    if unknown:
        parser.error("no such archive: %s" % ", ".join(unknown))
    manifest = make(args.dir, args.names or list(ARCHIVES), args.force)
    for name, facts in manifest.items():
        facts = dict(facts)
        print("%-9s %6d members %8.1f MB out %8.1f MB archive  methods %s" % (
            name, facts["members"], facts["output"] / 1e6, facts["archive_bytes"] / 1e6,
            ",".join(str(m) for m in facts["methods"])))


if __name__ == "__main__":
    main()
