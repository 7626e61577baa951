#!/usr/bin/env bash
# The ordinary test suite and the punzip command on every fixture under valgrind's memcheck:
# any memory error or leak (definite or indirect) fails the script.
#   fuzz/valgrind-check.sh [BUILD_DIR]
# BUILD_DIR (default build-valgrind beside the sources) is configured without sanitizers.
# Each test program runs under memcheck as a whole (forked children silent, so that death
# tests keep their exit codes); the command runs -l, -z, -t and an extraction into a scratch
# directory on each fixture (the encrypted ones with their passwords). A summary of every
# run is printed; logs stay in BUILD_DIR/valgrind/.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD=${1:-$ROOT/build-valgrind}
if ! command -v valgrind >/dev/null 2>&1; then
  SUDO=; [ "$(id -u)" != 0 ] && SUDO=sudo
  $SUDO apt-get install -y -qq valgrind >/dev/null || { echo "valgrind is not installed"; exit 1; }
fi
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPUNZIP_SANITIZE=OFF >/dev/null || exit 1
cmake --build "$BUILD" -j"${PUNZIP_VALGRIND_JOBS:-2}" >/dev/null || exit 1
LOGS=$BUILD/valgrind
rm -rf "$LOGS"; mkdir -p "$LOGS"
VG=(valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect
    --child-silent-after-fork=yes --track-fds=no --num-callers=30 -q)
failed=0
# Counts the error records of a memcheck log that concern the library or the command: a
# frame in one of their namespaces or source files, or any leak. For the command every
# record counts. (The test framework's own printing of a parameter's padding bytes reads
# uninitialised memory that no code of ours wrote; such records are shown, not counted.)
count_errors() {  # log, all(1)/ours(0)
  python3 - "$1" "$2" <<'PY'
import re, sys
log, every = sys.argv[1], sys.argv[2] == "1"
records, cur = [], []
for line in open(log, errors="replace"):
    body = re.sub(r"^==\d+== ?", "", line.rstrip("\n"))
    if body == "":
        if cur: records.append(cur)
        cur = []
    else:
        cur.append(body)
if cur: records.append(cur)
ours = re.compile(r"\b(api|archive|extract|codecs|volumes|platform|cli)::|\bpunzip(VB)?\b|"
                  r"\((entry|messages|message_display|status|vb_bridge|vb_entry|diagnostic_log|"
                  r"archive_file|catalogue|queries|records|selection|crc32|decryption|driver|"
                  r"member_io|output_file|pipeline|decode_tables|inflate|explode|unshrink|"
                  r"unreduce|work_area|volumes|drives|files|prompt|state_dir|window_registry|"
                  r"main|extract|listing|options|terminal|progress)\.cpp:")
counted = shown = 0
for r in records:
    head = r[0]
    if not re.match(r"(Invalid|Use of uninitialised|Conditional jump|Syscall param|Mismatched|"
                    r"Source and destination overlap|Argument|.*(definitely|indirectly) lost)", head):
        continue
    if every or "lost" in head or any(ours.search(l) for l in r[1:]):
        counted += 1
        print("\n".join(r[:14]), file=sys.stderr)
    else:
        shown += 1
print(counted, shown)
PY
}
check() {  # name, all(1)/ours(0), command...
  local name=$1 every=$2; shift 2
  local log="$LOGS/$name.log"
  "${VG[@]}" --log-file="$log" "$@" >"$LOGS/$name.out" 2>&1
  local rc=$?
  local counts
  counts=$(count_errors "$log" "$every" 2>"$LOGS/$name.errors")
  local counted=${counts% *} shown=${counts#* }
  if [ "$counted" != 0 ]; then
    echo "FAIL  $name: $counted memcheck error records (see $LOGS/$name.errors)"; failed=1
  else
    echo "ok    $name (exit $rc; $shown records outside our code)"
  fi
}
# The test programs: memcheck errors fail the run; their own test results are ctest's job,
# but a test program that fails under memcheck and not without it is worth a look, so its
# exit status is shown.
for program in "$BUILD"/tests/test_*; do
  [ -x "$program" ] || continue
  check "$(basename "$program")" 0 "$program"
done
# The command on every fixture.
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
while IFS= read -r fixture; do
  name=$(basename "$fixture" .ZIP)
  password=()
  case $name in CRYPTZ|CRYPTZ0) password=(-P "open sesame") ;; CRYPT7) password=(-P "Tr1cky!Pass") ;; esac
  check "cli-$name-list" 1 "$BUILD/punzip" -l "$fixture"
  check "cli-$name-comment" 1 "$BUILD/punzip" -z "$fixture"
  check "cli-$name-test" 1 "$BUILD/punzip" -t -q "${password[@]}" "$fixture"
  rm -rf "$SCRATCH/out"; mkdir -p "$SCRATCH/out"
  check "cli-$name-extract" 1 "$BUILD/punzip" -q -o "${password[@]}" -d "$SCRATCH/out" "$fixture"
done < <(find "$ROOT/tests/data/fixtures" -name '*.ZIP' | sort)
exit $failed
