#!/bin/sh
# Installs what the benchmarks compare with: libdeflate (a peer of inflate), 7-Zip's 7zz and
# libarchive's bsdtar (peers of the command, in peers.py) and GNU time (its peak memory
# figures). Google Benchmark, zlib and Python are on every machine of ours already.
set -e
need=""
dpkg -s libdeflate-dev >/dev/null 2>&1 || need="$need libdeflate-dev"
command -v 7zz >/dev/null 2>&1 || need="$need 7zip"
command -v bsdtar >/dev/null 2>&1 || need="$need libarchive-tools"
[ -x /usr/bin/time ] || need="$need time"
if [ -z "$need" ]; then
    echo "libdeflate-dev, 7zz, bsdtar and GNU time are installed"
    exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
    apt-get update && apt-get install -y $need
else
    sudo apt-get update && sudo apt-get install -y $need
fi
