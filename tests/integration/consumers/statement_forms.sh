#!/usr/bin/env bash
# The statement macros as a host compiles them, against an installed prefix:
#   every form, under its TALVIK_ name and its short name, compiled by g++ and
#   clang++ in C++14 and C++17, with and without NDEBUG, at
#   -Wall -Wextra -Wpedantic -Werror, then run; the same for
#   examples/statement_forms.cc; TALVIK_NO_SHORT_MACROS leaves every short
#   name undefined; and Catch2 (Debian's catch2) with talvik in one file, in
#   both include orders, where each library's CHECK must behave as its own.
# As root, clang and catch2 are installed when missing; otherwise a missing
# one is SKIPPED with the reason. Work goes to $TALVIK_ECO_WORK/statement_forms.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../../.." && pwd)"
. "$here/lib.sh"

work="${TALVIK_ECO_WORK:-$repo/build-eco-ci}/statement_forms"
forms="$here/statement_forms"
rm -rf "$work"
mkdir -p "$work"

passed=0
failed=0
result() { # STATUS TEXT
  if [ "$1" -eq 0 ]; then
    passed=$((passed + 1))
    echo "PASS: $2"
  else
    failed=$((failed + 1))
    echo "FAIL: $2"
  fi
}

install_packages() { # PACKAGE...
  [ "$(id -u)" -eq 0 ] || return 1
  export DEBIAN_FRONTEND=noninteractive
  # A fresh machine may not have its package lists yet.
  apt-get install -y -qq -o DPkg::Lock::Timeout=600 "$@" >"$work/apt.log" 2>&1 ||
    { apt-get update -qq >>"$work/apt.log" 2>&1 &&
      apt-get install -y -qq -o DPkg::Lock::Timeout=600 "$@" >>"$work/apt.log" 2>&1; } ||
    { tail -n 20 "$work/apt.log"; return 1; }
}

compilers=(g++)
if command -v clang++ >/dev/null || install_packages clang; then
  compilers+=(clang++)
else
  echo "SKIPPED: clang++ is missing and this is not root (apt-get install clang); g++ only"
fi
have_catch2=0
if [ -f /usr/include/catch2/catch.hpp ] || install_packages catch2; then
  have_catch2=1
else
  echo "SKIPPED: Catch2 is missing and this is not root (apt-get install catch2)"
fi

start="$(now)"
prefix="$work/prefix"
if ! cmake -S "$repo" -B "$work/talvik-build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTALVIK_BUILD_TESTS=OFF -DTALVIK_BUILD_BENCHMARKS=OFF -DTALVIK_BUILD_EXAMPLES=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/install.log" 2>&1 ||
  ! cmake --build "$work/talvik-build" -j"$(nproc)" >>"$work/install.log" 2>&1 ||
  ! cmake --install "$work/talvik-build" >>"$work/install.log" 2>&1; then
  tail -n 40 "$work/install.log"
  result 1 "install into a prefix ($(elapsed "$start"))"
  echo "statement forms: $passed passed, $failed failed"
  exit 1
fi
result 0 "install into a prefix ($(elapsed "$start"))"

strict=(-O2 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" -I"$forms")
link=(-L"$prefix/lib" -Wl,-rpath,"$prefix/lib" -ltalvik -lpthread)

# build NAME COMPILER FLAGS... -- SOURCES...: compiles and links into $work/NAME.
build() {
  local name="$1" cxx="$2" flags=() sources=()
  shift 2
  while [ "$1" != "--" ]; do flags+=("$1"); shift; done
  shift
  sources=("$@")
  "$cxx" "${flags[@]}" "${strict[@]}" "${sources[@]}" "${link[@]}" -o "$work/$name" \
    >"$work/$name.log" 2>&1 || { head -n 40 "$work/$name.log"; return 1; }
}

# run NAME EXPECTED-TEXT ARGS...: runs $work/NAME, which must succeed and print the text.
run() {
  local name="$1" expected="$2"
  shift 2
  local status=0
  (cd "$work" && TALVIK_LOG_DIR="$work" timeout 60 "$work/$name" "$@" >"$work/$name.out" 2>&1) ||
    status=$?
  [ "$status" -eq 0 ] && grep -q "$expected" "$work/$name.out" ||
    { tail -n 20 "$work/$name.out"; echo "status $status"; return 1; }
}

for cxx in "${compilers[@]}"; do
  for std in c++14 c++17; do
    for mode in debug NDEBUG; do
      define=-UNDEBUG
      [ "$mode" = NDEBUG ] && define=-DNDEBUG
      tag="${cxx%++}-$std-$mode"
      start="$(now)"
      status=0
      build "all_forms-$tag" "$cxx" -std="$std" "$define" -- "$forms/all_forms.cc" &&
        run "all_forms-$tag" "every statement form ran; the sink got 4 messages" 1 x &&
        build "prefixed_only-$tag" "$cxx" -std="$std" "$define" -- "$forms/prefixed_only.cc" &&
        run "prefixed_only-$tag" "prefixed forms ran without short names" 1 x &&
        build "example-$tag" "$cxx" -std="$std" "$define" -- "$repo/examples/statement_forms.cc" ||
        status=1
      result "$status" "every statement form, $cxx -std=$std $mode, -Wall -Wextra -Wpedantic -Werror ($(elapsed "$start"))"
    done
  done
done

# A Catch2 program with talvik: a failed Catch2 CHECK is reported and the
# test goes on; a failed TALVIK_CHECK ends the process with talvik's message.
catch_case() { # BINARY ORDER
  local binary="$1" order="$2" status=0
  (cd "$work" && timeout 60 "$binary" "$order: a failed CHECK is Catch2's soft check" \
    >"$work/catch-soft.out" 2>&1) || status=$?
  if [ "$status" -ne 1 ] || ! grep -q "FAILED:" "$work/catch-soft.out" ||
    ! grep -q "still running after the failed Catch2 CHECK ($order)" "$work/catch-soft.out" ||
    ! grep -q "1 failed" "$work/catch-soft.out"; then
    cat "$work/catch-soft.out"
    echo "soft check ($order): status $status"
    return 1
  fi
  status=0
  (cd "$work" && timeout 60 "$binary" "$order: a failed TALVIK_CHECK ends the process" \
    >"$work/catch-fatal.out" 2>&1) 2>/dev/null || status=$?
  if [ "$status" -ne 134 ] || ! grep -q "Check failed: .* talvik check, $order" "$work/catch-fatal.out" ||
    grep -q "not reached" "$work/catch-fatal.out"; then
    cat "$work/catch-fatal.out"
    echo "fatal check ($order): status $status"
    return 1
  fi
}

if [ "$have_catch2" -eq 1 ]; then
  for cxx in "${compilers[@]}"; do
    start="$(now)"
    status=0
    build "catch2-${cxx%++}" "$cxx" -std=c++14 -- "$forms/talvik_first.cc" "$forms/catch2_first.cc" &&
      catch_case "$work/catch2-${cxx%++}" "talvik first" &&
      catch_case "$work/catch2-${cxx%++}" "Catch2 first" || status=1
    result "$status" "Catch2 and talvik in one file with TALVIK_NO_SHORT_MACROS, $cxx ($(elapsed "$start"))"
  done
fi

echo "statement forms: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
