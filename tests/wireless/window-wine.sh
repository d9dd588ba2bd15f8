#!/usr/bin/env bash
# A window test under Wine beside a phone: the phone double (native, on Debian's
# android-libboringssl) with its pairing and connect ports on 127.0.0.1, and
# python3-zeroconf advertising its connect service under its GUID and its code
# pairing under the same name, as a phone does while "使用配对码配对设备" is open.
# Run inside tests/wireless/in-netns (loopback only). The test finds the phone
# through POMELUX_PHONE_PAIR_PORT, POMELUX_PHONE_CONNECT_PORT, POMELUX_PHONE_LOG and
# POMELUX_PHONE_KEYS (the keys it paired with, which it reads at each connection).
# Wine's sockets are made by its wineserver: one started outside the namespace (a
# test just before) is waited out, and the one started here is ended with the test,
# so that neither reaches the other's network.
# Usage: window-wine.sh PHONE_DOUBLE TEST.exe [test arguments]
set -u
here=$(cd "$(dirname "$0")" && pwd)
phone=$1 test=$2
shift 2
if [ ! -x "$phone" ] || ! /usr/bin/python3 -c 'import zeroconf' 2>/dev/null; then
  echo "skipped: needs the native build's phone double ($phone) and python3-zeroconf"
  exit 0
fi
guid=adb-WINE0002-Xy7Qm2
dir=$(mktemp -d)
"$phone" --pair-port-file "$dir/pair" --connect-port-file "$dir/connect" \
  --paired-keys "$dir/keys" --log "$dir/log" --lifetime 280 --code 482913 \
  --guid "$guid" --model Wine_Phone &
pid=$!
adv=""
trap 'wineserver -k 2>/dev/null; kill $pid $adv 2>/dev/null; wait $pid $adv 2>/dev/null; rm -rf "$dir"' EXIT
timeout 60 wineserver -w 2>/dev/null
for _ in $(seq 100); do [ -s "$dir/connect" ] && break; sleep 0.1; done
/usr/bin/python3 "$here/mdns_advertise.py" "$guid" "$(cat "$dir/pair")" "$guid" \
  "$(cat "$dir/connect")" 280 >/dev/null &
adv=$!
export POMELUX_PHONE_PAIR_PORT=$(cat "$dir/pair") POMELUX_PHONE_CONNECT_PORT=$(cat "$dir/connect")
export POMELUX_PHONE_LOG=$dir/log POMELUX_PHONE_KEYS=$dir/keys
"$here/../win/run-under-wine" "$test" "$@"
status=$?
echo "--- phone double log"
cat "$dir/log"
exit $status
