#!/usr/bin/env bash
# Throughput and memory of the SMTP command server against Postfix's smtp-sink, both on
# loopback inside a private network namespace, at the same priority, each warmed up, in
# alternating order over RUNS runs (median and spread). Two clients drive the load: ours
# (smtp_load) and Postfix's smtp-source. Run by hand as root:  bench/run_smtp_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/prepare_command_server_bench.sh

exec unshare -n -- bash -euo pipefail -c '
ip link set lo up
ulimit -n 8192
load=build-bench/smtp_load
runs=${RUNS:-3}; clients=${CLIENTS:-20}; messages=${MESSAGES:-500}; idle=${IDLE:-1000}
backlog=$(cat /proc/sys/net/core/somaxconn)

rss_kib() { awk "/VmRSS/ {print \$2}" /proc/$1/status; }
start_server() {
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
median() { tr " " "\n" | grep . | sort -n | awk "{a[NR]=\$1} END {print a[int((NR+1)/2)]}"; }
spread() { tr " " "\n" | grep . | sort -n | awk "NR==1{lo=\$1} {hi=\$1} END {print lo \"..\" hi}"; }

declare -A ours theirs idlemem
for run in $(seq $runs); do
  order="corvane smtpsink"; [ $((run % 2)) -eq 0 ] && order="smtpsink corvane"
  for name in $order; do
    start_server $name
    $load send 2600 $clients 50 >/dev/null  # warm-up
    out=$($load send 2600 $clients $messages)
    ours[$name]+="$(sed -E "s/.*: ([0-9]+) messages.*/\1/" <<<"$out") "
    total=$((clients * messages))
    t0=$(date +%s.%N)
    smtp-source -d -s $clients -m $total -l 200 -f load@bench.example -t office@bench.example 127.0.0.1:2600
    t1=$(date +%s.%N)
    theirs[$name]+="$(awk -v n=$total -v a=$t0 -v b=$t1 "BEGIN { printf \"%d\", n / (b - a) }") "
    base=$(rss_kib $server)
    $load idle 2600 $idle 4 >/dev/null & idler=$!
    sleep 3
    idlemem[$name]+="$(( $(rss_kib $server) - base )) "
    wait $idler; idler=
    stop_server
  done
done
echo "$clients clients x $messages messages, $runs runs, median (spread)"
for name in corvane smtpsink; do
  printf "%-9s smtp_load %6s msg/s (%s)  smtp-source %6s msg/s (%s)  %d idle sessions +%s KiB (%s)\n" $name \
    "$(median <<<"${ours[$name]}")" "$(spread <<<"${ours[$name]}")" \
    "$(median <<<"${theirs[$name]}")" "$(spread <<<"${theirs[$name]}")" $idle \
    "$(median <<<"${idlemem[$name]}")" "$(spread <<<"${idlemem[$name]}")"
done
awk -v a="$(median <<<"${ours[corvane]}")" -v b="$(median <<<"${ours[smtpsink]}")" \
    -v c="$(median <<<"${theirs[corvane]}")" -v d="$(median <<<"${theirs[smtpsink]}")" \
    "BEGIN { printf \"throughput ratio corvane/smtp-sink: %.2f (smtp_load), %.2f (smtp-source)\n\", a / b, c / d }"
'
