#!/usr/bin/env bash
# Replays every saved corpus input and every kept crasher through the fuzz targets, without
# fuzzing: each input runs once under AddressSanitizer and UndefinedBehaviorSanitizer, and
# any crash, leak, sanitizer report or failed check fails the script.
#   fuzz/replay.sh [BUILD_DIR]
# Installs clang from Debian's packages when it is missing, then configures and builds the
# targets in BUILD_DIR (default build-fuzz beside the sources).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-$HERE/../build-fuzz}
"$HERE/install-clang.sh"
GENERATOR=()
if command -v ninja >/dev/null 2>&1; then GENERATOR=(-G Ninja); fi
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$HERE" -B "$BUILD" "${GENERATOR[@]}" -DCMAKE_C_COMPILER=clang-16 \
    -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
fi
cmake --build "$BUILD" -j"${PUNZIP_FUZZ_JOBS:-2}" >/dev/null || { echo "replay: building the fuzz targets failed"; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
for target in archive modern extract stream recover http parallel_inflate parallel_xz inflate inflate64 explode unshrink unreduce bzip2 lzma xz zstd; do
  # Every input once, as files (-runs=1: no mutation, no corpus of its own), in batches.
  list=$(mktemp) log=$(mktemp)
  for dir in "$HERE/corpus/$target" "$HERE/crashers/$target"; do
    [ -d "$dir" ] && find "$dir" -type f ! -name '*.md' >>"$list"
  done
  count=$(wc -l <"$list")
  if [ "$count" -gt 0 ]; then
    if xargs -d '\n' -n 500 "$BUILD/fuzz_$target" -runs=1 -timeout=60 -rss_limit_mb=4096 \
         <"$list" >"$log" 2>&1; then
      echo "replay: fuzz_$target: $(grep -c '^Executed' "$log") of $count inputs clean"
    else
      echo "replay: fuzz_$target failed:"; grep -v '^Executed\|^Running' "$log" | tail -40
      failed=1
    fi
  fi
  rm -f "$list" "$log"
done
exit $failed
