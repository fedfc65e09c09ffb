#!/usr/bin/env bash
# Installs what Corvane needs and builds it into build/ (build/Corvane). Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
