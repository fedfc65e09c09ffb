#!/usr/bin/env bash
# Intake at the disk's limit: messages of about 2 KB, greylisting and the block list off,
# 100 blocked words, from each number of clients in CLIENTS (default "1 10 50"), against what this disk allows for durable
# small files (bench/durable_file_limit.c: create, write 2 KB, fsync, rename, fsync the
# folder) with as many writers, in the same file system. Alternated, RUNS (default 3) runs,
# median and spread. BASELINE=path/to/Corvane adds another build to the same alternated runs
# (to measure what a change costs). Run by hand as root: bench/run_intake_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
cmake --build build-bench --target Corvane smtp_load durable_file_limit >/dev/null
# Each measurement follows a warm-up of WARM messages (files) in the same folder: a server
# that has just started runs its first few hundred messages slower.
export RUNS=${RUNS:-3} MESSAGES=${MESSAGES:-1000} WARM=${WARM:-500} CORVANE=${CORVANE:-build-bench/Corvane}
export BASELINE=${BASELINE:-} CLIENTS=${CLIENTS:-1 10 50}

exec unshare -n -- bash -euo pipefail -c '
ip link set lo up
ulimit -n 8192
work=$(mktemp -d)  # Corvane'"'"'s home and the limit'"'"'s folder share its file system
corvane=
cleanup() {  # every step, whatever failed before it
  set +e
  [ -n "$corvane" ] && kill $corvane && wait $corvane
  rm -rf "$work"
} >/dev/null 2>&1
trap cleanup EXIT

# Every run gets folders of its own and nothing is deleted before the end: on ext4 without
# a journal, files deleted in the last 30 s slow the allocation of new ones.
n=0
fresh() { n=$((n + 1)); dir="$work/$n"; mkdir -p "$dir"; }
start_corvane() {  # $1: the program
  fresh; home=$dir
  printf "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=2700\r\nMax_Sessions_Per_IP=100\r\n[Update]\r\nAutomaticly=0\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=9\r\n[Spam]\r\nGreylisting=0\r\nSLS/RBL=0\r\nBlockedWords=1\r\n" > "$home/config.txt"
  awk "BEGIN { for (i = 0; i < 100; i++) printf \"BLOCKED%03dWORD\r\n\", i }" > "$home/Blocked_Words.txt"
  # No sweep during the run: only the intake is measured.
  CORVANE_STARTUP_MS=50 CORVANE_SWEEP_MS=3600000 "$1" --headless --home "$home" >/dev/null 2>&1 &
  corvane=$!
  for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/2700) 2>/dev/null && break; sleep 0.05; done
  sleep 1  # the start-up work done
}
stop_corvane() { kill $corvane; wait $corvane 2>/dev/null || true; corvane=; }
rate() { sed -E "s/.*: ([0-9]+) (messages|files)\/s.*/\1/"; }
median() { tr " " "\n" | grep . | sort -n | awk "{ v[NR] = \$1 } END { printf \"%d (%d..%d)\", v[int((NR + 1) / 2)], v[1], v[NR] }"; }

declare -A got
for run in $(seq $RUNS); do
  for clients in $CLIENTS; do
    per=$((MESSAGES / clients))
    # Corvane raises itself to nice -10; the limit runs there too.
    order="corvane ${BASELINE:+baseline }limit"; [ $((run % 2)) = 0 ] && order="limit ${BASELINE:+baseline }corvane"
    for who in $order; do
      sync; sleep 2  # what the last run wrote is on the disk before this one starts
      if [ $who != limit ]; then
        program=$CORVANE; [ $who = baseline ] && program=$BASELINE
        start_corvane "$program"
        build-bench/smtp_load intake 2700 $clients $((WARM / clients)) >/dev/null
        got[$who$clients]+="$(build-bench/smtp_load intake 2700 $clients $per | rate) "
        [ "$(ls "$home/MSG-IN" | grep -c "\.eml$")" -ge $((WARM + per * clients)) ] || { echo "messages missing from the spool"; exit 1; }
        stop_corvane
      else
        fresh; nice -n -10 build-bench/durable_file_limit "$dir" $clients $((WARM / clients)) >/dev/null
        got[limit$clients]+="$(nice -n -10 build-bench/durable_file_limit "$dir" $clients $per | rate) "
      fi
    done
  done
done
echo "messages of about 2 KB, greylisting off, 100 blocked words, $RUNS alternated runs, median (spread)"
for clients in $CLIENTS; do
  c=$(median <<<"${got[corvane$clients]}"); l=$(median <<<"${got[limit$clients]}")
  printf "%2d clients: corvane intake %s msg/s, durable-file limit %s files/s, ratio %s (goal >= 0.8)\n" $clients "$c" "$l" \
    "$(awk -v a="${c%% *}" -v b="${l%% *}" "BEGIN { printf \"%.2f\", a / b }")"
  if [ -n "$BASELINE" ]; then
    b=$(median <<<"${got[baseline$clients]}")
    printf "    baseline intake %s msg/s, corvane / baseline %s\n" "$b" \
      "$(awk -v a="${c%% *}" -v b="${b%% *}" "BEGIN { printf \"%.3f\", a / b }")"
  fi
done
'
