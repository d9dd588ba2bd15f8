#!/usr/bin/env bash
# The Windows mDNS querier (mdns_probe.exe, Winsock) under Wine against
# python3-zeroconf advertising a phone's two services, both inside a network
# namespace of this test's own with only a loopback interface: nothing goes out.
# Usage: mdns-wine.sh PROBE.exe   (WINEPREFIX etc. from scripts/wine-env)
set -u
probe=$1
here=$(cd "$(dirname "$0")" && pwd)
if ! unshare -rn true 2>/dev/null || ! /usr/bin/python3 -c 'import zeroconf' 2>/dev/null; then
  echo "skipped: needs unshare -rn and python3-zeroconf"
  exit 0
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
timeout 120 unshare -rn bash -c '
  ip link set lo up && ip route add 224.0.0.0/4 dev lo || exit 3
  /usr/bin/python3 "$1/mdns_advertise.py" pomeluxQr42 41000 adb-SERIAL1-AbCdEf 42000 60 >/dev/null &
  adv=$!
  sleep 1
  wine "$2" 8000 2 2>/dev/null
  kill $adv 2>/dev/null; wait $adv 2>/dev/null
  wineserver -k 2>/dev/null
  exit 0' _ "$here" "$probe" >"$out" 2>&1
cat "$out"
grep -q "^connect adb-SERIAL1-AbCdEf Android-3.local 127.0.0.1:42000 api=33 name=Pixel 7" "$out" &&
  grep -q "^pairing pomeluxQr42 Android-3.local 127.0.0.1:41000" "$out"
