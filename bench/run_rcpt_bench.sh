#!/usr/bin/env bash
# RCPT TO replies per second from CLIENTS (default 10) concurrent clients, each sending COUNT
# (default 5000) RCPT TO over one connection (MAIL FROM first, a new transaction every 50),
# Corvane against a private Postfix smtpd, both asking the same dnsmasq about the client
# (127.0.0.1, not listed) in a block-list zone it serves with authority: the NXDOMAIN carries
# the zone's SOA and 300 s, so whoever keeps answers may keep it.
#   Corvane: greylisting on (Greylisting_Different_IPS at its default), the block list on,
#            bench.example accepted; its normal work for a RCPT TO.
#   Postfix: smtpd_recipient_restrictions = reject_rbl_client bl.spamcop.net,
#            permit_mynetworks, reject_unauth_destination; bench.example a relay domain.
# Two rows:
#   (a) every RCPT TO names a new recipient: Corvane adds a grey list key and answers 451,
#       Postfix answers 250; every reply counts (the two servers do different work);
#   (b) every RCPT TO names the same recipient: a known key for Corvane (250) after the one
#       session that makes it (the warm-up), Postfix as in (a).
# Alternated runs (RUNS, default 5), each server started afresh and warmed up (WARMUP,
# default 200 RCPT TO per client); median and spread; the queries dnsmasq answered during
# each server's run, from its statistics (SIGUSR1). Both servers, dnsmasq and Postfix's
# processes run at Corvane's own raised priority (nice -10); the client at the default.
# Everything on loopback in a private network namespace; a private mount namespace gives
# Postfix's resolver (/etc/resolv.conf) the loopback dnsmasq. Run by hand as root:
#   bench/run_rcpt_bench.sh
#   CLIENTS=4 COUNT=300 RUNS=1 bench/run_rcpt_bench.sh   (a short run)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/private_postfix.sh
prepare_postfix_bench Corvane smtp_load

make_work_folder
export work CLIENTS=${CLIENTS:-10} COUNT=${COUNT:-5000} WARMUP=${WARMUP:-200} RUNS=${RUNS:-5}
export CORVANE=${CORVANE:-build-bench/Corvane}

# A private Postfix smtpd on 127.0.0.1:2901; nothing is ever relayed (no DATA is sent). The
# junk command limit is raised so the RSET every 50 recipients never slows a long run down.
# Its inflow control is off: smtpd opens a queue file at the first recipient it accepts, and
# each takes a token from the master that only mail moving on through the queue gives
# back; this load abandons every transaction, so past about 100 of them each first RCPT TO
# waited in_flow_delay (1 s) and Postfix fell to under 600 RCPT/s. No local delivery, so no
# alias tables (the system has none: each smtpd logged an error).
write_private_postfix 2901 2902 <<CONF
smtp_tls_security_level = none
smtpd_tls_security_level = none
alias_maps =
in_flow_delay = 0s
smtpd_recipient_restrictions = reject_rbl_client bl.spamcop.net, permit_mynetworks, reject_unauth_destination
smtpd_junk_command_limit = 100000
CONF
printf "nameserver 127.0.0.1\n" > "$work/resolv.conf"

exec unshare -n -m -- bash -euo pipefail -c '
shopt -s inherit_errexit
ip link set lo up
mount --bind "$work/resolv.conf" /etc/resolv.conf  # this mount namespace only
ulimit -n 8192
load=build-bench/smtp_load
dns=; corvane=
cleanup() {  # every step, whatever failed before it
  set +e
  [ -n "$corvane" ] && kill $corvane && wait $corvane
  postfix -c "$work/pf/etc" stop
  [ -n "$dns" ] && kill $dns && wait $dns
  rm -rf "$work"
} >/dev/null 2>&1
trap cleanup EXIT

echo "load at start: $(cut -d" " -f1-3 /proc/loadavg) ($(nproc) cores)"

