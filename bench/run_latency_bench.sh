#!/usr/bin/env bash
# Delivery latency on loopback: one client sends COUNT (default 200) small messages one
# after another, PAUSE_MS (default 20) apart, through a relay to an exchanger; the latency
# of a message is the time from the relay's 250 to its end of data until the exchanger's
# 250 to the same message (bench/latency_tools.py: the client notes the one, the exchanger,
# aiosmtpd, the other, by Subject, both from the system clock). The relay is Corvane with
# [Server] Deliver_At_Once=1 (greylisting and the block list off, the sweep's interval at
# its default), then a private Postfix relay (bench/private_postfix.sh) to the same
# exchanger; every message must arrive exactly once. Both relays and the exchanger run at
# the priority Corvane gives itself; WARM (default 20) messages warm each relay up before
# each run; RUNS (default 3) alternated runs, median and spread of each run's p50 and p99.
# Run by hand as root:
#   bench/run_latency_bench.sh
#   COUNT=20 RUNS=1 bench/run_latency_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
source bench/private_postfix.sh
prepare_postfix_bench Corvane

make_work_folder
export work COUNT=${COUNT:-200} PAUSE_MS=${PAUSE_MS:-20} WARM=${WARM:-20} RUNS=${RUNS:-3} \
  CORVANE=${CORVANE:-build-bench/Corvane}

write_private_postfix 2801 2802 <<CONF
smtp_tls_security_level = none
smtpd_tls_security_level = none
CONF

exec unshare -n -- bash -euo pipefail -c '
shopt -s inherit_errexit
ip link set lo up
exchanger=
cleanup() {  # every step, whatever failed before it; a run leaves its pid in a file
  set +e
  [ -f "$work/corvane.pid" ] && kill $(cat "$work/corvane.pid") && sleep 0.5
  [ -n "$exchanger" ] && kill $exchanger && wait $exchanger
  postfix -c "$work/pf/etc" stop
  rm -rf "$work"
} >/dev/null 2>&1
trap cleanup EXIT
tools=bench/latency_tools.py
echo "load before the runs: $(cut -d" " -f1-3 /proc/loadavg)"

nice -n -10 /usr/bin/python3 $tools exchanger 2802 "$work/arrived" > "$work/exchanger.out" &
exchanger=$!
wait_port() { for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return; sleep 0.05; done; return 1; }
wait_port 2802

# Sends N messages of TAG to PORT, paced, and waits until the exchanger has them all.
send() {  # PORT N TAG
  /usr/bin/python3 $tools client $1 $2 $PAUSE_MS $3 "$work/sent"
  for i in $(seq 600); do
    [ "$(grep -c "^$3-" "$work/arrived" || true)" -lt $2 ] || return 0
    sleep 0.05
  done
  echo "$3: not all messages reached the exchanger" >&2; return 1
}
measure() {  # PORT TAG: a warm-up, then the run; prints "P50 P99"
  send $1 $WARM warm$2
  send $1 $COUNT $2
  sleep 1  # anything sent twice would come now
  /usr/bin/python3 $tools report "$work/sent" "$work/arrived" $2 $COUNT | cut -d" " -f1-2
}

run_corvane() {  # TAG
  local home="$work/home"
  rm -rf "$home"; mkdir -p "$home"
  printf "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=2800\r\nHold_Emails=0\r\nDeliver_At_Once=1\r\nAccepted_Domains=bench.example\r\n[Update]\r\nAutomaticly=0\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=2802\r\n[Spam]\r\nGreylisting=0\r\nSLS/RBL=0\r\n" > "$home/config.txt"
  CORVANE_STARTUP_MS=0 "$CORVANE" --headless --home "$home" >"$work/$1.out" 2>&1 &
  local corvane=$!
  echo $corvane > "$work/corvane.pid"
  wait_port 2800
  sleep 0.5
  measure 2800 $1
  kill $corvane; wait $corvane 2>/dev/null || true; rm "$work/corvane.pid"
  local left=$(find "$home/MSG-IN" -name "*.eml" | wc -l)
  [ $left = 0 ] || { echo "$1: $left files left in the spool" >&2; return 1; }
  grep -v -e "^Start$" -e "^Server st" -e "^Last Corvane Smtp Server Action" -e "^Last Exchanger Action" -e "^$" "$work/$1.out" >> "$work/diagnostics" || true
}
run_postfix() {  # TAG
  nice -n -10 postfix -c "$work/pf/etc" start >/dev/null 2>&1
  wait_port 2801
  sleep 0.5
  measure 2801 $1
  postfix -c "$work/pf/etc" stop >/dev/null 2>&1 || true
  sleep 1
}

# Median and spread of the numbers on standard input, in the form of the input.
median() { tr " " "\n" | grep . | sort -g | awk "{ v[NR] = \$1 } END { printf \"%s (%s..%s)\", v[int((NR + 1) / 2)], v[1], v[NR] }"; }
c50= c99= p50= p99=
for run in $(seq $RUNS); do
  order="corvane postfix"; [ $((run % 2)) = 0 ] && order="postfix corvane"
  for relay in $order; do
    got=$(run_$relay $relay$run)
    read -r a b <<<"$got"
    if [ $relay = corvane ]; then c50+="$a "; c99+="$b "; else p50+="$a "; p99+="$b "; fi
  done
done

echo "$COUNT messages from one client, $PAUSE_MS ms apart; from the relay'\''s 250 to the exchanger'\''s 250, $RUNS alternated runs, median (spread) of the runs'\'' percentiles"
echo "corvane (Deliver_At_Once=1): p50 $(median <<<"$c50") ms, p99 $(median <<<"$c99") ms"
echo "postfix relay:               p50 $(median <<<"$p50") ms, p99 $(median <<<"$p99") ms"
awk -v a="$(median <<<"$c50" | cut -d" " -f1)" -v b="$(median <<<"$p50" | cut -d" " -f1)" \
    -v c="$(median <<<"$c99" | cut -d" " -f1)" -v d="$(median <<<"$p99" | cut -d" " -f1)" \
  "BEGIN { printf \"latency ratio corvane/postfix: p50 %.2f, p99 %.2f\n\", a / b, c / d }"
if [ -s "$work/diagnostics" ]; then
  echo "corvane diagnostics ($(wc -l < "$work/diagnostics") lines), the first:"
  sort "$work/diagnostics" | uniq -c | sort -rn | head -5
else
  echo "corvane diagnostics: none"
fi
'
