#!/usr/bin/env bash
# Connection bursts and many idle sessions: the SMTP command server against Postfix's
# smtp-sink with the same listen backlog, both on loopback inside a private network
# namespace, alternated, at the same priority. Run by hand as root:
#   bench/run_sessions_bench.sh            (RUNS=3 BURST=200 IDLE=10000)
# 1. BURST clients connect at the same moment: greeting latency p99 and stranded clients.
# 2. IDLE greeted sessions held open: the memory they cost in all, from /proc/meminfo
#    (anonymous user memory + kernel thread stacks + page tables), before and after; the
#    machine must be otherwise idle, as /proc/meminfo counts every process.
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/prepare_command_server_bench.sh

exec unshare -n -- bash -euo pipefail -c '
ip link set lo up
ulimit -n 20000
load=build-bench/smtp_load
runs=${RUNS:-3}; burst=${BURST:-200}; idle=${IDLE:-10000}
backlog=$(cat /proc/sys/net/core/somaxconn)

start_server() {  # corvane | smtpsink, on port 2600
  case $1 in
    corvane) build-bench/bench_smtp_server 2600 $((idle + 100)) & ;;
    smtpsink) smtp-sink -u nobody -m $((idle + 100)) 127.0.0.1:2600 $backlog 2>/dev/null & ;;
  esac
  server=$!
  for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/2600) 2>/dev/null && break; sleep 0.05; done
}
stop_server() { kill $server; wait $server 2>/dev/null || true; server=; sleep 0.3; }
server=; idler=
trap "kill \$server \$idler 2>/dev/null || true" EXIT
meminfo() { awk "/^(AnonPages|KernelStack|PageTables):/ {sum += \$2} END {print sum}" /proc/meminfo; }
median() { sort -n | awk "{a[NR]=\$1} END {print a[int((NR+1)/2)]}"; }
spread() { sort -n | awk "NR==1{lo=\$1} {hi=\$1} END {print lo \"..\" hi}"; }

declare -A p99 mem
for run in $(seq $runs); do
  order="corvane smtpsink"; [ $((run % 2)) -eq 0 ] && order="smtpsink corvane"
  for name in $order; do
    start_server $name
    $load burst 2600 20 10 >/dev/null  # warm-up
    out=$($load burst 2600 $burst 60)
    echo "run $run $name burst: $out"
    p99[$name]+="$(sed -E "s/.*p99 ([0-9.]+) ms.*/\1/" <<<"$out") "
    before=$(meminfo)
    opened=$(mktemp)
    $load idle 2600 $idle 8 >"$opened" & idler=$!
    for i in $(seq 600); do grep -q open "$opened" && break; sleep 0.05; done  # all greeted
    sleep 1
    after=$(meminfo)
    wait $idler; idler=; rm -f "$opened"
    echo "run $run $name $idle idle sessions: +$(( (after - before) / 1024 )) MiB"
    mem[$name]+="$(( (after - before) / 1024 )) "
    stop_server
  done
done
for name in corvane smtpsink; do
  echo "$name: burst p99 median $(tr " " "\n" <<<"${p99[$name]}" | grep . | median) ms ($(tr " " "\n" <<<"${p99[$name]}" | grep . | spread)), $idle idle sessions median $(tr " " "\n" <<<"${mem[$name]}" | grep . | median) MiB ($(tr " " "\n" <<<"${mem[$name]}" | grep . | spread))"
done
c=$(tr " " "\n" <<<"${p99[corvane]}" | grep . | median); s=$(tr " " "\n" <<<"${p99[smtpsink]}" | grep . | median)
awk -v c="$c" -v s="$s" "BEGIN { printf \"burst greeting p99 corvane/smtp-sink: %.2f (goal <= 1.5)\n\", c / s }"
cm=$(tr " " "\n" <<<"${mem[corvane]}" | grep . | median)
echo "corvane $idle idle sessions: $cm MiB in all (goal < 200 MB)"
'
