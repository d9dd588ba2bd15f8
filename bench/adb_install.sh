#!/usr/bin/env bash
# bench/adb_install.sh [BUILD_DIR]
# Installing a 100 MB file onto the device double over loopback: our host (adbhost_cli,
# the built-in host's core) beside Debian's `adb install -r` through its own server, same
# machine, same run, alternating rounds. Prints the throughput of each and their ratio,
# our peak memory (/usr/bin/time) above a run that fails at once, and the time from the
# command's start to the first byte of the file reaching the device (the double logs
# the wall-clock time of the first byte it receives; adb's server is already running and
# connected, as when a user presses the button). Environment: SIZE_MB (100), ROUNDS (3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/native}"
cli="$build/src/adb/adbhost_cli"
double="$build/tests/doubles/device_double"
size_mb="${SIZE_MB:-100}"
rounds="${ROUNDS:-3}"
for need in "$cli" "$double" /usr/bin/time /usr/bin/adb; do
    [[ -e "$need" ]] || { echo "missing $need (build adbhost_cli and device_double; apt-get install adb time)" >&2; exit 1; }
done

work="$(mktemp -d)"
pids=()
server_port=""
cleanup() {
    if [[ -n "$server_port" ]]; then
        HOME="$work" timeout 10 adb -P "$server_port" kill-server >/dev/null 2>&1 || true
    fi
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
export ADB_MDNS=0

# One double per client (a double serves one connection at a time and adb's server keeps
# its connection open). Sets $port (not a subshell, so $pids keeps the process).
start_double() {
    local name="$1"
    "$double" --port 0 --port-file "$work/$name.port" --log "$work/$name.log" --lifetime 900 &
    pids+=($!)
    for _ in $(seq 100); do [[ -s "$work/$name.port" ]] && break; sleep 0.05; done
    port=$(cat "$work/$name.port")
}
now_us() { echo $(($(date +%s%N) / 1000)); }
first_byte_us() { grep -o 'first-byte [0-9]*' "$1" | tail -n 1 | cut -d' ' -f2; }

head -c $((size_mb * 1000 * 1000)) /dev/urandom >"$work/app.apk"
bytes=$(stat -c %s "$work/app.apk")

server_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
HOME="$work" timeout 30 adb -P "$server_port" start-server >/dev/null 2>&1

ours_total=0
adb_total=0
ours_first=0
adb_first=0
for round in $(seq "$rounds"); do
    # Ours: a fresh process and connection, as the program makes per press.
    start_double "ours$round"
    p=$port
    start=$(now_us)
    /usr/bin/time -f '%M' -o "$work/ours.rss" timeout 120 "$cli" --port "$p" install "$work/app.apk" >"$work/ours.out" 2>"$work/ours.err"
    end=$(now_us)
    grep -q Success "$work/ours.out" || { echo "our install failed: $(cat "$work/ours.out" "$work/ours.err")" >&2; exit 1; }
    grep -q "bytes $bytes " "$work/ours$round.log" || { echo "the double did not get every byte from us" >&2; exit 1; }
    ours_total=$((ours_total + end - start))
    ours_first=$((ours_first + $(first_byte_us "$work/ours$round.log") - start))

    # Debian's adb: the server already holds the device.
    start_double "adb$round"
    p=$port
    HOME="$work" timeout 30 adb -P "$server_port" connect "127.0.0.1:$p" >/dev/null
    for _ in $(seq 50); do
        HOME="$work" timeout 10 adb -P "$server_port" devices | grep -q "127.0.0.1:$p	device" && break
        sleep 0.1
    done
    start=$(now_us)
    HOME="$work" timeout 120 adb -P "$server_port" -s "127.0.0.1:$p" install -r "$work/app.apk" >"$work/adb.out" 2>&1
    end=$(now_us)
    grep -q Success "$work/adb.out" || { echo "adb install failed: $(cat "$work/adb.out")" >&2; exit 1; }
    grep -q "bytes $bytes " "$work/adb$round.log" || { echo "the double did not get every byte from adb" >&2; exit 1; }
    adb_total=$((adb_total + end - start))
    adb_first=$((adb_first + $(first_byte_us "$work/adb$round.log") - start))
    HOME="$work" timeout 10 adb -P "$server_port" disconnect "127.0.0.1:$p" >/dev/null 2>&1 || true
done

rss_ours=$(tail -n 1 "$work/ours.rss")
/usr/bin/time -f '%M' -o "$work/idle.rss" "$cli" --port 1 install "$work/app.apk" >/dev/null 2>&1 || true
rss_idle=$(tail -n 1 "$work/idle.rss")

mbps() { python3 -c "print(f'{$bytes * $rounds / ($1 / 1e6) / 1e6:.1f}')"; }
echo "file: $bytes bytes, $rounds rounds, loopback to the device double (abb_exec streamed install)"
echo "our host (adbhost_cli): $(mbps $ours_total) MB/s, first byte after $((ours_first / rounds / 1000)) ms, peak RSS $rss_ours KiB (a run that stops at its failed connect: $rss_idle KiB)"
echo "Debian adb install -r:  $(mbps $adb_total) MB/s, first byte after $((adb_first / rounds / 1000)) ms (server running)"
python3 -c "print(f'throughput ratio ours/adb: {$adb_total / $ours_total:.2f}x; first-byte ratio adb/ours: {$adb_first / max($ours_first, 1):.2f}x')"
