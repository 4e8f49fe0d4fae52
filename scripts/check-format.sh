#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it
# with the root .clang-format, and lists the files that do.
#
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    rewrite the files in place
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq -o DPkg::Lock::Timeout=600 clang-format >/dev/null ||
      { apt-get update -qq && apt-get install -y -qq -o DPkg::Lock::Timeout=600 clang-format >/dev/null; }
  else
    echo "check-format: needs clang-format (sudo apt-get install -y clang-format)" >&2
    exit 1
  fi
fi

mapfile -t files < <(git ls-files -- '*.cc' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
off=()
for file in "${files[@]}"; do
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || off+=("$file")
done
if [ ${#off[@]} -gt 0 ]; then
  echo "check-format: $(clang-format --version | head -n 1) would change:" >&2
  printf '  %s\n' "${off[@]}" >&2
  echo "check-format: run scripts/check-format.sh --fix" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
