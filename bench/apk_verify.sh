#!/usr/bin/env bash
# bench/apk_verify.sh [APKSIG_TOOL]
# Whole-process comparison of checking a large package's signatures: our
# apksig_tool beside `apksigner verify`, on a package of about 100 MB (random
# data, partly stored, partly deflated) that apksigner signs here with v1, v2 and
# v3. Two packages: minimum Android 4.0 (the JAR signature is checked too: every
# member unpacked and hashed) and 7.0 (only the APK Signing Block: the whole file
# hashed once). Prints seconds per run of each, the ratio, and the peak RSS of ours.
# Environment: SIZE_MB (default 100), RUNS (default 3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tool="${1:-$root/build/native/bench/apksig_tool}"
size_mb="${SIZE_MB:-100}"
runs="${RUNS:-3}"
for need in "$tool" /usr/bin/time; do
    [[ -e "$need" ]] || { echo "missing $need (build the native preset; apt-get install time)" >&2; exit 1; }
done
for t in apksigner keytool aapt python3; do
    command -v $t >/dev/null || { echo "$t is missing (scripts/setup)" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
keytool -genkeypair -keystore "$work/k.p12" -storetype PKCS12 -storepass benchpass -alias k \
    -dname "CN=Bench" -keyalg RSA -keysize 2048 -validity 100 >/dev/null 2>&1

make_apk() { # out minSdk
    local dir="$work/src$2"
    mkdir -p "$dir/assets"
    cat >"$dir/AndroidManifest.xml" <<XML
<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="bench.big">
  <uses-sdk android:minSdkVersion="$2" android:targetSdkVersion="30" />
</manifest>
XML
    aapt package -f -M "$dir/AndroidManifest.xml" -I /usr/share/android-framework-res/framework-res.apk \
        -F "$work/unsigned$2.apk"
    python3 - "$work/unsigned$2.apk" "$size_mb" <<'PY'
import os, random, sys, zipfile
path, mb = sys.argv[1], int(sys.argv[2])
rnd = random.Random(7)
with zipfile.ZipFile(path, 'a') as z:
    # Mostly stored data (like media and native libraries), some deflated text.
    for i in range(mb // 2):
        z.writestr(zipfile.ZipInfo('assets/stored%03d.bin' % i), rnd.randbytes(2 << 20), zipfile.ZIP_STORED)
        if i % 4 == 0:
            words = b' '.join(rnd.choice([b'alpha', b'beta', b'gamma', b'delta']) for _ in range(500000))
            z.writestr(zipfile.ZipInfo('assets/text%03d.txt' % i), words[:2 << 20], zipfile.ZIP_DEFLATED)
PY
    apksigner sign --ks "$work/k.p12" --ks-pass pass:benchpass --out "$1" "$work/unsigned$2.apk"
}

seconds() { # command...: seconds per run
    local start end i
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1 || true; done
    end=$(date +%s%N)
    python3 -c "print('%.3f' % (($end - $start) / $runs / 1e9))"
}

for min in 14 24; do
    apk="$work/big$min.apk"
    make_apk "$apk" $min
    "$tool" "$apk" | grep -q "Verifies: true" || { echo "our check does not verify $apk" >&2; exit 1; }
    apksigner verify "$apk" >/dev/null 2>&1 || { echo "apksigner does not verify $apk" >&2; exit 1; }
    ours=$(seconds "$tool" "$apk")
    theirs=$(seconds apksigner verify "$apk")
    rss=$( { /usr/bin/time -f %M "$tool" "$apk" >/dev/null; } 2>&1 | tail -1)
    mb=$(( $(stat -c %s "$apk") / 1000000 ))
    echo "package of $mb MB, minimum Android API $min: ours ${ours} s, apksigner verify ${theirs} s," \
        "ratio $(python3 -c "print('%.1f' % ($theirs / $ours))")x faster; our peak RSS ${rss} KiB"
done
