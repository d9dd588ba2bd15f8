#!/usr/bin/env bash
# Whole-process comparison of `aapt dump badging` on Android's framework-res.apk:
# our tools/aapt against Debian's aapt. Each tool runs RUNS times (default 15),
# alternating; the script prints the median wall time and peak resident memory of
# each and the ratios ours/theirs (goal: at most 1/3 for both).
#
# Usage: bench/aapt_badging.sh [OUR_AAPT] [APK] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
ours=${1:-$root/build/native/tools/aapt/aapt}
apk=${2:-/usr/share/android-framework-res/framework-res.apk}
runs=${3:-15}
theirs=/usr/bin/aapt

[[ -x $ours ]] || { echo "build tools/aapt first (cmake --build --preset native --target aapt)" >&2; exit 1; }
[[ -x $theirs && -f $apk ]] || { echo "needs Debian's aapt and android-framework-res" >&2; exit 1; }
cmp -s <("$ours" dump badging "$apk") <("$theirs" dump badging "$apk" 2>/dev/null) ||
    echo "warning: the two outputs differ" >&2

measure() { # tool -> "seconds kilobytes": wall time of a run of the tool alone (the
    # shell's microsecond clock), peak memory from a second run under /usr/bin/time
    local start end kb
    start=$EPOCHREALTIME
    "$1" dump badging "$apk" >/dev/null 2>&1
    end=$EPOCHREALTIME
    kb=$(/usr/bin/time -f "%M" "$1" dump badging "$apk" 2>&1 >/dev/null | tail -1)
    awk -v s="$start" -v e="$end" -v k="$kb" 'BEGIN { printf "%.4f %d\n", e - s, k }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One warm-up run each, so both read the package from the page cache.
measure "$ours" >/dev/null
measure "$theirs" >/dev/null
: >/tmp/aapt_bench_ours.$$
: >/tmp/aapt_bench_theirs.$$
for ((i = 0; i < runs; i++)); do
    measure "$ours" >>/tmp/aapt_bench_ours.$$
    measure "$theirs" >>/tmp/aapt_bench_theirs.$$
done
ours_t=$(cut -d' ' -f1 /tmp/aapt_bench_ours.$$ | median)
ours_m=$(cut -d' ' -f2 /tmp/aapt_bench_ours.$$ | median)
theirs_t=$(cut -d' ' -f1 /tmp/aapt_bench_theirs.$$ | median)
theirs_m=$(cut -d' ' -f2 /tmp/aapt_bench_theirs.$$ | median)
rm -f /tmp/aapt_bench_ours.$$ /tmp/aapt_bench_theirs.$$

echo "package:        $apk ($runs runs each, medians)"
printf 'ours:   %7.4f s  %7d KB peak RSS\n' "$ours_t" "$ours_m"
printf 'aapt:   %7.4f s  %7d KB peak RSS\n' "$theirs_t" "$theirs_m"
awk -v a="$ours_t" -v b="$theirs_t" -v c="$ours_m" -v d="$theirs_m" 'BEGIN {
    printf "ratio:  time %.3f   memory %.3f   (goal: <= 0.333 each)\n", (b > 0 ? a / b : 0), c / d }'
