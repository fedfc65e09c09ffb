#!/usr/bin/env bash
# Pictures of every page of the window for the documentation: builds the program, starts the
# real window under Xvfb over a filter server in a temporary home folder (loopback exchanger,
# version check off, a few list entries), and saves one PNG per page into docs/screenshots/.
# Runs in a private network namespace, so nothing can leave the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target corvane-screenshots corvane-lookup

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
crlf() { printf '%s\r\n' "$@"; }
crlf '[Server]' 'Binding_Host_IP=127.0.0.1' 'Binding_Listening_Port=2525' '[Update]' 'Automaticly=0' \
  '[Exchanger Settings]' 'Host=127.0.0.1' 'Port=2526' '[Spam]' 'BlockedWords=1' 'BlockedEmail=1' \
  'BlockedIPs=0' '[Protocol]' 'SMTP=1' 'Exchanger=1' >"$home/config.txt"
crlf 'CASINO' 'VIAGRA' >"$home/Blocked_Words.txt"
crlf 'offers@spam.example' >"$home/Blocked_Email_Adr.txt"
crlf '192.0.2.66' >"$home/Blocked_IPs.txt"
crlf 'anna@office.example - 198.51.100.7 - news@lists.example' 'bob@office.example - 203.0.113.20 - billing@shop.example' >"$home/Greylist.txt"

# A few protocol lines of today, so the protocol pages show what they hold (the file names
# carry the date as the program writes it: the locale's short date, ":./" made "-").
day=$(python3 -c 'import locale, time; locale.setlocale(locale.LC_TIME, ""); print(time.strftime("%x"))' | tr ':./' '---')
now=$(python3 -c 'import locale, time; locale.setlocale(locale.LC_TIME, ""); print(time.strftime("%x %X"))')
mkdir -p "$home/Protocol"
crlf "198.51.100.7:40112 Stat Connected." \
  "198.51.100.7:40112 Sent $now: 220 Welcome to Corvane Server 1.60<EOL>" \
  "198.51.100.7:40112 Recv $now: EHLO mail.lists.example<EOL>" \
  "198.51.100.7:40112 Sent $now: 250-Hello mail.lists.example<EOL>250-AUTH LOGIN<EOL>250-ENHANCEDSTATUSCODES<EOL>250 PIPELINING<EOL>" \
  "198.51.100.7:40112 Recv $now: MAIL FROM:<news@lists.example><EOL>" \
  "198.51.100.7:40112 Sent $now: 250 2.1.0 news@lists.example Address Okay<EOL>" \
  "198.51.100.7:40112 Stat Disconnected." >"$home/Protocol/SmtpServer_Logfile_$day.txt"
crlf "$now Email from news@lists.example was deliverd to anna@office.example" \
  "$now Email from billing@shop.example was deliverd to bob@office.example" >"$home/Protocol/Exchanger_Logfile_$day.txt"

mkdir -p docs/screenshots
unshare -n -- bash -euo pipefail -c '
  ip link set lo up
  export QT_QPA_PLATFORM=xcb
  xvfb-run -a -s "-screen 0 1024x768x24" build/corvane-screenshots "$1" docs/screenshots
' screenshots "$home"
ls docs/screenshots
