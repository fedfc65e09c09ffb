#!/usr/bin/env bash
# The cost of recipient verification once the answer is kept: RCPT TO latency from one
# client with "Verify_Recipients" on (every recipient known, asked once, then kept) against
# the same Corvane with it off; greylisting and the block list off, accepted domains set.
# The exchanger that answers the one question is aiosmtpd (tests/scripts/exchanger.py).
# Alternated, RUNS (default 3) runs, median and spread. Run by hand as root:
# bench/run_verify_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
cmake --build build-bench --target Corvane smtp_load >/dev/null
export RUNS=${RUNS:-3} COUNT=${COUNT:-2000} CORVANE=${CORVANE:-build-bench/Corvane}

exec unshare -n -- bash -euo pipefail -c '
ip link set lo up
work=$(mktemp -d)
corvane= exchanger=
cleanup() {
  set +e
  [ -n "$corvane" ] && kill $corvane && wait $corvane
  [ -n "$exchanger" ] && kill $exchanger && wait $exchanger
  rm -rf "$work"
} >/dev/null 2>&1
trap cleanup EXIT
mkdir -p "$work/exchanger"
/usr/bin/python3 tests/scripts/exchanger.py 2701 "$work/exchanger" >/dev/null &
exchanger=$!
start_corvane() {  # $1: Verify_Recipients
  home="$work/home$1"; rm -rf "$home"; mkdir -p "$home"
  printf "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=2700\r\nAccepted_Domains=bench.example\r\n[Update]\r\nAutomaticly=0\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=2701\r\nVerify_Recipients=$1\r\n[Spam]\r\nGreylisting=0\r\nSLS/RBL=0\r\n" > "$home/config.txt"
  CORVANE_STARTUP_MS=50 CORVANE_SWEEP_MS=3600000 "$CORVANE" --headless --home "$home" >/dev/null 2>&1 &
  corvane=$!
  for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/2700) 2>/dev/null && break; sleep 0.05; done
  sleep 0.5
}
stop_corvane() { kill $corvane; wait $corvane 2>/dev/null || true; corvane=; }
median_of() { tr " " "\n" | grep . | sort -n | awk "{ v[NR] = \$1 } END { printf \"%d (%d..%d)\", v[int((NR + 1) / 2)], v[1], v[NR] }"; }
declare -A got
for run in $(seq $RUNS); do
  order="0 1"; [ $((run % 2)) = 0 ] && order="1 0"
  for verify in $order; do
    start_corvane $verify
    build-bench/smtp_load rcpt 2700 127.0.0.1 200 >/dev/null  # warm-up; the one question
    line=$(build-bench/smtp_load rcpt 2700 127.0.0.1 $COUNT)
    case "$line" in *"reply 250"*) ;; *) echo "unexpected: $line"; exit 1 ;; esac
    got[$verify]+="$(sed -E "s/.*median ([0-9]+) us.*/\1/" <<<"$line") "
    stop_corvane
  done
done
questions=$(grep -c "^RCPT" "$work/exchanger/commands.log" || true)
off=$(median_of <<<"${got[0]}"); on=$(median_of <<<"${got[1]}")
echo "$COUNT RCPT TO from one client, $RUNS alternated runs, median latency (spread)"
echo "verification off:              $off us"
echo "verification on, answer kept:  $on us ($questions questions to the exchanger in all)"
echo "cost of a kept answer: $(( ${on%% *} - ${off%% *} )) us (goal < 50 us)"
'
