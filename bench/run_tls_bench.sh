#!/usr/bin/env bash
# STARTTLS against Postfix's smtpd, both on loopback with the same certificate (ECDSA P-256),
# inside a private network namespace: handshakes per second (EHLO, STARTTLS, handshake, EHLO,
# QUIT; CLIENTS clients, SESSIONS sessions each), and the memory of IDLE sessions held open
# after the handshake against IDLE plain ones. Alternated, RUNS runs, median and spread.
# Then Postfix, as a sending MTA with smtp_tls_security_level = may, relays one message
# through Corvane's server and its log must say the TLS connection was made.
# Run by hand as root:  bench/run_tls_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/prepare_command_server_bench.sh

make_work_folder
export work CLIENTS=${CLIENTS:-4} SESSIONS=${SESSIONS:-500} IDLE=${IDLE:-300} RUNS=${RUNS:-3}

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
chmod 644 "$work/key.pem"  # Postfix's smtpd reads it as its own user in this private instance

# A private Postfix: smtpd with TLS on 2701; mail for bench.example relayed to 2700.
source bench/private_postfix.sh
write_private_postfix 2701 2700 <<CONF
default_process_limit = $((IDLE + 100))
smtpd_client_connection_count_limit = 0
smtpd_tls_cert_file = $work/cert.pem
smtpd_tls_key_file = $work/key.pem
smtpd_tls_security_level = may
smtp_tls_security_level = may
smtp_tls_loglevel = 1
CONF

exec unshare -n -- bash -euo pipefail -c '
shopt -s inherit_errexit
ip link set lo up
ulimit -n 8192
load=build-bench/smtp_load
server=
cleanup() {
  set +e
  [ -n "$server" ] && kill $server && wait $server
  postfix -c "$work/pf/etc" stop
  rm -rf "$work"
} >/dev/null 2>&1
trap cleanup EXIT
wait_port() { for i in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return; sleep 0.05; done; return 1; }
# Proportional set size: pages shared by Postfix'"'"'s processes count once in all.
pss_kib() { for p in "$@"; do awk "/^Pss:/ { print \$2 }" /proc/$p/smaps_rollup 2>/dev/null; done | awk "{ s += \$1 } END { print s + 0 }"; }
# The master and every process it started (smtpd, one for each session, tlsmgr, ...).
postfix_pids() { local master; master=$(tr -d " " < "$work/pf/queue/pid/master.pid"); echo $master $(pgrep -P $master); }
median() { tr " " "\n" | grep . | sort -n | awk "{ v[NR] = \$1 } END { printf \"%d (%d..%d)\", v[int((NR + 1) / 2)], v[1], v[NR] }"; }

start() {
  case $1 in
    corvane)
      nice -n -10 build-bench/bench_smtp_server 2700 $((IDLE + 100)) "$work/cert.pem" "$work/key.pem" &
      server=$!; wait_port 2700; port=2700 ;;
    postfix)
      nice -n -10 postfix -c "$work/pf/etc" start >/dev/null 2>&1; wait_port 2701; port=2701 ;;
  esac
}
stop() {
  case $1 in
    corvane) kill $server; wait $server 2>/dev/null || true; server= ;;
    postfix) postfix -c "$work/pf/etc" stop >/dev/null 2>&1 || true ;;
  esac
  sleep 1
}
pids_of() { if [ $1 = corvane ]; then echo $server; else postfix_pids; fi; }
# The memory of IDLE sessions of `mode` (idle or tlsidle) on a server just started: the whole
# server (every process of Postfix) before and while they are held open.
idle_cost() {
  local before after holder
  before=$(pss_kib $(pids_of $1))
  $load $2 $port $IDLE 6 >/dev/null & holder=$!
  sleep 5
  after=$(pss_kib $(pids_of $1))
  wait $holder
  sleep 1
  echo $(( (after - before) / IDLE ))
}

declare -A rate plain tls
for run in $(seq $RUNS); do
  order="corvane postfix"; [ $((run % 2)) -eq 0 ] && order="postfix corvane"
  for name in $order; do
    start $name
    $load tls $port $CLIENTS 20 >/dev/null  # warm-up
    rate[$name]+="$($load tls $port $CLIENTS $SESSIONS | sed -E "s/.*: ([0-9]+) handshakes.*/\1/") "
    stop $name
    for mode in idle tlsidle; do
      start $name
      $load tls $port 1 1 >/dev/null  # the TLS library loaded and the first session made in both
      sleep 1
      cost=$(idle_cost $name $mode)
      if [ $mode = idle ]; then plain[$name]+="$cost "; else tls[$name]+="$cost "; fi
      stop $name
    done
  done
done

echo "$CLIENTS clients x $SESSIONS STARTTLS sessions; $IDLE idle sessions; $RUNS alternated runs, median (spread)"
for name in corvane postfix; do
  printf "%-8s %s handshakes/s  idle plain %s KiB/session  idle TLS %s KiB/session\n" $name \
    "$(median <<<"${rate[$name]}")" "$(median <<<"${plain[$name]}")" "$(median <<<"${tls[$name]}")"
done
c=$(median <<<"${rate[corvane]}"); p=$(median <<<"${rate[postfix]}")
ct=$(median <<<"${tls[corvane]}"); cp=$(median <<<"${plain[corvane]}")
awk -v a="${c%% *}" -v b="${p%% *}" -v t="${ct%% *}" -v q="${cp%% *}" \
  "BEGIN { printf \"handshake ratio corvane/postfix: %.2f (goal >= 1); corvane TLS over plain: %d KiB/session (goal < 50)\n\", a / b, t - q }"

# Interop: Postfix sends over STARTTLS to Corvane.
start corvane
nice -n -10 postfix -c "$work/pf/etc" start >/dev/null 2>&1; wait_port 2701
$load send 2701 1 1 >/dev/null
for i in $(seq 100); do grep -q "status=sent" "$work/pf/maillog" 2>/dev/null && break; sleep 0.1; done
if grep -q "TLS connection established to 127.0.0.1\[127.0.0.1\]:2700" "$work/pf/maillog" &&
   grep -q "relay=127.0.0.1\[127.0.0.1\]:2700.*status=sent" "$work/pf/maillog"; then
  echo "interop: Postfix relayed a message to Corvane over TLS: $(grep -o "TLS connection established to [^ ]* *[^ ]*" "$work/pf/maillog" | head -1)"
else
  echo "interop: FAILED"; grep -E "TLS|status=" "$work/pf/maillog" || true; exit 1
fi
postfix -c "$work/pf/etc" stop >/dev/null 2>&1 || true
'
