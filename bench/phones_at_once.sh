#!/usr/bin/env bash
# "安装全部" of one package onto 1, 2, 4, 8 and 16 phones at once through the built-in
# host, against one phone: each phone a device double on a loopback port that checks
# the package for a few seconds before it answers. Prints each N's time, its ratio
# to one phone, and the memory per added phone. Under Wine.
#   bench/phones_at_once.sh [VERIFY_MS] [PACKAGE_MB]     (default 3000 ms, 8 MB)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset windows >/dev/null
cmake --build build/windows --target phones_bench device_double -j2 >/dev/null
source scripts/wine-env
trap pomelux_wine_cleanup EXIT
wine build/windows/tests/winbench/phones_bench.exe "${1:-3000}" "${2:-8}"
