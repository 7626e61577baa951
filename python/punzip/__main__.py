"""The command line: `python -m punzip -l|-t|-e`, with the options and output of
`python -m zipfile` for reading (list, test, extract). `-` names standard input, which is read
as a stream when it cannot seek (a pipe): one pass, the listing shown after it. Failures print
one line naming the archive and the reason, and exit with status 1."""

from __future__ import annotations

import argparse
import sys

from . import BadZipFile, ZipFile


def main(args: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python -m punzip",
        description="A simple command-line interface for the punzip module.")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("-l", "--list", metavar="<zipfile>", help="Show listing of a zipfile")
    group.add_argument("-e", "--extract", nargs=2, metavar=("<zipfile>", "<output_dir>"),
                       help="Extract zipfile into target dir")
    group.add_argument("-t", "--test", metavar="<zipfile>", help="Test if a zipfile is valid")
    options = parser.parse_args(args)

    def opened(name: str) -> ZipFile:
        return ZipFile(sys.stdin.buffer if name == "-" else name)

    try:
        if options.test is not None:
            with opened(options.test) as archive:
                bad = archive.testzip()
            if bad:
                print(f"The following enclosed file is corrupted: {bad!r}")
            print("Done testing")
        elif options.list is not None:
            with opened(options.list) as archive:
                if archive.streaming:
                    archive.testzip()  # a stream's members are known once it has been read
                archive.printdir()
        else:
            source, destination = options.extract
            with opened(source) as archive:
                archive.extractall(destination)
    except (BadZipFile, OSError, RuntimeError, NotImplementedError, ValueError, KeyError,
            MemoryError) as error:
        text = error.args[0] if isinstance(error, KeyError) and error.args else error
        print(f"{parser.prog}: {text}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
