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

# The format and clang-tidy check runs beside the rest at the lowest priority: it takes the
# cores the builds' links and the tests' waits leave idle, and its verdict is awaited at the
# end.
phase "format and clang-tidy (beside the rest)"
mkdir -p build-tidy
nice -n 19 scripts/tidy.sh >build-tidy/tidy.log 2>&1 &
tidy=$!
trap 'kill "$tidy" 2>/dev/null || true' EXIT  # a failed step ends it too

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
  # One fuzzer on each core: two pairs, each fuzzer its full time.
  fuzz() {
    corpus=$(mktemp -d)
    status=0
    build-fuzz/fuzz_$1 -max_total_time='"$fuzz_seconds"' -max_len=4096 -timeout=10 \
      -print_final_stats=0 "$corpus" fuzz/corpus/$1 >"$corpus.log" 2>&1 || status=$?
    echo "== fuzz: $1 ('"$fuzz_seconds"' s): $(tail -n 1 "$corpus.log")"
    [ $status = 0 ] || cat "$corpus.log"
    rm -rf "$corpus" "$corpus.log"
    return $status
  }
  for pair in "smtp_session address_parser" "dot_stuffer readers"; do
    set -- $pair
    fuzz "$1" & first=$!
    fuzz "$2" || { wait $first; exit 1; }
    wait $first
  done
'
phase "format and clang-tidy: the verdict"
if ! wait "$tidy"; then
  cat build-tidy/tidy.log
  exit 1
fi
tail -n 1 build-tidy/tidy.log
phase "done"
