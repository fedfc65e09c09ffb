#!/usr/bin/env bash
# What the command-server benches share: Postfix's smtp-sink and smtp-source as the peer
# (the postfix package, no mail system configured) and a release build of the bench
# server and the load tool in build-bench/. Sourced from the repository's root.
source bench/private_postfix.sh
prepare_postfix_bench bench_smtp_server smtp_load