# The block-list zone served with authority, on the port the system resolver asks: the
# listing and the NXDOMAIN (with the zone SOA) carry 300 s, as a block list server does.
nice -n -10 dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --listen-address=127.0.0.1 \
  --bind-interfaces --port=53 --user=root --pid-file= --log-facility="$work/dns.log" \
  --auth-server=ns.bl.spamcop.net,127.0.0.1 --auth-zone=bl.spamcop.net --auth-ttl=300 \
  --host-record=2.0.0.127.bl.spamcop.net,127.0.0.2 &
dns=$!
for i in $(seq 100); do $load dns 53 1.0.0.127.bl.spamcop.net 1 >/dev/null 2>&1 && break; sleep 0.05; done
asked() {  # the queries dnsmasq answered so far (authoritative zones), from its statistics
  local said
  said=$(grep -c "queries for authoritative zones" "$work/dns.log" || true)
  kill -USR1 $dns
  for i in $(seq 100); do [ "$(grep -c "queries for authoritative zones" "$work/dns.log")" -gt "$said" ] && break; sleep 0.02; done
  grep -o "queries for authoritative zones [0-9]*" "$work/dns.log" | tail -n 1 | grep -o "[0-9]*$"
}
wait_port() {  # PORT open|closed
  for i in $(seq 200); do
    if (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null; then [ $2 = open ] && return 0
    else [ $2 = closed ] && return 0; fi
    sleep 0.05
  done
  echo "port $1 not $2" >&2; return 1
}

start_corvane() {
  rm -rf "$work/home"; mkdir -p "$work/home"
  printf "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=2900\r\nAccepted_Domains=bench.example\r\nMax_Sessions_Per_IP=%d\r\n[Update]\r\nAutomaticly=0\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=2902\r\n[DNS Settings]\r\nDNS IP=127.0.0.1\r\n[Spam]\r\nGreylisting=1\r\nSLS/RBL=1\r\n" \
    $((CLIENTS + 10)) > "$work/home/config.txt"
  echo "== corvane $1" >> "$work/corvane.err"
  CORVANE_STARTUP_MS=50 CORVANE_DNS=127.0.0.1:53 "$CORVANE" --headless --home "$work/home" >/dev/null 2>>"$work/corvane.err" &
  corvane=$!
  wait_port 2900 open
}
stop_corvane() { kill $corvane; wait $corvane 2>/dev/null || true; corvane=; }
start_postfix() {
  nice -n -10 postfix -c "$work/pf/etc" start >/dev/null 2>&1
  wait_port 2901 open
}
stop_postfix() {
  postfix -c "$work/pf/etc" stop >/dev/null 2>&1 || true
  wait_port 2901 closed
  sleep 0.5  # its smtpd processes end after the master
}
nice_of() {  # the nice values of a process and of its children
  { ps -o ni= -p $1; ps -o ni= --ppid $1; } | tr -s " \n" " "
}

# Each reply as expected first: the client not listed and a listed one, on both servers.
start_corvane check
c1=$($load rcpt 2900 127.0.0.1 1); c2=$($load rcpt 2900 127.0.0.2 1)
echo "priority (nice): corvane $(nice_of $corvane)"
stop_corvane
start_postfix
p1=$($load rcpt 2901 127.0.0.1 1); p2=$($load rcpt 2901 127.0.0.2 1)
echo "priority (nice): postfix master and children $(nice_of $(cat "$work/pf/queue/pid/master.pid"))"
stop_postfix
echo "check, two RCPT TO of one session each: corvane ${c1%%:*}; ${c2%%:*}"
echo "                                        postfix ${p1%%:*}; ${p2%%:*}"
case "$c1 $c2 $p1 $p2" in
  *"127.0.0.1 (reply 250)"*"127.0.0.2 (reply 550)"*"127.0.0.1 (reply 250)"*"127.0.0.2 (reply 554)"*) ;;
  *) echo "unexpected replies in the check" >&2; exit 1 ;;
esac

