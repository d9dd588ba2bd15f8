#!/usr/bin/env bash
# The release's wireless code under Wine (wireless_probe.exe: MinGW, the program's
# BoringSSL, Winsock, a fresh adb key) against the phone double on Debian's
# android-libboringssl (built by the native build): pair with the code, connect
# through STLS and TLS, install 16 MiB inside TLS. Loopback only.
# Usage: pair-wine.sh PROBE.exe PHONE_DOUBLE   (WINEPREFIX etc. from scripts/wine-env)
set -u
probe=$1 phone=$2
if [ ! -x "$phone" ]; then
  echo "skipped: the native build's phone double ($phone) is not built"
  exit 0
fi
dir=$(mktemp -d)
"$phone" --pair-port-file "$dir/pair" --connect-port-file "$dir/connect" \
  --paired-keys "$dir/keys" --log "$dir/log" --lifetime 120 --code 482913 \
  --guid adb-WINE0001-Ab3dE6 --model Wine_Phone &
pid=$!
# The same install over plain TCP to the device double, as to an emulator.
device=$(dirname "$phone")/../doubles/device_double
tcp_pid=""
if [ -x "$device" ]; then
  "$device" --port 0 --port-file "$dir/tcp" --log "$dir/tcp.log" --lifetime 120 &
  tcp_pid=$!
fi
trap 'kill $pid $tcp_pid 2>/dev/null; wait $pid $tcp_pid 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do [ -s "$dir/connect" ] && break; sleep 0.1; done
for _ in $(seq 100); do [ -z "$tcp_pid" ] || [ -s "$dir/tcp" ] && break; sleep 0.1; done
tcp_port=""
[ -z "$tcp_pid" ] || tcp_port=$(cat "$dir/tcp")
out=$(timeout 120 wine "$probe" "$(cat "$dir/pair")" "$(cat "$dir/connect")" 482913 16 $tcp_port 2>/dev/null)
echo "$out"
echo "--- phone double log"
cat "$dir/log"
grep -q "^paired adb-WINE0001-Ab3dE6" <<<"$out" &&
  grep -q "^connected Wine_Phone" <<<"$out" &&
  grep -q "^install Success" <<<"$out" &&
  grep -q "pairing ok probe@wine" "$dir/log" &&
  grep -q "connect tls ok" "$dir/log"
