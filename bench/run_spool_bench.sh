#!/usr/bin/env bash
# Delivery of a ready spool on loopback: SPOOL (default 5000) small messages, spread over
# RCPTS (default 20) recipients of one domain, wait in the relay; the relay is started (or
# released) and we time until the exchanger, Postfix's smtp-sink (one dump file per
# message), holds them all. Corvane: the messages are written into its spool folder as its
# intake leaves them (the SMTP envelope as the file's attribute), then Corvane starts with
# its first sweep 50 ms after the start; [Exchanger Settings] Connections as each of
# CONNECTIONS (default "1 4 8") says; [Server] Hold_Emails as HOLD says (default 0: each
# delivered message deleted, as Postfix deletes its queue file; 1, what a first start
# writes: each moved to the hold folder).
# Postfix: a private relay (bench/private_postfix.sh) takes the same messages over SMTP into
# its hold queue (smtpd_data_restrictions = check_client_access static:HOLD), then
# `postsuper -H ALL` and `postqueue -f` release them. Every message must arrive exactly
# once, to its recipient. Both relays run at the priority Corvane gives itself, like the
# exchanger; a warm-up round of WARM (default 500) messages each, then RUNS (default 3)
# alternated runs, median and spread. LOOP_FS=1 puts both relays' folders (and the
# exchanger's) on a fresh ext4 of their own, loop-mounted from a file in /tmp: a disk
# whose mount frees each file's blocks at its removal at a cost of its own (online discard
# on a virtual disk) makes every message's removal the bound; this shows both relays
# without it. Run by hand as root:
#   bench/run_spool_bench.sh
#   SPOOL=500 RUNS=1 bench/run_spool_bench.sh
#   LOOP_FS=1 CONNECTIONS="4" bench/run_spool_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
source bench/private_postfix.sh
prepare_postfix_bench Corvane smtp_load

loop_fs= work=
# What is mounted is removed only once it is unmounted.
unmount_loop_fs() { [ -z "$loop_fs" ] || { ! mountpoint -q "$loop_fs" || umount "$loop_fs"; } && rm -rf "$loop_fs" "$loop_fs.img"; }
trap '[ -z "$work" ] || rm -rf "$work"; unmount_loop_fs' EXIT  # until the exec below; the inner shell has its own
if [ "${LOOP_FS:-0}" = 1 ]; then
  loop_fs=$(mktemp -d)
  truncate -s 4G "$loop_fs.img"
  mkfs.ext4 -q -F "$loop_fs.img"
  mount -o loop "$loop_fs.img" "$loop_fs"
  work=$(mktemp -d -p "$loop_fs")
  echo "folders on a loop-mounted ext4 of their own"
else
  work=$(mktemp -d)
fi
chmod 755 "$work"  # the postfix user must reach its queue
export work loop_fs SPOOL=${SPOOL:-5000} RCPTS=${RCPTS:-20} RUNS=${RUNS:-3} WARM=${WARM:-500} \
  CORVANE=${CORVANE:-build-bench/Corvane} CONNECTIONS=${CONNECTIONS:-1 4 8} HOLD=${HOLD:-0}

# A private Postfix relay for bench.example to the exchanger; what it accepts waits on hold.
write_private_postfix 2801 2802 <<CONF
smtp_tls_security_level = none
smtpd_tls_security_level = none
smtpd_data_restrictions = check_client_access static:HOLD
CONF

exec unshare -n -- bash -euo pipefail -c '
shopt -s inherit_errexit
ip link set lo up
sink=
cleanup() {  # every step, whatever failed before it; a run leaves its pids in files
  set +e
  for f in watcher corvane; do [ -f "$work/$f.pid" ] && kill $(cat "$work/$f.pid"); done
  sleep 0.5
  [ -n "$sink" ] && kill $sink && wait $sink
  postfix -c "$work/pf/etc" stop
  rm -rf "$work"
  [ -z "$loop_fs" ] || { { ! mountpoint -q "$loop_fs" || umount "$loop_fs"; } && rm -rf "$loop_fs" "$loop_fs.img"; }
} >/dev/null 2>&1
trap cleanup EXIT
tools=bench/spool_tools.py
mkdir -p "$work/sink"
chown nobody "$work/sink"
echo "load before the runs: $(cut -d" " -f1-3 /proc/loadavg)"

