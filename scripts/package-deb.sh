#!/usr/bin/env bash
# Builds the Debian packages (libtalvik<major>, libtalvik-dev and the -dbgsym
# package of the library) from a tree that builds the library alone.
#
#   scripts/package-deb.sh [BUILD_DIR]     (default build-deb/)
#
# The packages are left in BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-deb}"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DTALVIK_BUILD_TESTS=OFF -DTALVIK_BUILD_BENCHMARKS=OFF -DTALVIK_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)"
(cd "$dir" && cpack -G DEB)
