#!/usr/bin/env bash
# Reliability CI: the whole test suite (the reliability tests included)
# built with AddressSanitizer and UndefinedBehaviorSanitizer, then with
# ThreadSanitizer, then linked with the static library
# (-DTALVIK_BUILD_SHARED=OFF), then a bounded libFuzzer run of the
# demangler. Each suite also fails when a test leaves anything behind in a
# temporary directory (scripts/ctest-clean-tmp.sh).
#
#   scripts/ci-reliability.sh
#
# Build directories: build-ci-asan, build-ci-tsan, build-ci-static,
# build-ci-fuzz. Every stage runs; the script fails if any did. Keep it
# under 30 minutes on a 2-core machine (the measured figure is in
# docs/reliability.md).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
fuzz_seconds=60
# A test's own TIMEOUT property (300 s, tests/CMakeLists.txt) wins over this;
# it bounds anything registered without one.
test_timeout=900

./scripts/bootstrap.sh

# libFuzzer comes with clang's runtime libraries.
need=()
command -v clang++ >/dev/null 2>&1 || command -v clang++-14 >/dev/null 2>&1 || need+=(clang)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
  need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${need[@]}"
  else
    echo "ci-reliability: needs ${need[*]} (sudo apt-get install -y ${need[*]})" >&2
    exit 1
  fi
fi

# Reports fail the run: UBSan stops at the first finding, TSan exits 66.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1}"

failed=()
stage() {
  local name="$1"
  shift
  local start=$SECONDS
  echo "== ci-reliability: $name"
  if "$@"; then
    echo "== ci-reliability: $name passed in $((SECONDS - start)) s"
  else
    echo "== ci-reliability: $name FAILED after $((SECONDS - start)) s"
    failed+=("$name")
  fi
}

suite() {
  local dir="$1"
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVIK_BUILD_BENCHMARKS=OFF "$@" \
    >/dev/null &&
    cmake --build "$dir" -j"$jobs" &&
    ./scripts/ctest-clean-tmp.sh "$dir" --output-on-failure -j"$jobs" --timeout "$test_timeout"
}

total=$SECONDS
# Every stage runs, so that one failure does not hide another.
stage "AddressSanitizer suite (build-ci-asan)" suite build-ci-asan -DTALVIK_ASAN=ON
stage "ThreadSanitizer suite (build-ci-tsan)" suite build-ci-tsan -DTALVIK_TSAN=ON
stage "static library suite (build-ci-static)" suite build-ci-static -DTALVIK_BUILD_SHARED=OFF
stage "demangler fuzzing, ${fuzz_seconds} s (build-ci-fuzz)" \
  env TALVIK_FUZZ_BUILD_DIR="$PWD/build-ci-fuzz" ./fuzz/run.sh "$fuzz_seconds"
echo "== ci-reliability: $((SECONDS - total)) s in all"
if [ ${#failed[@]} -gt 0 ]; then
  printf '== ci-reliability: failed: %s\n' "${failed[@]}"
  exit 1
fi
echo "== ci-reliability: passed"
