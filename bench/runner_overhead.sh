#!/usr/bin/env bash
# How late the tool runner returns after its child has ended, next to a plain
# blocking CreateProcess + WaitForSingleObject of the same child, under Wine.
#   bench/runner_overhead.sh [RUNS]     (default 200 runs of each)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200}
cmake --preset windows >/dev/null
cmake --build build/windows --target runner_bench -j2 >/dev/null
source scripts/wine-env
trap pomelux_wine_cleanup EXIT
wine build/windows/tests/winbench/runner_bench.exe "$runs"
