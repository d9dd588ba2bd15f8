#!/usr/bin/env bash
# `aapt dump badging` over every package of a folder: our tools/aapt beside Debian's
# aapt. Prints one row per package (what each shows: the label and icon, or the
# reason it gives up; whether the two standard outputs are byte-identical), then
# the packages where they differ, and the total wall time of each tool over the
# whole folder (RUNS rounds, alternating; the median round) with the ratio.
#
# Usage: bench/aapt_folder.sh [FOLDER] [OUR_AAPT] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
folder=${1:-/work/shared/realworld-apks}
ours=${2:-$root/build/native/tools/aapt/aapt}
runs=${3:-5}
theirs=/usr/bin/aapt
[[ -x $ours ]] || { echo "build tools/aapt first" >&2; exit 1; }
[[ -x $theirs ]] || { echo "needs Debian's aapt" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What a dump shows in a few words: the label and icon of its application line,
# else the last line of standard error.
summary() { # out err status
    local label icon
    if [[ $3 == 0 ]]; then
        label=$(grep -m1 "^application-label:" "$1" | sed "s/^application-label://") || true
        icon=$(grep -m1 "^application: " "$1" | sed -n "s/.* icon='\([^']*\)'.*/\1/p") || true
        echo "ok: label ${label:-none}, icon ${icon:-none}"
    else
        echo "exit $3 after $(wc -l <"$1") lines: $(tail -1 "$2" | cut -c1-90)"
    fi
}

printf '| package | ours | Debian | stdout |\n|---|---|---|---|\n'
differ=()
for apk in "$folder"/*.apk; do
    name=$(basename "$apk")
    s1=0; "$ours" dump badging "$apk" >"$work/o1" 2>"$work/e1" || s1=$?
    s2=0; "$theirs" dump badging "$apk" >"$work/o2" 2>"$work/e2" || s2=$?
    same="identical"
    if ! cmp -s "$work/o1" "$work/o2"; then
        same="differs"
        [[ $s2 == 0 ]] && differ+=("$name")
    fi
    printf '| %s | %s | %s | %s |\n' "$name" "$(summary "$work/o1" "$work/e1" $s1)" \
        "$(summary "$work/o2" "$work/e2" $s2)" "$same"
done
echo
echo "Packages Debian's aapt reads that ours prints differently: ${#differ[@]}"
for name in "${differ[@]}"; do
    echo "== $name"
    diff <("$ours" dump badging "$folder/$name" 2>&1) <("$theirs" dump badging "$folder/$name" 2>/dev/null) | head -10 || true
done

round() { # tool -> seconds over the whole folder
    local start end
    start=$EPOCHREALTIME
    for apk in "$folder"/*.apk; do "$1" dump badging "$apk" >/dev/null 2>&1 || true; done
    end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for ((i = 0; i < runs; i++)); do
    round "$ours" >>"$work/t1"
    round "$theirs" >>"$work/t2"
done
t1=$(median <"$work/t1")
t2=$(median <"$work/t2")
echo
echo "$(ls "$folder"/*.apk | wc -l) packages, median of $runs rounds: ours ${t1}s, Debian's ${t2}s, ratio $(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.2f", a / b }')"
