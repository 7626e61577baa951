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
cmake --build "$BUILD" -j"${PUNZIP_FUZZ_JOBS:-2}" >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
for target in archive inflate explode unshrink unreduce; do
  inputs=()
  [ -d "$HERE/corpus/$target" ] && inputs+=("$HERE/corpus/$target")
  for crasher in "$HERE/crashers/$target"/*; do
    [ -f "$crasher" ] && inputs+=("$crasher")
  done
  [ ${#inputs[@]} -eq 0 ] && continue
  # -runs=0: the inputs once each, no mutation. Crashers are files, the corpus a directory;
  # libFuzzer takes one kind per call, so they run in two calls.
  dirs=() files=()
  for i in "${inputs[@]}"; do if [ -d "$i" ]; then dirs+=("$i"); else files+=("$i"); fi; done
  log=$(mktemp)
  if [ ${#dirs[@]} -gt 0 ]; then
    if ! "$BUILD/fuzz_$target" -runs=0 -timeout=60 -rss_limit_mb=4096 "${dirs[@]}" >"$log" 2>&1; then
      echo "replay: fuzz_$target failed on its corpus:"; tail -40 "$log"; failed=1
    else
      echo "replay: fuzz_$target: $(grep -c . <(ls "${dirs[@]}")) corpus inputs clean"
    fi
  fi
  if [ ${#files[@]} -gt 0 ]; then
    if ! "$BUILD/fuzz_$target" -runs=1 -timeout=60 -rss_limit_mb=4096 "${files[@]}" >"$log" 2>&1; then
      echo "replay: fuzz_$target failed on a kept crasher:"; tail -40 "$log"; failed=1
    else
      echo "replay: fuzz_$target: ${#files[@]} kept crashers clean"
    fi
  fi
  rm -f "$log"
done
exit $failed
