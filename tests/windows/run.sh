#!/bin/sh
# Builds PUNZIPNT.DLL, its import library and punzip.exe for 32-bit Windows with MinGW-w64 and
# runs their tests under Wine, in a fresh Wine prefix with a removable drive A:.
# Installs MinGW-w64 and Wine first when they are missing (Debian packages; needs root).
#
#   tests/windows/run.sh [BUILD_DIR]      (default: build-win32 in the source tree)
#
# Exit status 0 when the build and every test passed.
set -eu

SRC=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$SRC/build-win32}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
START=$(date +%s)

say() { printf '== %s\n' "$*"; }

# ---- tools -------------------------------------------------------------------------------
need_mingw=0; need_wine=0
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || need_mingw=1
command -v wine >/dev/null 2>&1 || need_wine=1
# MinGW's zlib for the cross-built decoder suite.
[ -f /usr/i686-w64-mingw32/include/zlib.h ] || need_mingw=1
if [ "$need_wine" = 0 ] && ! dpkg -s wine32:i386 >/dev/null 2>&1; then need_wine=1; fi
if [ "$need_mingw" = 1 ] || [ "$need_wine" = 1 ]; then
    SUDO=
    [ "$(id -u)" = 0 ] || SUDO=sudo
    export DEBIAN_FRONTEND=noninteractive
    if [ "$need_wine" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        say "adding the i386 architecture"
        $SUDO dpkg --add-architecture i386
    fi
    say "installing MinGW-w64 and Wine"
    $SUDO apt-get update -qq
    pkgs=
    [ "$need_mingw" = 1 ] && pkgs="$pkgs g++-mingw-w64-i686 libz-mingw-w64-dev"
    [ -f /usr/src/googletest/CMakeLists.txt ] || pkgs="$pkgs googletest"
    [ "$need_wine" = 1 ] && pkgs="$pkgs wine32:i386 wine"
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -qq $pkgs >/dev/null
fi

# ---- build -------------------------------------------------------------------------------
say "building in $BUILD"
cmake -S "$SRC" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target punzip punzip_cli loader_test
if [ -f "$BUILD/tests/windows/gtest_suites.txt" ]; then
    # shellcheck disable=SC2046
    cmake --build "$BUILD" -j "$JOBS" --target $(sed 's/\.exe$//' "$BUILD/tests/windows/gtest_suites.txt")
fi

DLL="$BUILD/PUNZIPNT.DLL"
for f in "$DLL" "$BUILD/PUNZIPNT.LIB" "$BUILD/punzip.exe" "$BUILD/tests/windows/loader_test.exe"; do
    [ -f "$f" ] || { echo "missing $f" >&2; exit 1; }
done

# The DLL exports exactly punzip and punzipVB, undecorated, and needs only system DLLs.
OBJDUMP=i686-w64-mingw32-objdump
exports=$($OBJDUMP -p "$DLL" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[/ && NR>1 {print $NF}' | sort | tr '\n' ' ')
[ "$exports" = "punzip punzipVB " ] || { echo "unexpected exports: $exports" >&2; exit 1; }
imports=$($OBJDUMP -p "$DLL" | awk '/DLL Name:/ {print toupper($3)}' | sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.DLL MSVCRT.DLL USER32.DLL " ] || { echo "unexpected imports: $imports" >&2; exit 1; }
i686-w64-mingw32-nm "$BUILD/PUNZIPNT.LIB" | grep -q ' T _punzip@4$' || { echo "import library lacks _punzip@4" >&2; exit 1; }
say "exports: $exports imports: $imports"

# ---- Wine --------------------------------------------------------------------------------
WORK=$(mktemp -d "${TMPDIR:-/tmp}/punzip-wine.XXXXXX")
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# No display: the message box cannot be shown and answers at once.
unset DISPLAY WAYLAND_DISPLAY || true
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

say "preparing a Wine prefix with a floppy drive A:"
wineboot -i >/dev/null 2>&1 || true
mkdir -p "$WORK/floppy"
ln -sfn "$WORK/floppy" "$WINEPREFIX/dosdevices/a:"
wine reg add 'HKLM\Software\Wine\Drives' /v 'a:' /t REG_SZ /d floppy /f >/dev/null 2>&1
wineserver -w

winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }

# Wine reads a drive's label once per process (and keeps it a moment across processes): each
# label is set before the program that reads it starts.
set_label() {
    printf '%s\n' "$1" >"$WORK/floppy/.windows-label"
    sleep 3
}
loader() {
    timeout 900 wine "$BUILD/tests/windows/loader_test.exe" "$(winpath "$DLL")" \
        "$(winpath "$SRC/tests/data/fixtures")" 'C:\punzip-tests' 'A:'
}

status=0
say "loader test (floppy labelled PKBACK# 002)"
set_label 'PKBACK# 002'
if ! LOADER_TEST_LABEL='PKBACK# 002' loader; then
    echo "loader test FAILED" >&2
    status=1
fi
for label in 'PKBACK#.002' 'DATA'; do
    say "loader test, removable drive only (floppy labelled $label)"
    set_label "$label"
    if ! LOADER_TEST_ONLY=removable LOADER_TEST_LABEL="$label" loader; then
        echo "loader test with label $label FAILED" >&2
        status=1
    fi
done

say "punzip.exe"
CLI_OUT="$WINEPREFIX/drive_c/cli-out"
mkdir -p "$CLI_OUT"
if timeout 300 wine "$BUILD/punzip.exe" -q -o -d 'C:\cli-out' \
        "$(winpath "$SRC/tests/data/fixtures/legacy/PKZ204EN.ZIP")" </dev/null &&
   [ -s "$CLI_OUT/TEST.BMP" ] &&
   timeout 300 wine "$BUILD/punzip.exe" -t "$(winpath "$SRC/tests/data/fixtures/other/IMPLODE.ZIP")" </dev/null >/dev/null; then
    echo "punzip.exe extracts and tests"
else
    echo "punzip.exe FAILED" >&2
    status=1
fi
# The sample: listed with the names as stored; extracted with the directories made as the
# names spell them and the files created under upper-cased paths (so in the existing docs);
# a wrong password refused with a failing exit status.
SAMPLE_OUT="$WINEPREFIX/drive_c/sample-out"
mkdir -p "$SAMPLE_OUT"
if timeout 300 wine "$BUILD/punzip.exe" -l "$(winpath "$SRC/samples/sample.zip")" </dev/null |
        grep -q 'docs/NOTES.TXT' &&
   timeout 300 wine "$BUILD/punzip.exe" -q -o -d 'C:\sample-out' "$(winpath "$SRC/samples/sample.zip")" </dev/null &&
   [ -s "$SAMPLE_OUT/docs/NOTES.TXT" ] && [ -s "$SAMPLE_OUT/README.TXT" ] &&
   ! timeout 300 wine "$BUILD/punzip.exe" -t -P wrong \
        "$(winpath "$SRC/tests/data/fixtures/encrypted/CRYPTZ.ZIP")" </dev/null >/dev/null 2>&1; then
    echo "punzip.exe lists, extracts the sample, refuses a wrong password"
else
    echo "punzip.exe on the sample FAILED" >&2
    status=1
fi

if [ -f "$BUILD/tests/windows/gtest_suites.txt" ]; then
    say "GoogleTest suites"
    while read -r suite; do
        [ -n "$suite" ] || continue
        if ! (cd "$SRC" && timeout 900 wine "$BUILD/tests/windows/$suite" --gtest_brief=1); then
            echo "$suite FAILED" >&2
            status=1
        fi
    done <"$BUILD/tests/windows/gtest_suites.txt"
    # The pattern tests once more in a double-byte code page (932), where "?" steps over a
    # lead byte and its trail byte as one character.
    # The time-stamp tests once more in a zone with summer time (Wine takes the system's zone
    # from TZ), where a January and a July stamp get different offsets.
    say "time-stamp tests in Europe/Berlin"
    if ! (cd "$SRC" && TZ=Europe/Berlin timeout 300 wine "$BUILD/tests/windows/test_extract.exe" \
            --gtest_brief=1 --gtest_filter='OutputFileTest.*Stamp*'); then
        echo "time-stamp tests in Europe/Berlin FAILED" >&2
        status=1
    fi
    say "pattern tests in code page 932"
    if ! (cd "$SRC" && LC_ALL=ja_JP.UTF-8 timeout 300 wine "$BUILD/tests/windows/test_archive.exe" \
            --gtest_brief=1 --gtest_filter='*CodePage*'); then
        echo "pattern tests in code page 932 FAILED" >&2
        status=1
    fi
fi

say "done in $(( $(date +%s) - START )) s, status $status"
exit $status
