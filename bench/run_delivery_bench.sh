#!/usr/bin/env bash
# End to end on loopback: a real client sends through a relay to a real exchanger (Postfix's
# smtp-sink, one dump file per message); we time from the first message sent until the
# exchanger holds them all. The relay is Corvane (accepted, spooled, scanned, swept,
# delivered), then Postfix configured as a relay to the same exchanger, started from here
# with its own config folder and port; both make a message durable before their 250.
# Alternated, RUNS (default 3) runs, median and spread. Run by hand as root:
#   bench/run_delivery_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/private_postfix.sh
prepare_postfix_bench Corvane corvane-lookup smtp_load

make_work_folder
export work CLIENTS=${CLIENTS:-10} MESSAGES=${MESSAGES:-100} RUNS=${RUNS:-3} CORVANE=${CORVANE:-build-bench/Corvane}

# A private Postfix instance: relay for bench.example to the exchanger, logging to a file.
write_private_postfix 2801 2802 <<CONF
smtp_tls_security_level = none
smtpd_tls_security_level = none
CONF

exec unshare -n -- bash -euo pipefail -c '
shopt -s inherit_errexit
ip link set lo up
ulimit -n 8192
total=$((CLIENTS * MESSAGES))
sink=
cleanup() {  # every step, whatever failed before it
  set +e
  [ -n "$sink" ] && kill $sink && wait $sink
  if [ -f "$work/corvane.pid" ]; then
    pid=$(cat "$work/corvane.pid"); kill $pid
    for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  fi
  postfix -c "$work/pf/etc" stop
  rm -rf "$work"
} >/dev/null 2>&1
trap cleanup EXIT
mkdir -p "$work/sink"
chown nobody "$work/sink"

# The exchanger: one file per message received, at the priority of the relays.
nice -n -10 smtp-sink -u nobody -m 1000 -d "$work/sink/m." 127.0.0.1:2802 4096 &
sink=$!
for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/2802) 2>/dev/null && break; sleep 0.05; done

# Sends the load to PORT and prints the messages per second until the sink holds them all.
measure() {
  find "$work/sink" -type f -delete
  local start=$(date +%s.%N)
  build-bench/smtp_load send $1 $CLIENTS $MESSAGES >/dev/null
  local deadline=$((SECONDS + 300))
  while [ "$(find "$work/sink" -type f | wc -l)" -lt $total ]; do
    [ $SECONDS -lt $deadline ] || { echo "not all messages reached the exchanger" >&2; return 1; }
    sleep 0.02
  done
  local end=$(date +%s.%N)
  awk -v n=$total -v a=$start -v b=$end "BEGIN { printf \"%.0f\", n / (b - a) }"
}

run_corvane() {
  rm -rf "$work/home"; mkdir -p "$work/home"
  printf "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=2800\r\nHold_Emails=0\r\n[Update]\r\nAutomaticly=0\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=2802\r\n[Spam]\r\nGreylisting=0\r\nSLS/RBL=0\r\nBlockedWords=1\r\n" > "$work/home/config.txt"
  printf "VIAGRA\r\n" > "$work/home/Blocked_Words.txt"
  CORVANE_STARTUP_MS=50 CORVANE_SWEEP_MS=200 "$CORVANE" --headless --home "$work/home" >/dev/null 2>&1 &
  corvane=$!
  echo $corvane > "$work/corvane.pid"
  for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/2800) 2>/dev/null && break; sleep 0.05; done
  sleep 1
  measure 2800
  kill $corvane; wait $corvane 2>/dev/null || true
  rm -f "$work/corvane.pid"
}
run_postfix() {
  # Postfix runs at the priority Corvane gives itself.
  nice -n -10 postfix -c "$work/pf/etc" start >/dev/null 2>&1
  for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/2801) 2>/dev/null && break; sleep 0.05; done
  sleep 1
  measure 2801
  postfix -c "$work/pf/etc" stop >/dev/null 2>&1 || true
  sleep 1
}
median() { tr " " "\n" | grep . | sort -n | awk "{ v[NR] = \$1 } END { printf \"%d (%d..%d)\", v[int((NR + 1) / 2)], v[1], v[NR] }"; }

corvane_rates=; postfix_rates=
for run in $(seq $RUNS); do
  if [ $((run % 2)) = 1 ]; then
    corvane_rates+="$(run_corvane) "; postfix_rates+="$(run_postfix) "
  else
    postfix_rates+="$(run_postfix) "; corvane_rates+="$(run_corvane) "
  fi
done
kill $sink; wait $sink 2>/dev/null || true; sink=

c=$(median <<<"$corvane_rates"); p=$(median <<<"$postfix_rates")
echo "$CLIENTS clients x $MESSAGES messages, client -> relay -> smtp-sink, all delivered, $RUNS alternated runs, median (spread)"
echo "corvane (sweep every 200 ms): $c msg/s"
echo "postfix relay:                $p msg/s"
awk -v a="${c%% *}" -v b="${p%% *}" "BEGIN { printf \"ratio corvane/postfix: %.2f (goal >= 1.5)\n\", a / b }"
'
