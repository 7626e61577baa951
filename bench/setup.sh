#!/bin/sh
# Installs what the benchmarks compare with: libdeflate (a peer of inflate). Google Benchmark
# and zlib are on every machine of ours already.
set -e
if dpkg -s libdeflate-dev >/dev/null 2>&1; then
    echo "libdeflate-dev is installed"
    exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
    apt-get update && apt-get install -y libdeflate-dev
else
    sudo apt-get update && sudo apt-get install -y libdeflate-dev
fi