# One server run: started, warmed up, measured, stopped; sets rate, queries and replies.
run() {  # corvane|postfix new|same
  local port=2900 mode=newrcpts out
  [ $1 = postfix ] && port=2901
  [ $2 = same ] && mode=rcpts
  local before=$(asked)
  if [ $1 = corvane ]; then start_corvane $2; else start_postfix; fi
  # The same recipient: one session makes the key (451), then it is known (250).
  [ $2 = same ] && $load rcpt $port 127.0.0.1 1 >/dev/null
  $load $mode $port $CLIENTS $WARMUP >/dev/null
  out=$($load $mode $port $CLIENTS $COUNT) || { echo "$1 $2: $out" >&2; exit 1; }
  if [ $1 = corvane ]; then stop_corvane; else stop_postfix; fi
  queries=$(( $(asked) - before ))
  rate=$(sed -E "s/.*: ([0-9]+) RCPT\/s.*/\1/" <<<"$out" | head -n 1)
  replies=$(grep "^replies:" <<<"$out" || echo "replies: 250 x $((CLIENTS * COUNT))")
}
declare -A rates dnsq said
for r in $(seq $RUNS); do
  for row in new same; do
    order="corvane postfix"; [ $((r % 2)) = 0 ] && order="postfix corvane"
    for who in $order; do
      run $who $row
      rates[$who.$row]+="$rate "; dnsq[$who.$row]+="$queries "; said[$who.$row]=${replies#replies: }
    done
  done
done
stop_dns() { kill $dns; wait $dns 2>/dev/null || true; dns=; }
stop_dns

spread() { tr " " "\n" | grep . | sort -n | awk "{ v[NR] = \$1 } END { printf \"%d (%d..%d)\", v[int((NR + 1) / 2)], v[1], v[NR] }"; }
total=$((CLIENTS * COUNT))
echo "$CLIENTS clients x $COUNT RCPT TO, $RUNS alternated runs after a warm-up of $CLIENTS x $WARMUP, median (spread), RCPT/s"
for row in new same; do
  c=$(spread <<<"${rates[corvane.$row]}"); p=$(spread <<<"${rates[postfix.$row]}")
  if [ $row = new ]; then
    label="(a) a new recipient each:"; cw="greylisting (new key) + block list"; pw="reject_rbl_client"
  else
    label="(b) the same recipient:  "; cw="greylisting (known key) + block list"; pw="reject_rbl_client"
  fi
  printf "%s corvane %s RCPT/s [%s; replies %s], postfix %s RCPT/s [%s; replies %s], corvane/postfix %s\n" \
    "$label" "$c" "$cw" "${said[corvane.$row]}" "$p" "$pw" "${said[postfix.$row]}" \
    "$(awk -v a="${c%% *}" -v b="${p%% *}" "BEGIN { printf \"%.2f\", a / b }")"
done
per_run=$((CLIENTS * (COUNT + WARMUP)))
echo "DNS queries dnsmasq answered in each server run (warm-up included), run by run:"
echo "  (a) $per_run RCPT TO in $((2 * CLIENTS)) sessions: corvane ${dnsq[corvane.new]% }; postfix ${dnsq[postfix.new]% }"
echo "  (b) $((per_run + 2)) RCPT TO in $((2 * CLIENTS + 1)) sessions: corvane ${dnsq[corvane.same]% }; postfix ${dnsq[postfix.same]% }"

# Anything either server said about trouble.
diag=$(grep -v "^== " "$work/corvane.err" | sed -E "s/[0-9]+/N/g" | sort | uniq -c | sort -rn || true)
echo "corvane diagnostics (standard error, all runs, digits as N): $([ -n "$diag" ] && echo || echo none)"
[ -n "$diag" ] && head -n 10 <<<"$diag"
warn=$(grep -E "warning|error|fatal|panic" "$work/pf/maillog" | sed -E "s/^.*(warning|error|fatal|panic)/\1/; s/[0-9]+/N/g" | sort | uniq -c | sort -rn || true)
echo "postfix warnings (its log, all runs, digits as N): $([ -n "$warn" ] && echo || echo none)"
[ -n "$warn" ] && head -n 10 <<<"$warn"
exit 0
'
