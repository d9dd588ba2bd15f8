#!/usr/bin/env bash
# bench/adb_install.sh [BUILD_DIR]
# Installing one file onto the device double over loopback: our host (adbhost_cli, the
# built-in host's core, a fresh process and connection as the program makes per press)
# beside Debian's `adb install -r` (its client, through its own server that already
# holds the device, as when a user presses the button). For each packet size the
# double announces (its max payload), ROUNDS rounds; the side that goes first
# alternates from round to round; both sides run under the same wrapper
# (/usr/bin/time, timeout). Prints per packet size the median throughput of each side
# with its spread (min-max over the rounds), the median of the per-round ratios
# ours/adb with their spread, and the time to the first byte on the device (the
# double logs the wall-clock time of the first byte it receives). Then the peak memory
# of each side: our one process; adb's client and its server (the server's
# high-water mark over the whole run).
# Environment: SIZE_MB (100), ROUNDS (5, at least 5), PAYLOADS ("4096 65536 262144 1048576").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/native}"
cli="$build/src/adb/adbhost_cli"
double="$build/tests/doubles/device_double"
size_mb="${SIZE_MB:-100}"
rounds="${ROUNDS:-5}"
payloads="${PAYLOADS:-4096 65536 262144 1048576}"
((rounds >= 5)) || { echo "ROUNDS must be at least 5 for a median and a spread" >&2; exit 1; }
for need in "$cli" "$double" /usr/bin/time /usr/bin/adb; do
    [[ -e "$need" ]] || { echo "missing $need (build adbhost_cli and device_double; apt-get install adb time)" >&2; exit 1; }
done

