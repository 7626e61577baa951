#!/usr/bin/env bash
# Installs the compiler the fuzz targets need: clang 16 with its run-time (libFuzzer and the
# sanitizers) and its C++ library from Debian's packages. Neither clang 14 nor libstdc++ 12
# with clang can evaluate the library's constexpr std::string checks; clang 16 with libc++ can.
set -euo pipefail
CLANG=${PUNZIP_FUZZ_CLANG_VERSION:-16}
if command -v clang++-"$CLANG" >/dev/null 2>&1 &&
   ls /usr/lib/llvm-"$CLANG"/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 &&
   [ -e /usr/lib/llvm-"$CLANG"/include/c++/v1/string ]; then
  exit 0
fi
SUDO=
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq clang-"$CLANG" libclang-rt-"$CLANG"-dev libc++-"$CLANG"-dev libc++abi-"$CLANG"-dev zlib1g-dev >/dev/null
