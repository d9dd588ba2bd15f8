#!/usr/bin/env bash
# bench/zip_extract.sh [ZIPCAT]
# Whole-process comparison of extracting one icon from a large APK: our zipcat_tool
# (open, central directory, lookup, extract, CRC) beside `unzip -p`. Prints the time
# per run of each, their ratio, and the peak RSS of each above a no-op run of the
# same program. Environment: APK, MEMBER, RUNS (runs per program, default 300).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
zipcat="${1:-$root/build/native/bench/zipcat_tool}"
apk="${APK:-/usr/share/android-framework-res/framework-res.apk}"
member="${MEMBER:-res/drawable-hdpi-v4/ic_launcher_android.png}"
runs="${RUNS:-300}"
for need in "$zipcat" "$apk" /usr/bin/time; do
    [[ -e "$need" ]] || { echo "missing $need (build the native preset; apt-get install unzip time)" >&2; exit 1; }
done
command -v unzip >/dev/null || { echo "unzip is missing (apt-get install unzip)" >&2; exit 1; }

# The zipcat lookup takes "\" or "/"; both must produce unzip's bytes.
cmp -s <("$zipcat" "$apk" "$member") <(unzip -p "$apk" "$member") || { echo "outputs differ" >&2; exit 1; }

# Microseconds per run of a command, over `runs` runs.
per_run() {
    local start end i
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1 || true; done
    end=$(date +%s%N)
    echo $(((end - start) / runs / 1000))
}
# Peak resident set in KiB (the largest of five runs).
peak_rss() {
    local best=0 kib i
    for i in 1 2 3 4 5; do
        /usr/bin/time -f '%M' -o "$tmp" "$@" >/dev/null 2>&1 || true
        kib=$(tail -n 1 "$tmp")
        ((kib > best)) && best=$kib
    done
    echo "$best"
}
tmp="$(mktemp)"
trap 'rm -f "$tmp"' EXIT

per_run "$zipcat" "$apk" "$member" >/dev/null # warm the page cache
ours=0
theirs=0
# Alternate in five rounds so that drift of the machine hits both alike.
for round in 1 2 3 4 5; do
    ours=$((ours + $(per_run "$zipcat" "$apk" "$member")))
    theirs=$((theirs + $(per_run unzip -p "$apk" "$member")))
done
ours=$((ours / 5))
theirs=$((theirs / 5))

rss_ours=$(peak_rss "$zipcat" "$apk" "$member")
rss_ours_noop=$(peak_rss "$zipcat")
rss_unzip=$(peak_rss unzip -p "$apk" "$member")
rss_unzip_noop=$(peak_rss unzip -h)

echo "archive: $apk ($(stat -c %s "$apk") bytes, $(unzip -Z1 "$apk" | wc -l) entries), member: $member"
printf 'zipcat_tool: %6d us per run, peak RSS %6d KiB (%d KiB above its no-op run)\n' \
    "$ours" "$rss_ours" $((rss_ours - rss_ours_noop))
printf 'unzip -p:    %6d us per run, peak RSS %6d KiB (%d KiB above its no-op run)\n' \
    "$theirs" "$rss_unzip" $((rss_unzip - rss_unzip_noop))
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "time ratio zipcat/unzip: %.2f (goal <= 1.00)\n", a / b }'