# The exchanger: one file per message received, at the priority of the relays.
nice -n -10 smtp-sink -u nobody -m 1000 -d "$work/sink/m." 127.0.0.1:2802 4096 &
sink=$!
wait_port() { for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return; sleep 0.05; done; return 1; }
wait_port 2802
clear_sink() { find "$work/sink" -type f -delete; }

# What the exchanger takes alone, from our client: the relays cannot beat it.
sink_alone=
for clients in 1 4; do
  clear_sink
  sink_alone+="$(build-bench/smtp_load send 2802 $clients $((4000 / clients)) | sed -E "s/.*: ([0-9]+) messages.s.*/\1/") "
done
clear_sink

# The most connections to the exchanger at once while the relay delivers, sampled.
watch_connections() {
  local most=0 n
  while :; do
    n=$(ss -tnH state established "( dport = :2802 )" | wc -l)
    [ $n -le $most ] || { most=$n; echo $most > "$work/most"; }
    sleep 0.02
  done
}
start_watch() { echo 0 > "$work/most"; watch_connections & echo $! > "$work/watcher.pid"; }
stop_watch() { local w=$(cat "$work/watcher.pid"); kill $w; wait $w 2>/dev/null || true; rm "$work/watcher.pid"; }

# Waits for COUNT messages at the exchanger, checks them; prints "RATE MOST_CONNECTIONS FIRST",
# FIRST the milliseconds from the start to the first message at the exchanger.
settle() {  # COUNT TAG START
  local times
  times=$(/usr/bin/python3 $tools wait "$work/sink" $1 $3 300)
  sleep 1  # anything sent twice would come now
  stop_watch
  local check; check=$(/usr/bin/python3 $tools check "$work/sink" $1 $RCPTS $2) || {
    echo "$2: $check" >&2; return 1; }
  awk -v n=$1 -v t="${times%% *}" -v f="${times##* }" -v m=$(cat "$work/most") \
    "BEGIN { printf \"%.0f %d %.0f\", n / t, m, f * 1000 }"
}

run_corvane() {  # CONNECTIONS COUNT TAG
  local home="$work/home"
  rm -rf "$home"; mkdir -p "$home/MSG-IN"
  printf "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=2800\r\nHold_Emails=$HOLD\r\nAccepted_Domains=bench.example\r\n[Update]\r\nAutomaticly=0\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=2802\r\nConnections=$1\r\n[Spam]\r\nGreylisting=0\r\nSLS/RBL=0\r\n" > "$home/config.txt"
  /usr/bin/python3 $tools spool "$home/MSG-IN" $2 $RCPTS $3
  clear_sink; sync
  start_watch
  local start=$(date +%s.%N)
  CORVANE_STARTUP_MS=0 CORVANE_SWEEP_MS=50 "$CORVANE" --headless --home "$home" >"$work/$3.out" 2>&1 &
  local corvane=$!
  echo $corvane > "$work/corvane.pid"
  settle $2 $3 $start
  # Kept (HOLD=1), each message is in the hold folder; put aside, it would be there too.
  local left=$(find "$home/MSG-IN" -name "*.eml" | wc -l) kept=$(find "$home/Recived_Emails" -name "*.eml" | wc -l)
  kill $corvane; wait $corvane 2>/dev/null || true; rm "$work/corvane.pid"
  [ $left = 0 ] && [ $kept = $(($2 * HOLD)) ] || {
    echo "$3: $left files left in the spool, $kept in the hold folder" >&2; return 1; }
  # Its diagnostics, but for the lines of every start and stop.
  grep -v -e "^Start$" -e "^Server st" -e "^Last Corvane Smtp Server Action" -e "^Last Exchanger Action" -e "^$" "$work/$3.out" >> "$work/diagnostics" || true
}

