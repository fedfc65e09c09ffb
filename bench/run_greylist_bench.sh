#!/usr/bin/env bash
# RCPT TO against a grey list of 1,000 and of 1,000,000 keys: Corvane headless on loopback,
# the keys in Greylist.txt at its start (100 keys for each of many client addresses, one
# sender domain each), greylisting and the different-domain rule on, the block list off, the
# bound in all raised over the keys (the bound for one client stays at its default).
# One client, 127.0.0.1, sends RCPT TO for a known key (a lookup: 250) and for a new key
# each (an add: 451; past its 1,000 keys each add also removes its oldest). Also the time
# from the program start until the port takes connections, and the resident memory then.
# Server and client share one CPU: a round trip then costs the work of both ends, not the
# wake-up of an idle virtual CPU, which on this machine varies from run to run by tens of us.
# SIZES (default "1000 1000000"), alternated over RUNS (default 3) runs, median and spread;
# CORVANE=path measures another build. Run by hand as root: bench/run_greylist_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
cmake --build build-bench --target Corvane smtp_load >/dev/null
export RUNS=${RUNS:-3} COUNT=${COUNT:-2000} SIZES=${SIZES:-"1000 1000000"} CORVANE=${CORVANE:-build-bench/Corvane}

exec unshare -n -- bash -euo pipefail -c '
ip link set lo up
work=$(mktemp -d)
corvane=
cleanup() {
  set +e
  [ -n "$corvane" ] && kill $corvane && wait $corvane
  rm -rf "$work"
} >/dev/null 2>&1
trap cleanup EXIT
load="taskset -c 1 build-bench/smtp_load"
for size in $SIZES; do  # sorted by recipient, as Corvane writes the file
  awk -v n=$size "BEGIN { for (i = 0; i < n; i++) { c = int(i / 100);
    printf \"r%07d@office.example - 10.%d.%d.%d - s%d@d%d.example\r\n\", i, int(c / 65536) % 256, int(c / 256) % 256, c % 256, i, c } }" \
    > "$work/grey$size.txt"
done
start_corvane() {  # $1: the number of keys
  home="$work/home"; rm -rf "$home"; mkdir -p "$home"
  printf "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=2700\r\nAccepted_Domains=bench.example\r\n[Update]\r\nAutomaticly=0\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=9\r\n[Spam]\r\nGreylisting=1\r\nGreylisting_Different_IPS=1\r\nGreylisting_Max_Keys=2000000\r\nSLS/RBL=0\r\n" > "$home/config.txt"
  cp "$work/grey$1.txt" "$home/Greylist.txt"
  local began=$(date +%s%N)
  CORVANE_STARTUP_MS=50 CORVANE_SWEEP_MS=3600000 taskset -c 1 "$CORVANE" --headless --home "$home" >/dev/null 2>&1 &
  corvane=$!
  for i in $(seq 1200); do (exec 3<>/dev/tcp/127.0.0.1/2700) 2>/dev/null && break; sleep 0.05; done
  started_ms=$(( ($(date +%s%N) - began) / 1000000 ))
  rss_mib=$(( $(awk "/^VmRSS/ { print \$2 }" /proc/$corvane/status) / 1024 ))
}
stop_corvane() { kill $corvane; wait $corvane 2>/dev/null || true; corvane=; }
median_of() { tr " " "\n" | grep . | sort -n | awk "{ v[NR] = \$1 } END { printf \"%d (%d..%d)\", v[int((NR + 1) / 2)], v[1], v[NR] }"; }
us() { sed -E "s/.*median ([0-9]+) us, p95 ([0-9]+) us.*/\1/" <<<"$1"; }
p95() { sed -E "s/.*median ([0-9]+) us, p95 ([0-9]+) us.*/\2/" <<<"$1"; }
declare -A known known95 added added95 start rss
for run in $(seq $RUNS); do
  order=$SIZES; [ $((run % 2)) = 0 ] && order=$(tr " " "\n" <<<"$SIZES" | tac | tr "\n" " ")
  for size in $order; do
    start_corvane $size
    $load rcpt 2700 127.0.0.1 200 >/dev/null  # warm-up; its first RCPT adds the known key
    line=$($load rcpt 2700 127.0.0.1 $COUNT)
    case "$line" in *"reply 250"*) ;; *) echo "unexpected: $line"; exit 1 ;; esac
    known[$size]+="$(us "$line") "; known95[$size]+="$(p95 "$line") "
    line=$($load newkeys 2700 127.0.0.1 $COUNT)
    case "$line" in *"reply 451"*) ;; *) echo "unexpected: $line"; exit 1 ;; esac
    added[$size]+="$(us "$line") "; added95[$size]+="$(p95 "$line") "
    start[$size]+="$started_ms "; rss[$size]+="$rss_mib "
    stop_corvane
  done
done
echo "$COUNT RCPT TO from one client against a grey list of N keys, $RUNS alternated runs, median (spread)"
for size in $SIZES; do
  printf "%8d keys: known key %s us (p95 %s), new key %s us (p95 %s); start %s ms, %s MiB\n" $size \
    "$(median_of <<<"${known[$size]}")" "$(median_of <<<"${known95[$size]}")" \
    "$(median_of <<<"${added[$size]}")" "$(median_of <<<"${added95[$size]}")" \
    "$(median_of <<<"${start[$size]}")" "$(median_of <<<"${rss[$size]}")"
done
set -- $SIZES; small=$1; large=${!#}
m() { median_of <<<"$1" | cut -d" " -f1; }
awk -v ks=$(m "${known[$small]}") -v kl=$(m "${known[$large]}") -v as=$(m "${added[$small]}") -v al=$(m "${added[$large]}") \
  -v s=$small -v l=$large "BEGIN { printf \"RCPT at %d keys / at %d keys: known key %.2f, new key %.2f (goal <= 2)\n\", l, s, kl / ks, al / as }"
'
