#!/usr/bin/env bash
# What the command-server benches share: Postfix's smtp-sink and smtp-source as the peer
# (the postfix package, no mail system configured) and a release build of the bench
# server and the load tool in build-bench/. Sourced from the repository's root.
if ! command -v smtp-sink >/dev/null; then
  echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends postfix >/dev/null
fi
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
cmake --build build-bench --target bench_smtp_server smtp_load >/dev/null
