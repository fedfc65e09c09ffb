#!/usr/bin/env bash
# Throughput and memory of the SMTP command server against Postfix's smtp-sink, both on
# loopback, measured in the same run. Run by hand as root:  bench/run_smtp_bench.sh
# Everything runs inside a private network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v smtp-sink >/dev/null; then
  # smtp-sink ships with postfix; no mail system is configured by this install.
  echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends postfix >/dev/null
fi
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
cmake --build build-bench --target bench_smtp_server smtp_load >/dev/null

exec unshare -n -- bash -euo pipefail -c '
ip link set lo up
ulimit -n 8192
load=build-bench/smtp_load
clients=${CLIENTS:-20}; messages=${MESSAGES:-500}; idle=${IDLE:-1000}

peak_kib() { awk "/VmHWM/ {print \$2}" /proc/$1/status; }
rss_kib()  { awk "/VmRSS/ {print \$2}" /proc/$1/status; }

measure() {  # name, command that serves on port 2600
  local name=$1; shift
  "$@" & local pid=$!
  sleep 0.5
  local out; out=$($load send 2600 $clients $messages)
  local rate; rate=$(sed -E "s/.*: ([0-9]+) messages.*/\1/" <<<"$out")
  local peak; peak=$(peak_kib $pid)
  local base; base=$(rss_kib $pid)
  $load idle 2600 $idle 3 >/dev/null & local idler=$!
  sleep 2
  local held; held=$(rss_kib $pid)
  wait $idler
  kill $pid; wait $pid 2>/dev/null || true
  printf "%-10s %8s msg/s  peak %6s KiB  %s idle sessions: +%s KiB\n" "$name" "$rate" "$peak" "$idle" $((held - base))
  eval "${name}_rate=$rate"
}

echo "$clients clients x $messages messages each, loopback"
measure corvane build-bench/bench_smtp_server 2600
measure smtpsink sh -c "exec smtp-sink -u nobody 127.0.0.1:2600 1024 2>/dev/null"
awk -v a="$corvane_rate" -v b="$smtpsink_rate" "BEGIN { printf \"throughput ratio corvane/smtp-sink: %.2f\n\", a / b }"
'
