#!/usr/bin/env bash
# The habits the build cannot check: every source file formatted as .clang-format says, and
# clang-tidy (.clang-tidy) clean over src/. Reads a compilation database of its own, made by
# clang with precompiled headers off, which clang-tidy can read. Exits non-zero on a finding.
set -euo pipefail
cd "$(dirname "$0")/.."

files=$(git ls-files -- '*.cpp' '*.h' 2>/dev/null || find src tests fuzz bench -name '*.cpp' -o -name '*.h')
echo "== format"
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files

echo "== clang-tidy"
CXX=clang++ CC=clang cmake -S . -B build-tidy -G Ninja -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON \
  -DCORVANE_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
run-clang-tidy -quiet -p build-tidy -j "$(nproc)" "$PWD/src/" >build-tidy/findings.txt 2>&1 || {
  grep -E "(error|warning):" build-tidy/findings.txt | sort -u
  exit 1
}
echo "clang-tidy: no findings"