work="$(mktemp -d)"
pids=()
server_pid=""
cleanup() {
    [[ -z "$server_pid" ]] || kill "$server_pid" 2>/dev/null || true
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export ADB_MDNS=0

# One double per client and round (a double serves one connection at a time and adb's
# server keeps its connection open). Sets $port (not a subshell, so $pids keeps it).
start_double() {
    local name="$1" payload="$2"
    "$double" --port 0 --port-file "$work/$name.port" --log "$work/$name.log" --lifetime 900 \
        --max-payload "$payload" &
    pids+=($!)
    for _ in $(seq 100); do [[ -s "$work/$name.port" ]] && break; sleep 0.05; done
    port=$(cat "$work/$name.port")
}
now_us() { echo $(($(date +%s%N) / 1000)); }
first_byte_us() { grep -o 'first-byte [0-9]*' "$1" | tail -n 1 | cut -d' ' -f2; }
# The same wrapper for both sides: peak RSS (KiB) into $1, then the command.
wrapped() {
    local rss="$1"
    shift
    /usr/bin/time -f '%M' -o "$rss" timeout 300 "$@"
}

head -c $((size_mb * 1000 * 1000)) /dev/urandom >"$work/app.apk"
bytes=$(stat -c %s "$work/app.apk")

server_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
# The server in the foreground as our own child: its pid is known, so is its memory.
HOME="$work" adb -P "$server_port" nodaemon server >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
    HOME="$work" timeout 5 adb -P "$server_port" devices >/dev/null 2>&1 && break
    sleep 0.1
done

results="$work/results.txt" # payload side round micros first-byte-micros rss
run_ours() {
    local payload="$1" round="$2"
    start_double "ours-$payload-$round" "$payload"
    local start end
    start=$(now_us)
    wrapped "$work/ours.rss" "$cli" --port "$port" install "$work/app.apk" >"$work/ours.out" 2>"$work/ours.err"
    end=$(now_us)
    grep -q Success "$work/ours.out" || { echo "our install failed: $(cat "$work/ours.out" "$work/ours.err")" >&2; exit 1; }
    grep -q "bytes $bytes " "$work/ours-$payload-$round.log" || { echo "the double did not get every byte from us" >&2; exit 1; }
    echo "$payload ours $round $((end - start)) $(($(first_byte_us "$work/ours-$payload-$round.log") - start)) $(tail -n 1 "$work/ours.rss")" >>"$results"
}
run_adb() {
    local payload="$1" round="$2"
    start_double "adb-$payload-$round" "$payload"
    local p=$port start end
    HOME="$work" timeout 30 adb -P "$server_port" connect "127.0.0.1:$p" >/dev/null
    for _ in $(seq 50); do
        HOME="$work" timeout 10 adb -P "$server_port" devices | grep -q "127.0.0.1:$p	device" && break
        sleep 0.1
    done
    start=$(now_us)
    HOME="$work" wrapped "$work/adb.rss" adb -P "$server_port" -s "127.0.0.1:$p" install -r "$work/app.apk" >"$work/adb.out" 2>&1
    end=$(now_us)
    grep -q Success "$work/adb.out" || { echo "adb install failed: $(cat "$work/adb.out")" >&2; exit 1; }
    grep -q "bytes $bytes " "$work/adb-$payload-$round.log" || { echo "the double did not get every byte from adb" >&2; exit 1; }
    echo "$payload adb $round $((end - start)) $(($(first_byte_us "$work/adb-$payload-$round.log") - start)) $(tail -n 1 "$work/adb.rss")" >>"$results"
    HOME="$work" timeout 10 adb -P "$server_port" disconnect "127.0.0.1:$p" >/dev/null 2>&1 || true
}

for payload in $payloads; do
    for round in $(seq "$rounds"); do
        if ((round % 2)); then
            run_ours "$payload" "$round"
            run_adb "$payload" "$round"
        else
            run_adb "$payload" "$round"
            run_ours "$payload" "$round"
        fi
    done
done

server_rss=$(awk '/VmHWM/ {print $2}' "/proc/$server_pid/status" 2>/dev/null || echo "?")
/usr/bin/time -f '%M' -o "$work/idle.rss" "$cli" --port 1 install "$work/app.apk" >/dev/null 2>&1 || true
rss_idle=$(tail -n 1 "$work/idle.rss")

echo "file: $bytes bytes, $rounds rounds per packet size, sides alternating first, loopback to the device double (abb_exec streamed install)"
python3 - "$results" "$bytes" "$server_rss" "$rss_idle" <<'PY'
import sys, statistics
path, size, server_rss, idle = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
rows = [l.split() for l in open(path)]
runs = {}
for payload, side, rnd, micros, first, rss in rows:
    runs.setdefault(int(payload), {}).setdefault(side, {})[int(rnd)] = (int(micros), int(first), int(rss))
def mbps(m): return size / (m / 1e6) / 1e6
worst = None
for payload in sorted(runs):
    ours, adb = runs[payload]["ours"], runs[payload]["adb"]
    o = [mbps(ours[r][0]) for r in sorted(ours)]
    a = [mbps(adb[r][0]) for r in sorted(adb)]
    ratios = [mbps(ours[r][0]) / mbps(adb[r][0]) for r in sorted(ours)]
    med = statistics.median(ratios)
    worst = med if worst is None else min(worst, med)
    fo = statistics.median(ours[r][1] for r in ours) / 1000
    fa = statistics.median(adb[r][1] for r in adb) / 1000
    print(f"max payload {payload:>7}: ours {statistics.median(o):7.1f} MB/s ({min(o):.1f}-{max(o):.1f}), "
          f"adb {statistics.median(a):7.1f} MB/s ({min(a):.1f}-{max(a):.1f}), "
          f"ours/adb {med:.2f}x ({min(ratios):.2f}-{max(ratios):.2f}); "
          f"first byte ours {fo:.0f} ms, adb {fa:.0f} ms")
ours_rss = max(r[2] for p in runs.values() for r in p["ours"].values())
adb_rss = max(r[2] for p in runs.values() for r in p["adb"].values())
print(f"peak memory: ours {ours_rss} KiB (one process; a run that stops at its failed connect: {idle} KiB); "
      f"adb client {adb_rss} KiB + adb server {server_rss} KiB (its high-water mark over the run)")
print(f"lowest median ratio ours/adb over the packet sizes: {worst:.2f}x")
PY
