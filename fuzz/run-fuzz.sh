#!/usr/bin/env bash
# Fuzzes one target for a while, growing its saved corpus and keeping what it finds:
#   fuzz/run-fuzz.sh TARGET SECONDS [BUILD_DIR]
# TARGET is archive, inflate, explode, unshrink or unreduce. The corpus is fuzz/corpus/TARGET
# (seeded from fuzz/make_seeds.py when empty); crashes, leaks, hangs and out-of-memory inputs
# land in fuzz/crashers/TARGET/. The log is fuzz/logs/TARGET.log.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
TARGET=$1
SECONDS_TO_RUN=$2
BUILD=${3:-$HERE/../build-fuzz}
CORPUS=$HERE/corpus/$TARGET
mkdir -p "$CORPUS" "$HERE/crashers/$TARGET" "$HERE/logs"
if [ -z "$(ls -A "$CORPUS")" ]; then
  SEEDS=$(mktemp -d)
  python3 "$HERE/make_seeds.py" "$SEEDS" 2>/dev/null
  cp "$SEEDS/$TARGET"/* "$CORPUS"/
  rm -rf "$SEEDS"
fi
case $TARGET in
  archive) MAXLEN=65536 ;;
  *) MAXLEN=32768 ;;
esac
exec "$BUILD/fuzz_$TARGET" "$CORPUS" -max_len=$MAXLEN -timeout=20 -rss_limit_mb=2048 \
  -max_total_time="$SECONDS_TO_RUN" -print_final_stats=1 -use_value_profile=1 \
  -artifact_prefix="$HERE/crashers/$TARGET/" >"$HERE/logs/$TARGET.log" 2>&1
