# shellcheck shell=bash
# Shared by the end-to-end scripts of this directory: the skip rules, package
# installation without starting services, and building the library and a
# probe program against it.

e2e_repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"

e2e_now() { date +%s.%N; }
e2e_elapsed() { awk -v a="$1" -v b="$(e2e_now)" 'BEGIN { printf "%.1f s", b - a }'; }

# Exits 0 with a printed reason unless this runs as root with apt-get.
e2e_require_root_and_apt() {
  local name="$1"
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: $name: needs root (it installs packages and starts a daemon)"
    exit 0
  fi
  if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg >/dev/null 2>&1; then
    echo "SKIPPED: $name: apt-get is not available"
    exit 0
  fi
}

# e2e_apt_install LOGFILE PACKAGE...: installs the missing ones of the given
# Debian packages, with apt's output in LOGFILE. Services are kept from
# starting meanwhile (the scripts start what they need themselves), with a
# policy-rc.d of its own unless the machine already has one.
e2e_apt_install() {
  local log="$1" missing=() package
  shift
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep '^install ok installed$' >/dev/null ||
      missing+=("$package")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local own_policy=0
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\n# Left by an interrupted talvik end-to-end test: no service starts.\nexit 101\n' \
      >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    own_policy=1
  fi
  local status=0
  export DEBIAN_FRONTEND=noninteractive
  # Package lists may be missing or stale on a fresh machine: update once then.
  if ! apt-get install -y -q --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
    { apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"; } \
      >>"$log" 2>&1 || status=$?
  fi
  if [ "$own_policy" -eq 1 ]; then rm -f /usr/sbin/policy-rc.d; fi
  [ "$status" -eq 0 ] || tail -n 30 "$log"
  return "$status"
}

# e2e_build_library WORKDIR: configures and builds libtalvik.so alone into
# WORKDIR/build; sets e2e_libdir.
e2e_build_library() {
  local workdir="$1"
  cmake -S "$e2e_repo" -B "$workdir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTALVIK_BUILD_TESTS=OFF -DTALVIK_BUILD_BENCHMARKS=OFF -DTALVIK_BUILD_EXAMPLES=OFF >/dev/null &&
    cmake --build "$workdir/build" -j"$(nproc)" --target talvik >/dev/null &&
    e2e_libdir="$workdir/build"
}

# e2e_compile_probe SOURCE OUTPUT: a C++14 program against the built library.
e2e_compile_probe() {
  g++ -std=c++14 -Wall -Wextra -pedantic -Werror -I"$e2e_repo/include" -o "$2" "$1" \
    -L"$e2e_libdir" -Wl,-rpath,"$e2e_libdir" -ltalvik
}

# The processes named $1 that are running now, one pid a line.
e2e_pids_of() { pgrep -x "$1" | sort || true; }
