#!/usr/bin/env python3
"""Times punzip builds against other ZIP tools: testing and extracting the archives of
make_archives.py, in one run.

Each punzip build named with --punzip runs as `punzip -t A` and `punzip -o -q -d DIR A`, and
once more with `-T 1` (one thread) when its --help mentions -T. The peers: bsdtar (`bsdtar
-xOf A` to /dev/null for the test, as it has no test mode of its own; `bsdtar -xf A -C DIR`),
7-Zip at its best thread setting (its default, every core) and on one thread (`7zz t A`,
`7zz x -y -oDIR A`, and the same with -mmt1), and Python's zipfile (testzip(), extractall()).
Extraction goes to a fresh directory on a tmpfs (/dev/shm, operation "extract") and on a real
disk (--disk, operation "extract-disk"), emptied between runs and outside the timing; each
file extracted is checked against the archive's own record of its name, size and CRC-32.
Operation "replace-disk" extracts over the tree a first, untimed extraction by the same tool
left on the disk, so that every file is replaced (punzip with -o; bsdtar, 7-Zip -y and zipfile
replace by default); with --sync the tree is written out first, as files extracted some time
ago would be (on a disk mounted with discard, freeing their blocks then waits for the device).

For each archive and operation every tool runs once unmeasured (it warms the page cache and
checks that the tool can do it at all), then the tools take turns, repetition after
repetition, the order rotated each time, so that a change in the machine's load falls on all
of them alike. A tool that fails (exit status other than 0, or an extraction whose files or
bytes differ from the archive's) is reported as failing, with its reason, and left out of
the figures for that archive.

Reported, as markdown tables: the median wall time, CPU time (user + system), throughput of
the output and peak memory (max RSS of the process, from GNU time) of each tool; the ratio
punzip / peer for each peer and against the fastest peer, each the median of the ratios of
the paired repetitions (below 1: punzip is faster); and, with several builds, each build
against the first.

  bench/peers.py --punzip before=/tmp/before/build/punzip --punzip after=/tmp/build/punzip
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_archives  # noqa: E402

DEFAULT_ARCHIVES = ["large", "libraries", "small", "empty", "shrunk", "imploded", "reduced"]
OPERATIONS = ["test", "extract", "extract-disk", "replace-disk"]

# The zipfile peer: a test that reads every member and checks its CRC, or an extraction.
ZIPFILE_PEER = """
import sys, zipfile
operation, archive = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(archive) as z:
    if operation == "test":
        bad = z.testzip()
        if bad is not None:
            sys.exit("zipfile: %s: bad CRC in %s" % (archive, bad))
    else:
        z.extractall(sys.argv[3])