run_postfix() {  # COUNT TAG
  nice -n -10 postfix -c "$work/pf/etc" start >/dev/null 2>&1
  wait_port 2801
  /usr/bin/python3 $tools send 2801 $1 $RCPTS $2 10
  local held
  for i in $(seq 600); do
    held=$(find "$work/pf/queue/hold" -type f | wc -l)
    [ $held -lt $1 ] || break; sleep 0.05
  done
  [ $held = $1 ] || { echo "$2: $held messages on hold, not $1" >&2; return 1; }
  clear_sink; sync
  start_watch
  local start=$(date +%s.%N)
  postsuper -c "$work/pf/etc" -H ALL 2>/dev/null
  postqueue -c "$work/pf/etc" -f
  settle $1 $2 $start
  postfix -c "$work/pf/etc" stop >/dev/null 2>&1 || true
  local left=$(find "$work/pf/queue/"{incoming,active,deferred,hold} -type f | wc -l)
  [ $left = 0 ] || { echo "$2: $left messages left in the Postfix queue" >&2; return 1; }
  sleep 1
}

median() { tr " " "\n" | grep . | sort -n | awk "{ v[NR] = \$1 } END { printf \"%d (%d..%d)\", v[int((NR + 1) / 2)], v[1], v[NR] }"; }
declare -A rate most first
one() {  # NAME COUNT TAG: one run of one relay
  local got
  case $1 in
    c*) got=$(run_corvane ${1#c} $2 $3) ;;
    pf) got=$(run_postfix $2 $3) ;;
  esac
  echo "$1 $got"
}
names="$(for c in $CONNECTIONS; do printf "c%d " $c; done)pf"
for name in $names; do one $name $WARM warm$name >/dev/null; done
for run in $(seq $RUNS); do
  order=$names; [ $((run % 2)) = 0 ] && order=$(tr " " "\n" <<<"$names" | tac | tr "\n" " ")
  for name in $order; do
    got=$(one $name $SPOOL run$run$name)
    read -r n r m f <<<"$got"
    rate[$n]+="$r "; most[$n]+="$m "; first[$n]+="$f "
  done
done
kill $sink; wait $sink 2>/dev/null || true; sink=

pf=$(median <<<"${rate[pf]}")
alone=($sink_alone)
echo "$SPOOL messages to $RCPTS recipients, ready spool -> relay -> smtp-sink, all delivered once, corvane with Hold_Emails=$HOLD, $RUNS alternated runs, median (spread)"
echo "smtp-sink alone (smtp_load, 1 and 4 clients): ${alone[0]} and ${alone[1]} msg/s"
# The most connections seen and the time to the first message, their medians.
also() { echo "at most $(median <<<"${most[$1]}" | cut -d" " -f1) connections, the first message after $(median <<<"${first[$1]}" | cut -d" " -f1) ms"; }
ratios=
for c in $CONNECTIONS; do
  rc=$(median <<<"${rate[c$c]}")
  printf "corvane Connections=%-2d %s msg/s (%s)\n" $c "$rc" "$(also c$c)"
  ratios+="$(awk -v a="${rc%% *}" -v p="${pf%% *}" -v c=$c "BEGIN { printf \"Connections=%d %.2f, \", c, a / p }")"
done
echo "postfix relay:          $pf msg/s ($(also pf))"
echo "ratio corvane/postfix: ${ratios%, }"
if [ -s "$work/diagnostics" ]; then
  echo "corvane diagnostics ($(wc -l < "$work/diagnostics") lines), the first:"
  sort "$work/diagnostics" | uniq -c | sort -rn | head -5
else
  echo "corvane diagnostics: none"
fi
'
