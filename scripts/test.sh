#!/usr/bin/env bash
# Builds everything and runs the whole test suite, failing also when a test
# leaves a file behind in a temporary directory (scripts/ctest-clean-tmp.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/bootstrap.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
./scripts/ctest-clean-tmp.sh build --output-on-failure -j"$(nproc)"