"""


class Tool:
    def __init__(self, name, test, extract, peer):
        self.name = name
        self.test = test          # archive -> argument list
        self.extract = extract    # (archive, directory) -> argument list
        self.peer = peer          # False for a punzip build

    def command(self, operation, archive, directory):
        if operation == "test":
            return self.test(archive)
        return self.extract(archive, directory)


def supports_threads_option(binary):
    try:
        result = subprocess.run([binary, "--help"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return False
    text = result.stdout.decode(errors="replace")
    return any(line.lstrip().startswith("-T") for line in text.splitlines())


def punzip_tools(specs):
    tools = []
    names = set()
    for spec in specs:
        name, _, path = spec.rpartition("=")
        if not name:
            name = "punzip" if len(specs) == 1 else "punzip:" + os.path.basename(
                os.path.dirname(os.path.abspath(path)))
        if name in names:
            sys.exit("peers: two punzip builds named %s: name them with NAME=PATH" % name)
        names.add(name)
        binary = os.path.abspath(path)
        if not os.access(binary, os.X_OK):
            sys.exit("peers: %s: not an executable punzip" % path)
        tools.append(Tool(name, lambda a, b=binary: [b, "-t", a],
                          lambda a, d, b=binary: [b, "-o", "-q", "-d", d, a], False))
        if supports_threads_option(binary):
            tools.append(Tool(name + " -T 1", lambda a, b=binary: [b, "-T", "1", "-t", a],
                              lambda a, d, b=binary: [b, "-T", "1", "-o", "-q", "-d", d, a],
                              False))
    return tools


def peer_tools(wanted):
    tools = []
    if "bsdtar" in wanted and shutil.which("bsdtar"):
        tools.append(Tool("bsdtar", lambda a: ["bsdtar", "-xOf", a],
                          lambda a, d: ["bsdtar", "-xf", a, "-C", d], True))
    if "7zz" in wanted and shutil.which("7zz"):
        tools.append(Tool("7zz", lambda a: ["7zz", "t", a],
                          lambda a, d: ["7zz", "x", "-y", "-o" + d, a], True))
        tools.append(Tool("7zz -mmt1", lambda a: ["7zz", "t", "-mmt1", a],
                          lambda a, d: ["7zz", "x", "-mmt1", "-y", "-o" + d, a], True))
    if "zipfile" in wanted:
        tools.append(Tool("zipfile", lambda a: [sys.executable, "-c", ZIPFILE_PEER, "test", a],
                          lambda a, d: [sys.executable, "-c", ZIPFILE_PEER, "extract", a, d],
                          True))
    missing = [w for w in wanted if w in ("bsdtar", "7zz") and not shutil.which(w)]
    for name in missing:
        print("peers: %s not found: left out (bench/setup.sh installs it)" % name,
              file=sys.stderr)
    return tools


GNU_TIME = "/usr/bin/time"


def run_once(command, log_path):
    """Runs command with its output to /dev/null and its errors to log_path; returns the
    exit code, the wall time, the CPU time and the peak resident memory in KB.

    The peak memory comes from GNU time where it is installed: a child forked from this
    interpreter would count the interpreter's own pages, already 15 to 20 MB, as its peak
    before its exec. Without GNU time that is what wait4 gives, and the figure has that
    floor."""
    rss_path = log_path + ".rss"
    wrapped = command
    if os.access(GNU_TIME, os.X_OK):
        wrapped = [GNU_TIME, "-f", "%M", "-o", rss_path] + command
    with open(log_path, "wb") as log:
        start = time.perf_counter()
        process = subprocess.Popen(wrapped, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=log)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    rss = usage.ru_maxrss
    if wrapped is not command:
        try:
            with open(rss_path) as f:
                rss = int(f.read().split()[-1])
        except (OSError, ValueError, IndexError):
            pass
    return process.returncode, wall, usage.ru_utime + usage.ru_stime, rss


def tree_files(directory):
    files = 0
    for _, _, names in os.walk(directory):
        files += len(names)
    return files


def file_crc(path):
    crc = 0
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                return crc
            crc = zlib.crc32(block, crc)


def contents_differ(directory, contents):
    """Why the extracted tree is not the archive's files (None when every file is there with
    its size and CRC-32, and nothing else is)."""
    for name, size, crc in contents:
        path = os.path.join(directory, name)
        if not os.path.isfile(path):
            return "%s is missing" % name
        if os.path.getsize(path) != size:
            return "%s has %d bytes, the archive says %d" % (name, os.path.getsize(path), size)
        if file_crc(path) != crc:
            return "%s differs from the archive's (CRC-32)" % name
    extra = tree_files(directory) - len(contents)
    if extra > 0:
        return "%d files more than the archive holds" % extra
    return None


def error_text(log_path):
    with open(log_path, "rb") as f:
        text = f.read().decode(errors="replace").strip().splitlines()
    return text[-1][:160] if text else ""


def measure(tool, operation, archive, facts, scratches, sync=False):
    """One run; (figures, None) or (None, why it failed)."""
    out = os.path.join(scratches[operation], "out")
    log = os.path.join(scratches["test"], "log")
    if os.path.exists(out):
        shutil.rmtree(out)
    os.mkdir(out)
    if operation == "replace-disk":
        # The tree to replace, by the tool itself, outside the timing.
        try:
            code, _, _, _ = run_once(tool.command(operation, archive, out), log)
        except OSError as error:
            return None, "cannot run: %s" % error
        if code != 0:
            shutil.rmtree(out)
            return None, "exit status %d making the tree to replace: %s" % (code, error_text(log))
        if sync:
            os.sync()
    try:
        code, wall, cpu, rss = run_once(tool.command(operation, archive, out), log)
    except OSError as error:
        return None, "cannot run: %s" % error
    why = None
    if code != 0:
        why = "exit status %d: %s" % (code, error_text(log))
    elif operation != "test":
        why = contents_differ(out, facts["contents"])
    shutil.rmtree(out)
    if why:
        return None, why
    return {"wall": wall, "cpu": cpu, "rss": rss}, None


def paired_ratio(runs_a, runs_b):
    ratios = [a["wall"] / b["wall"] for a, b in zip(runs_a, runs_b) if b["wall"] > 0]
    return statistics.median(ratios) if ratios else None


def bench_case(tools, operation, name, archive, facts, scratches, repeat, sync=False):
    failures = {}
    for tool in tools:  # the unmeasured run
        _, why = measure(tool, operation, archive, facts, scratches, sync)
        if why:
            failures[tool.name] = why
    working = [t for t in tools if t.name not in failures]
    runs = {t.name: [] for t in working}
    for rep in range(repeat):
        shift = rep % len(working) if working else 0
        for tool in working[shift:] + working[:shift]:
            if tool.name in failures:
                continue
            figures, why = measure(tool, operation, archive, facts, scratches, sync)
            if why:
                failures[tool.name] = why
            else:
                runs[tool.name].append(figures)
        print("  %s %s: repetition %d of %d" % (name, operation, rep + 1, repeat),
              file=sys.stderr, flush=True)
    # Only full sets of repetitions are paired.
    runs = {k: v for k, v in runs.items() if k not in failures}
    return runs, failures


def summarize(case, tools):
    runs = case["runs"]
    rows = []
    for tool in tools:
        if tool.name in case["failures"]:
            rows.append({"tool": tool.name, "failed": case["failures"][tool.name]})
            continue
        r = runs[tool.name]
        wall = statistics.median(x["wall"] for x in r)
        rows.append({
            "tool": tool.name,
            "wall": wall,
            "cpu": statistics.median(x["cpu"] for x in r),
            "rss_mb": max(x["rss"] for x in r) / 1024.0,
            "mb_per_s": case["output"] / wall / 1e6 if wall > 0 and case["output"] else None,
        })
    return rows


def ratios(case, tools):
    """For each punzip variant: punzip / each peer, punzip / fastest peer and, from the
    second build on, this build / the first one with the same thread option."""
    runs = case["runs"]
    peers = [t for t in tools if t.peer and t.name in runs]
    fastest = min(peers, key=lambda t: statistics.median(x["wall"] for x in runs[t.name]),
                  default=None)
    ours = [t for t in tools if not t.peer]
    first = {}
    result = []
    for tool in ours:
        variant = tool.name.endswith(" -T 1")
        if tool.name not in runs:
            result.append({"tool": tool.name, "failed": True})
            continue
        row = {"tool": tool.name, "peers": {}}
        for peer in peers:
            row["peers"][peer.name] = paired_ratio(runs[tool.name], runs[peer.name])
        if fastest:
            row["fastest"] = (fastest.name, row["peers"][fastest.name])
        if variant in first:
            row["against_first"] = (first[variant],
                                    paired_ratio(runs[tool.name], runs[first[variant]]))
        else:
            first[variant] = tool.name
        result.append(row)
    return result


def fmt(value, digits=2):
    return "—" if value is None else "%.*f" % (digits, value)


def report(cases, tools, header):
    lines = [header, ""]
    lines.append("### Times (median of the paired repetitions)")
    lines.append("")
    lines.append("| archive | operation | tool | wall s | CPU s | MB/s out | max RSS MB |")
    lines.append("| --- | --- | --- | ---: | ---: | ---: | ---: |")
    for case in cases:
        for row in summarize(case, tools):
            if "failed" in row:
                lines.append("| %s | %s | %s | fails: %s | | | |" % (
                    case["archive"], case["operation"], row["tool"],
                    row["failed"].replace("|", "/")))
            else:
                lines.append("| %s | %s | %s | %.3f | %.3f | %s | %.1f |" % (
                    case["archive"], case["operation"], row["tool"], row["wall"], row["cpu"],
                    fmt(row["mb_per_s"], 0), row["rss_mb"]))
    peer_names = [t.name for t in tools if t.peer]
    several = len({t.name.replace(" -T 1", "") for t in tools if not t.peer}) > 1
    if not peer_names and not several:
        return "\n".join(lines) + "\n"
    columns = ["/ " + p for p in peer_names] + (["/ fastest peer"] if peer_names else [])
    columns += ["/ first build"] if several else []
    lines.append("")
    lines.append("### Wall-time ratios punzip / peer (median of paired ratios; below 1: "
                 "punzip is faster)")
    lines.append("")
    lines.append("| archive | operation | punzip | " + " | ".join(columns) + " |")
    lines.append("| --- | --- | --- |" + " ---: |" * len(columns))
    for case in cases:
        for row in ratios(case, tools):
            if row.get("failed"):
                cells = ["fails"] * len(columns)
            else:
                cells = [fmt(row["peers"].get(p)) for p in peer_names]
                if "fastest" in row:
                    cells.append("%s (%s)" % (fmt(row["fastest"][1]), row["fastest"][0]))
                elif peer_names:
                    cells.append("no peer can")
                if several:
                    cells.append(fmt(row["against_first"][1]) if "against_first" in row else "")
            lines.append("| %s | %s | %s | %s |" % (case["archive"], case["operation"],
                                                    row["tool"], " | ".join(cells)))
    return "\n".join(lines) + "\n"


def tool_versions(tools):
    used = {t.name.split()[0] for t in tools if t.peer}
    versions = []
    if "7zz" in used:
        out = subprocess.run(["7zz"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        for line in out.stdout.decode(errors="replace").splitlines():
            if line.startswith("7-Zip"):
                versions.append(line.split(":")[0].strip())
                break
    if "bsdtar" in used:
        out = subprocess.run(["bsdtar", "--version"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        versions.append(" ".join(out.stdout.decode(errors="replace").split()[:4]))
    if "zipfile" in used:
        versions.append("Python %s zipfile" % platform.python_version())
    return versions or ["none"]


def main():
    parser = argparse.ArgumentParser(
        description="Times punzip builds against bsdtar, 7-Zip and Python's zipfile.",
        epilog="Example: bench/peers.py --punzip before=/tmp/old/punzip --punzip build/punzip")
    parser.add_argument("--punzip", action="append", required=True, metavar="[NAME=]PATH",
                        help="a punzip command to time (repeat to compare builds)")
    parser.add_argument("--archives", default="/tmp/punzip-bench-archives",
                        help="where make_archives.py puts the archives (made when missing; "
                             "default %(default)s)")
    parser.add_argument("--archive", action="append", choices=DEFAULT_ARCHIVES,
                        help="time only this archive (repeatable; default: all)")
    parser.add_argument("--operation", action="append", choices=OPERATIONS,
                        help="time only this operation (repeatable; default: all four)")
    parser.add_argument("--peer", action="append", choices=["bsdtar", "7zz", "zipfile"],
                        help="compare with this peer only (repeatable; default: all three)")
    parser.add_argument("--no-peers", action="store_true", help="time the punzip builds only")
    parser.add_argument("--repeat", type=int, default=5,
                        help="measured repetitions of each tool (default %(default)s)")
    parser.add_argument("--scratch", default="/dev/shm",
                        help="a tmpfs to extract into (default %(default)s)")
    parser.add_argument("--disk", default="/var/tmp",
                        help="a directory on a real disk to extract into for extract-disk "
                             "(default %(default)s)")
    parser.add_argument("--sync", action="store_true",
                        help="for replace-disk, write the tree to replace out to the disk first")
    parser.add_argument("--output", help="also write the markdown report to this file")
    parser.add_argument("--json", help="also write every measured run to this file")
    args = parser.parse_args()
    if args.repeat < 1:
        parser.error("--repeat needs at least 1")

    tools = punzip_tools(args.punzip)
    if not args.no_peers:
        tools += peer_tools(args.peer or ["bsdtar", "7zz", "zipfile"])
    names = args.archive or DEFAULT_ARCHIVES
    operations = args.operation or OPERATIONS
    manifest = make_archives.make(args.archives, names)

    for where in (args.scratch, args.disk):
        if not os.path.isdir(where):
            sys.exit("peers: %s: no such directory to extract into" % where)
    scratches = {"test": tempfile.mkdtemp(prefix="punzip-peers-", dir=args.scratch)}
    scratches["extract"] = scratches["test"]
    scratches["extract-disk"] = tempfile.mkdtemp(prefix="punzip-peers-", dir=args.disk)
    scratches["replace-disk"] = scratches["extract-disk"]
    started = time.time()
    load = os.getloadavg()
    cases = []
    try:
        for name in names:
            archive = os.path.join(args.archives, name + ".zip")
            facts = manifest[name]
            for operation in operations:
                runs, failures = bench_case(tools, operation, name, archive, facts, scratches,
                                            args.repeat, args.sync)
                cases.append({"archive": name, "operation": operation, "runs": runs,
                              "failures": failures, "output": facts["output"]})
    finally:
        for where in set(scratches.values()):
            shutil.rmtree(where, ignore_errors=True)

    header = ["## punzip against its peers, %s" % datetime.date.today().isoformat(), ""]
    header.append("%d measured repetitions per tool, alternating; %d cores, load average %.1f "
                  "at the start and %.1f at the end; %.0f s in all." % (
                      args.repeat, os.cpu_count() or 0, load[0], os.getloadavg()[0],
                      time.time() - started))
    header.append("Peers: %s." % "; ".join(tool_versions(tools)))
    header.append("")
    header.append("| archive | members | output MB | archive MB | methods |")
    header.append("| --- | ---: | ---: | ---: | --- |")
    for name in names:
        f = manifest[name]
        header.append("| %s | %d | %.1f | %.1f | %s |" % (
            name, f["members"], f["output"] / 1e6, f["archive_bytes"] / 1e6,
            ", ".join(str(m) for m in f["methods"])))
    text = report(cases, tools, "\n".join(header))
    sys.stdout.write(text)
    if args.output:
        with open(args.output, "w") as f:
            f.write(text)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"tools": [t.name for t in tools], "cases": cases}, f, indent=1)


if __name__ == "__main__":
    main()
