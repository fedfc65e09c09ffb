#!/usr/bin/env bash
# The filter server under load, headless, with a real DNS server (dnsmasq) for the block
# list, all on loopback inside a private network namespace. Run by hand as root:
#   bench/run_filter_bench.sh        (everything)
#   bench/run_filter_bench.sh kept   (only the answers kept for their TTL: a short run)
# 0. Answers kept for their TTL: the DNS queries an authoritative dnsmasq received for the
#    RCPT TO of one client, and their rate.
# 1. Block-list lookups: the RCPT TO latency with a lookup against a plain DNS query to the
#    same server (the overhead), and RCPT TO per second at 50 clients with a lookup each
#    against the same load without the block list (a ratio). Its dnsmasq gives NXDOMAIN
#    without an SOA, which is not kept: every RCPT TO still asks.
# 2. Messages per second through greylisting, retry, intake and the word scan, for 1, 10 and
#    100 concurrent clients, against the bare SMTP command server with the same load.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
cmake --build build-bench --target Corvane bench_smtp_server smtp_load >/dev/null

exec unshare -n -- bash -euo pipefail -c '
only=${1:-}
ip link set lo up
ulimit -n 8192
load=build-bench/smtp_load
home=$(mktemp -d)
dnslog=$(mktemp)
corvane=; dns=; bare=; authdns=
cleanup() {  # every step, whatever failed before it
  set +e
  for pid in $corvane $dns $bare $authdns; do kill $pid && wait $pid; done
  rm -rf "$home" "$dnslog"
} >/dev/null 2>&1
trap cleanup EXIT

# Corvane raises itself to nice -10 (its high priority class); its peers run there too.
nice -n -10 dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --listen-address=127.0.0.1 \
  --bind-interfaces --port=5353 --user=root --pid-file= \
  --address=/2.0.0.127.bl.spamcop.net/127.0.0.2 --address=/bl.spamcop.net/ &
dns=$!

