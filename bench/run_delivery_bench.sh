#!/usr/bin/env bash
# End to end on loopback: a real client sends through a relay to a real exchanger (the
# aiosmtpd server of the tests, one file per message); we time from the first message sent
# until the exchanger holds them all. The relay is Corvane (accepted, spooled, scanned,
# swept, delivered), then Postfix configured as a relay to the same exchanger, started from
# here with its own config folder and port. Run by hand as root: bench/run_delivery_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
if ! command -v postfix >/dev/null; then
  # The relay comes with postfix; no system mail service is configured.
  echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends postfix >/dev/null
fi
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
cmake --build build-bench --target Corvane corvane-lookup smtp_load >/dev/null

work=$(mktemp -d)
chmod 755 "$work"  # the postfix user must reach its queue
trap 'rm -rf "$work"' EXIT
export work CLIENTS=${CLIENTS:-10} MESSAGES=${MESSAGES:-100}

# A private Postfix instance: relay for bench.example to the exchanger, logging to a file.
mkdir -p "$work/pf/etc" "$work/pf/queue" "$work/pf/data"
chown postfix "$work/pf/data"
sed -e 's/^smtp\( \+\)inet\( \+\)n\( \+\)-\( \+\)y/127.0.0.1:2801 inet n - n/' \
    -e 's/^\(\S\+\s\+\S\+\s\+\S\+\s\+\S\+\s\+\)y\(\s\)/\1n\2/' /etc/postfix/master.cf > "$work/pf/etc/master.cf"
cat > "$work/pf/etc/main.cf" <<CONF
compatibility_level = 3.6
queue_directory = $work/pf/queue
data_directory = $work/pf/data
mail_owner = postfix
setgid_group = postdrop
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = relay.bench.example
mydestination =
mynetworks = 127.0.0.0/8
relay_domains = bench.example
relayhost = [127.0.0.1]:2802
maillog_file_prefixes = $work
maillog_file = $work/pf/maillog
smtp_tls_security_level = none
smtpd_tls_security_level = none
CONF

exec unshare -n -- bash -euo pipefail -c '
ip link set lo up
ulimit -n 8192
total=$((CLIENTS * MESSAGES))
mkdir -p "$work/sink" "$work/home"

/usr/bin/python3 tests/scripts/exchanger.py 2802 "$work/sink" --pipelining >/dev/null 2>&1 &
sink=$!
for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/2802) 2>/dev/null && break; sleep 0.05; done

# Sends the load to PORT and prints the messages per second until the sink holds them all.
measure() {
  rm -f "$work"/sink/*
  local start=$(date +%s.%N)
  build-bench/smtp_load send $1 $CLIENTS $MESSAGES >/dev/null
  while [ "$(ls "$work/sink" | wc -l)" -lt $((2 * total)) ]; do sleep 0.05; done  # .eml and .env
  local end=$(date +%s.%N)
  awk -v n=$total -v a=$start -v b=$end "BEGIN { printf \"%.0f\", n / (b - a) }"
}

printf "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=2800\r\nHold_Emails=0\r\n[Update]\r\nAutomaticly=0\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=2802\r\n[Spam]\r\nGreylisting=0\r\nSLS/RBL=0\r\nBlockedWords=1\r\n" > "$work/home/config.txt"
printf "VIAGRA\r\n" > "$work/home/Blocked_Words.txt"
CORVANE_STARTUP_MS=50 CORVANE_SWEEP_MS=200 build-bench/Corvane --headless --home "$work/home" >/dev/null 2>&1 &
corvane=$!
for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/2800) 2>/dev/null && break; sleep 0.05; done
corvane_rate=$(measure 2800)
kill $corvane; wait $corvane 2>/dev/null || true

postfix -c "$work/pf/etc" start >/dev/null 2>&1
for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/2801) 2>/dev/null && break; sleep 0.05; done
postfix_rate=$(measure 2801)
postfix -c "$work/pf/etc" stop >/dev/null 2>&1 || true
kill $sink; wait $sink 2>/dev/null || true

echo "$CLIENTS clients x $MESSAGES messages, client -> relay -> exchanger, all delivered"
echo "corvane (sweep every 200 ms): $corvane_rate msg/s"
echo "postfix relay:                $postfix_rate msg/s"
awk -v a=$corvane_rate -v b=$postfix_rate "BEGIN { printf \"ratio corvane/postfix: %.2f\n\", a / b }"
'
