#!/usr/bin/env bash
# Lists shared through Redis, by hand, as root, on loopback in a private network namespace.
# 1. RCPT TO per second from CLIENTS (default 50) clients, every RCPT a known grey-list key
#    (greylisting on, the block list off), against one `Corvane --headless` with its own
#    lists and one that shares them through a private redis-server: the checks read memory
#    in both; the ratio shared/local (goal >= 0.9). Then the same clients, each message from
#    a new sender (`smtp_load grey`: greylisted, retried, taken), so every message makes a
#    change that goes to Redis. Alternated over RUNS (default 3) runs, each warmed up,
#    median and spread.
# 2. Changes a second one Redis takes from three gateways: three Corvane share one Redis,
#    and one client each sends KEYS (default 20000) RCPT TO with a new recipient each (a new
#    grey-list key, so a change: ZADD and PUBLISH). Timed from the first RCPT until Redis
#    holds every key; then each gateway's list is checked to hold all three gateways' keys.
# The servers run on core 1, the clients on core 0, redis-server on core 0 too (it is the
# peer of the sharing, as the clients are of the SMTP side). CORVANE=path measures another
# build. Run: bench/run_cluster_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
flock /tmp/corvane-build.lock cmake --build build-bench --target corvane_headless smtp_load >/dev/null
export RUNS=${RUNS:-3} CLIENTS=${CLIENTS:-50} COUNT=${COUNT:-2000} KEYS=${KEYS:-20000}
export CORVANE=${CORVANE:-build-bench/headless/Corvane}
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"

exec unshare -n -- bash -euo pipefail -c '
ip link set lo up
work=$(mktemp -d)
pids=()
cleanup() {
  set +e
  for p in "${pids[@]}"; do kill $p; wait $p; done
  rm -rf "$work"
} >/dev/null 2>&1
trap cleanup EXIT
load="taskset -c 0 build-bench/smtp_load"
taskset -c 0 redis-server --port 6399 --bind 127.0.0.1 --save "" --appendonly no --dir "$work" >/dev/null &
pids+=($!)
for i in $(seq 200); do redis-cli -p 6399 PING >/dev/null 2>&1 && break; sleep 0.05; done
start_corvane() {  # $1: port, $2: Redis address or "" for lists of its own
  local home="$work/home$1"; rm -rf "$home"; mkdir -p "$home"
  printf "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=$1\r\nAccepted_Domains=bench.example\r\nMax_Sessions_Per_IP=1000\r\n[Update]\r\nAutomaticly=0\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=9\r\n[Spam]\r\nGreylisting=1\r\nGreylisting_Different_IPS=1\r\nGreylisting_Max_Keys_Per_IP=0\r\nGreylisting_Max_Keys=2000000\r\nSLS/RBL=0\r\n[Cluster]\r\nRedis=$2\r\nPrefix=bench:\r\n" > "$home/config.txt"
  CORVANE_STARTUP_MS=50 CORVANE_SWEEP_MS=3600000 taskset -c 1 "$CORVANE" --headless --home "$home" >"$home/out" 2>&1 &
  pids+=($!)
  for i in $(seq 1200); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && break; sleep 0.05; done
  if [ -n "$2" ]; then
    for i in $(seq 200); do grep -q "connected to Redis" "$home/out" && break; sleep 0.05; done
    grep -q "connected to Redis" "$home/out" || { echo "gateway $1 never reached Redis:"; cat "$home/out"; exit 1; }
  fi
}
stop_all_corvane() { for p in "${pids[@]:1}"; do kill $p; wait $p 2>/dev/null || true; done; pids=("${pids[0]}"); }
median_of() { tr " " "\n" | grep . | sort -n | awk "{ v[NR] = \$1 } END { printf \"%d (%d..%d)\", v[int((NR + 1) / 2)], v[1], v[NR] }"; }
rate() { grep -oE "[0-9]+ [A-Za-z]+/s" <<<"$1" | head -n 1 | cut -d" " -f1; }

declare -A rcpts grey
for run in $(seq $RUNS); do
  order="local shared"; [ $((run % 2)) = 0 ] && order="shared local"
  for kind in $order; do
    redis-cli -p 6399 FLUSHALL >/dev/null
    if [ $kind = shared ]; then start_corvane 2701 127.0.0.1:6399; else start_corvane 2701 ""; fi
    $load rcpt 2701 127.0.0.1 200 >/dev/null  # warm-up; its first RCPT adds the key
    line=$($load rcpts 2701 $CLIENTS $COUNT)
    rcpts[$kind]+="$(rate "$line") "
    line=$($load grey 2701 $CLIENTS 40)
    grey[$kind]+="$(rate "$line") "
    stop_all_corvane
  done
done
m() { median_of <<<"$1" | cut -d" " -f1; }
echo "RCPT TO from $CLIENTS clients x $COUNT, known key, $RUNS alternated runs, median (spread)"
for kind in local shared; do printf "%7s lists: %s RCPT/s\n" $kind "$(median_of <<<"${rcpts[$kind]}")"; done
awk -v s=$(m "${rcpts[shared]}") -v l=$(m "${rcpts[local]}") "BEGIN { printf \"shared/local: %.2f (goal >= 0.9)\n\", s / l }"
echo "$CLIENTS clients x 40 messages, each from a new sender (greylisted, retried, taken): a change each"
for kind in local shared; do printf "%7s lists: %s msg/s\n" $kind "$(median_of <<<"${grey[$kind]}")"; done
awk -v s=$(m "${grey[shared]}") -v l=$(m "${grey[local]}") "BEGIN { printf \"shared/local: %.2f\n\", s / l }"

declare -a changes
for run in $(seq $RUNS); do
  redis-cli -p 6399 FLUSHALL >/dev/null
  for port in 2711 2712 2713; do start_corvane $port 127.0.0.1:6399; done
  began=$(date +%s%N)
  for port in 2711 2712 2713; do $load newkeys $port 127.0.0.$((port - 2700)) $KEYS >/dev/null & done
  wait $(jobs -p | tail -n 3)
  want=$((3 * (KEYS + 1)))
  for i in $(seq 3000); do
    [ "$(redis-cli -p 6399 ZCARD bench:list:greylist)" -ge $want ] && break; sleep 0.02
  done
  ms=$(( ($(date +%s%N) - began) / 1000000 ))
  held=$(redis-cli -p 6399 ZCARD bench:list:greylist)
  [ "$held" -ge $want ] || { echo "Redis holds $held of $want keys after 60 s"; exit 1; }
  changes+=("$(( want * 1000 / ms ))")
  sleep 2  # the gateways write their list files a second after a change
  for port in 2711 2712 2713; do
    lines=$(grep -c "" "$work/home$port/Greylist.txt")
    [ "$lines" -ge $want ] || { echo "gateway $port holds $lines of $want keys"; exit 1; }
  done
  stop_all_corvane
done
echo "three gateways, $KEYS new keys each: $(median_of <<<"${changes[*]}") changes/s through one Redis (each in every list)"
'