run_corvane() {  # spam filters, port 2700; then optionally grey list keys and blocked words
  rm -rf "$home"/*
  printf "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=2700\r\n[Update]\r\nAutomaticly=0\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=9\r\n[Spam]\r\n%b" "$1" > "$home/config.txt"
  printf "VIAGRA\r\nCASINO\r\nLOTTERY\r\n" > "$home/Blocked_Words.txt"
  awk -v n="${2:-0}" "BEGIN { for (i = 0; i < n; i++) printf \"r%d@b.example - 10.%d.%d.%d - s%d@x.example\r\n\", i, int(i / 65536) % 256, int(i / 256) % 256, i % 256, i }" > "$home/Greylist.txt"
  awk -v n="${3:-0}" "BEGIN { for (i = 0; i < n; i++) printf \"WORD%05dX\r\n\", i }" >> "$home/Blocked_Words.txt"
  CORVANE_STARTUP_MS=50 CORVANE_DNS=127.0.0.1:${dns_port:-5353} build-bench/Corvane --headless --home "$home" >/dev/null 2>&1 &
  corvane=$!
  for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/2700) 2>/dev/null && break; sleep 0.05; done
}
stop_corvane() { kill $corvane; wait $corvane 2>/dev/null || true; corvane=; }

# The zone served with authority: the listing and NXDOMAIN (with an SOA of the zone) carry
# 300 s, as the server of a block list does; its statistics count the queries it answered.
nice -n -10 dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts --listen-address=127.0.0.1 \
  --bind-interfaces --port=5354 --user=root --pid-file= --log-facility="$dnslog" \
  --auth-server=ns.bl.spamcop.net,127.0.0.1 --auth-zone=bl.spamcop.net --auth-ttl=300 \
  --host-record=2.0.0.127.bl.spamcop.net,127.0.0.2 &
authdns=$!
asked() {  # the queries the authoritative dnsmasq answered so far, from its statistics
  local said
  said=$(grep -c "queries for authoritative zones" "$dnslog" || true)
  kill -USR1 $authdns
  for i in $(seq 100); do [ "$(grep -c "queries for authoritative zones" "$dnslog")" -gt "$said" ] && break; sleep 0.02; done
  grep -o "queries for authoritative zones [0-9]*" "$dnslog" | tail -n 1 | grep -o "[0-9]*$"
}
kept_rcpts=${KEPT_RCPTS:-5000}
echo "== one client, the block list answers kept for their TTL (authoritative dnsmasq, 300 s)"
for i in $(seq 100); do $load dns 5354 1.0.0.127.bl.spamcop.net 1 >/dev/null 2>&1 && break; sleep 0.05; done
dns_port=5354 run_corvane "SLS/RBL=1\r\nGreylisting=0\r\n"
before=$(asked)
kept=$($load rcpt 2700 127.0.0.1 $kept_rcpts)
after=$(asked)
stop_corvane
echo "one client, not listed: $kept"
echo "DNS queries dnsmasq received for the $((kept_rcpts + 1)) RCPT TO of one client: $((after - before))"
[ "$only" = kept ] && exit 0

echo "== block-list lookups (in process, against a plain DNS query to the same server)"
for i in $(seq 100); do $load dns 5353 1.0.0.127.bl.spamcop.net 1 >/dev/null 2>&1 && break; sleep 0.05; done
plain=$($load dns 5353 1.0.0.127.bl.spamcop.net 2000)
run_corvane "SLS/RBL=1\r\nGreylisting=0\r\n"
$load rcpt 2700 127.0.0.1 200 >/dev/null  # warm-up
lookup=$($load rcpt 2700 127.0.0.1 1000)
known=$($load rcpt 2700 127.0.0.2 1000)
rate=$($load rcpts 2700 50 200)
stop_corvane
run_corvane "SLS/RBL=0\r\nGreylisting=0\r\n"
$load rcpts 2700 50 20 >/dev/null  # warm-up
norate=$($load rcpts 2700 50 200)
stop_corvane
echo "plain DNS query:      $plain"
echo "RCPT TO with lookup:  $lookup"
echo "known spam client:    $known"
echo "50 clients, lookups:  $rate"
echo "50 clients, no list:  $norate"
median() { sed -E "s/.*median ([0-9]+) us.*/\1/" <<<"$1"; }
persec() { sed -E "s/.*: ([0-9]+) RCPT\/s.*/\1/" <<<"$1"; }
awk -v l="$(median "$lookup")" -v d="$(median "$plain")" -v r="$(persec "$rate")" -v n="$(persec "$norate")" \
  "BEGIN { printf \"lookup overhead over a plain query: %d us (goal < 500 us)\nlookup rate / rate without lookups at 50 clients: %.2f (%d RCPT/s; goal >= 6100, 50 x the 122 of a process per lookup)\n\", l - d, r / n, r }"

echo "== greylist retry, intake and scan (messages/s), 3 alternated runs, median (spread)"
spread() { tr " " "\n" | grep . | sort -n | awk "{ v[NR] = \$1 } END { printf \"%d (%d..%d)\", v[int((NR + 1) / 2)], v[1], v[NR] }"; }
msgrate() { sed -E "s/.*: ([0-9]+) messages.*/\1/"; }
for clients in 1 10 100; do
  per=$((1000 / clients)); [ $per -lt 10 ] && per=10
  filtered=; plain=
  for run in 1 2 3; do
    order="filter bare"; [ $run = 2 ] && order="bare filter"
    for who in $order; do
      if [ $who = filter ]; then
        run_corvane "SLS/RBL=0\r\nGreylisting=1\r\nGreylisting_Different_IPS=0\r\nBlockedWords=1\r\n"
        $load grey 2700 $clients 5 >/dev/null  # warm-up
        filtered+="$($load grey 2700 $clients $per | msgrate) "
        stop_corvane
      else
        nice -n -10 build-bench/bench_smtp_server 2701 & bare=$!
        sleep 0.3
        $load send 2701 $clients 5 >/dev/null  # warm-up
        plain+="$($load send 2701 $clients $per | msgrate) "
        kill $bare; wait $bare 2>/dev/null || true; bare=
      fi
    done
  done
  f=$(spread <<<"$filtered"); p=$(spread <<<"$plain")
  printf "%3d clients: corvane filtering %s msg/s, bare command server %s msg/s, ratio %s\n" \
    $clients "$f" "$p" "$(awk -v a="${f%% *}" -v b="${p%% *}" "BEGIN { printf \"%.2f\", a / b }")"
done
echo "== lists at size: 10 clients x 100 messages through greylisting, intake and the scan, 3 alternated runs"
median3() { tr " " "\n" | grep . | sort -n | sed -n 2p; }
declare -A listrate
for run in 1 2 3; do
  for setup in "empty 0 7" "grey50k 50000 7" "words1000 0 997"; do
    set -- $setup
    run_corvane "SLS/RBL=0\r\nGreylisting=1\r\nGreylisting_Different_IPS=0\r\nBlockedWords=1\r\n" $2 $3
    out=$($load grey 2700 10 100)
    stop_corvane
    listrate[$1]+="$(sed -E "s/.*: ([0-9]+) messages.*/\1/" <<<"$out") "
  done
done
e=$(median3 <<<"${listrate[empty]}"); g=$(median3 <<<"${listrate[grey50k]}"); w=$(median3 <<<"${listrate[words1000]}")
echo "10 words, empty grey list: $e msg/s (${listrate[empty]}); 50,000 grey keys: $g msg/s (${listrate[grey50k]}); 1,000 words: $w msg/s (${listrate[words1000]})"
awk -v e=$e -v g=$g -v w=$w "BEGIN { printf \"cost of 50,000 grey keys: %+.0f%% (goal < 10%%); cost of 1,000 words against 10: %.2fx (goal < 2x)\n\", (e / g - 1) * 100, e / w }"
kill $dns; wait $dns 2>/dev/null || true; dns=
' filter-bench "$@"

