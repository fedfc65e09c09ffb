#!/usr/bin/env bash
# The whole test suite: installs what is missing, checks the format and clang-tidy
# (scripts/tidy.sh), builds an AddressSanitizer + UBSan and a
# ThreadSanitizer variant, runs the tests of each inside a private network namespace
# (loopback only), then runs each fuzzer for a short, bounded time. The plain program is
# what scripts/setup.sh builds; its code is the same, so the suite runs where it finds most.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each phase says when it starts, in seconds since the suite began: the suite should stay
# well under a quarter of an hour on a fresh clone.
phase() { echo "== $1 (at ${SECONDS} s)"; }
phase "packages"
scripts/install-packages.sh

phase "format and clang-tidy"
scripts/tidy.sh

fuzz_seconds=${CORVANE_FUZZ_SECONDS:-30}
variants=(address:build-asan thread:build-tsan)

for v in "${variants[@]}"; do
  sanitizer=${v%%:*}; dir=${v#*:}
  # -O1: sanitizers need little optimisation, and the suite builds twice as fast.
  phase "build: $dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DCORVANE_SANITIZE="$sanitizer" >/dev/null
  cmake --build "$dir"
done
phase "build: build-fuzz"
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON >/dev/null
cmake --build build-fuzz --target fuzz_smtp_session fuzz_address_parser fuzz_dot_stuffer fuzz_readers

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan-qt.supp

# Nothing a test starts can reach beyond this machine.
phase "tests"
unshare -n -- bash -euo pipefail -c '
  ip link set lo up
  for dir in build-asan build-tsan; do
    echo "== tests: $dir"
    ctest --test-dir "$dir" --output-on-failure -j2
  done
  for target in smtp_session address_parser dot_stuffer readers; do
    echo "== fuzz: $target ('"$fuzz_seconds"' s)"
    corpus=$(mktemp -d)
    build-fuzz/fuzz_$target -max_total_time='"$fuzz_seconds"' -max_len=4096 -timeout=10 \
      -print_final_stats=0 "$corpus" fuzz/corpus/$target 2>&1 | tail -n 1
    rm -rf "$corpus"
  done
'
phase "done"
