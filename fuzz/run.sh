#!/usr/bin/env bash
# Builds the demangle fuzzer with clang in its own build directory and runs
# it for a bounded time on a scratch copy of the seed corpus.
#
#   fuzz/run.sh [seconds]     (default 30)
#
# Exits non-zero on any crash, sanitizer report or timeout; the input that
# caused it is kept in the build directory's fuzz-artifacts/.
# Environment: TALVIK_FUZZ_BUILD_DIR (default build-fuzz in the source tree),
# CC and CXX (default clang-14 and clang++-14, or clang and clang++).
set -euo pipefail

seconds="${1:-30}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${TALVIK_FUZZ_BUILD_DIR:-$root/build-fuzz}"

pick() {
  for candidate in "$@"; do
    if command -v "$candidate" >/dev/null 2>&1; then
      echo "$candidate"
      return
    fi
  done
  echo "fuzz/run.sh: none of $* is installed; libFuzzer needs clang" >&2
  exit 2
}
cc="${CC:-$(pick clang-14 clang)}"
cxx="${CXX:-$(pick clang++-14 clang++)}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DTALVIK_BUILD_FUZZERS=ON -DTALVIK_BUILD_TESTS=OFF \
  -DTALVIK_BUILD_BENCHMARKS=OFF -DTALVIK_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target demangle_fuzzer -j4

# The fuzzer adds what it finds to its corpus directory; the checked-in seeds
# stay as they are.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$here/corpus/demangle" "$work/corpus"
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

status=0
"$build/fuzz/demangle_fuzzer" -max_total_time="$seconds" -timeout=2 -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$work/corpus" || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzz/run.sh: the fuzzer failed (exit $status); see $artifacts" >&2
  exit "$status"
fi
echo "fuzz/run.sh: no crash, sanitizer report or timeout in $seconds seconds"
