#!/usr/bin/env bash
# The library built without zlib (-DTALVIK_WITH_ZLIB=OFF, as on a machine
# without zlib1g-dev): configuring says compression is unavailable, and a
# program that asks for FLAGS_compress_rotated_logs is told so once on
# standard error while its files rotate, uncompressed, losing nothing.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib.sh"
start="$(e2e_now)"

fail() {
  echo "FAIL: without zlib: $*"
  exit 1
}

for tool in cmake g++; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: without zlib: $tool is missing"; exit 0; }
done

tmp="$(mktemp -d /tmp/talvik-e2e-nozlib.XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
work="${TALVIK_ECO_WORK:-$e2e_repo/build-eco-ci}/e2e-without-zlib"
mkdir -p "$work"
cmake -S "$e2e_repo" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVIK_WITH_ZLIB=OFF \
  -DTALVIK_BUILD_TESTS=OFF -DTALVIK_BUILD_BENCHMARKS=OFF -DTALVIK_BUILD_EXAMPLES=OFF \
  >"$tmp/configure.log" 2>&1 || { tail -n 20 "$tmp/configure.log"; fail "configuring failed"; }
grep -q "built without zlib" "$tmp/configure.log" || fail "configuring did not say compression is unavailable"
cmake --build "$work/build" -j"$(nproc)" --target talvik >"$tmp/build.log" 2>&1 ||
  { tail -n 20 "$tmp/build.log"; fail "the library did not build"; }
e2e_libdir="$work/build"
e2e_compile_probe "$here/rotation_probe.cc" "$tmp/probe" || fail "the probe did not build"

mkdir -p "$tmp/logs"
count=40000
TREL_compress_rotated_logs=1 TREL_max_log_size=1 "$tmp/probe" "$tmp/logs" "$count" 1 plain \
  >"$tmp/probe.out" 2>"$tmp/probe.err" || fail "the probe failed: $(cat "$tmp/probe.err")"
reports="$(grep -c 'has no zlib' "$tmp/probe.err" || true)"
files="$(find "$tmp/logs" -type f -name 'probe.*.log.INFO.*' | wc -l)"
gz="$(find "$tmp/logs" -name '*.gz*' | wc -l)"
found="$(cat "$tmp"/logs/probe.*.log.INFO.* | grep -a -c '] line [0-9]*$' || true)"
echo "without zlib: $files files, $gz compressed, $found of $count lines, $reports report(s)"
[ "$reports" -eq 1 ] || fail "the report was written $reports times: $(cat "$tmp/probe.err")"
[ "$files" -ge 2 ] || fail "the files did not rotate"
[ "$gz" -eq 0 ] || fail "compressed files appeared"
[ "$found" -eq "$count" ] || fail "$((count - found)) lines lost"
echo "PASS: without zlib ($(e2e_elapsed "$start"))"
