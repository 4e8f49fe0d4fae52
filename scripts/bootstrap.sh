#!/usr/bin/env bash
# Installs what building talvik needs on a Debian machine: as root through
# apt-get, otherwise by saying exactly what to install.
set -euo pipefail

packages=()
command -v cmake >/dev/null 2>&1 || packages+=(cmake)
command -v g++ >/dev/null 2>&1 || packages+=(g++)
command -v make >/dev/null 2>&1 || packages+=(make)
# objcopy, addr2line and readelf for the tests of names in stack traces.
command -v addr2line >/dev/null 2>&1 || packages+=(binutils)
[ -f /usr/include/gtest/gtest.h ] || packages+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || packages+=(libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || packages+=(libbenchmark-dev)
command -v pkg-config >/dev/null 2>&1 || packages+=(pkg-config)
# Optional for the library (compression of rotated logs); the suite tests it.
[ -f /usr/include/zlib.h ] || packages+=(zlib1g-dev)

# Optional: TLS for remote syslog and the journal sink. Installed where this
# runs as root (so that CI builds and tests them); elsewhere only mentioned.
optional=()
[ -f /usr/include/openssl/ssl.h ] || optional+=(libssl-dev)
[ -f /usr/include/systemd/sd-journal.h ] || optional+=(libsystemd-dev)
if [ ${#optional[@]} -ne 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    packages+=("${optional[@]}")
  else
    echo "talvik builds without: ${optional[*]} (tls:// remote syslog, the journal sink)" >&2
  fi
fi

if [ ${#packages[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${packages[@]}"
else
  echo "talvik needs: ${packages[*]}" >&2
  echo "install them with: sudo apt-get install -y ${packages[*]}" >&2
  exit 1
fi
