#!/usr/bin/env bash
# What an integrator touches, end to end: the consumer projects (find_package,
# add_subdirectory, FetchContent, pkg-config), the examples and the guide's
# code, every statement form under g++ and clang++ and beside Catch2, the
# Debian packages, the system log and e-mail paths against a real rsyslog and
# a local-only exim, external rotation by logrotate and tail -F, the remote
# syslog sink against rsyslogd and syslog-ng, imfile reading talvik's files,
# and the journal sink against systemd-journald.
# Each part prints PASS/FAIL/SKIPPED lines of its own; this script runs them
# all, even after a failure, and ends with one summary line. Work goes to
# $TALVIK_ECO_WORK (default build-eco-ci/).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

export TALVIK_ECO_WORK="${TALVIK_ECO_WORK:-$PWD/build-eco-ci}"
mkdir -p "$TALVIK_ECO_WORK"

parts=(tests/integration/consumers/run.sh tests/integration/consumers/examples.sh
  tests/integration/consumers/statement_forms.sh
  tests/integration/packages/run.sh
  tests/integration/e2e/syslog.sh tests/integration/e2e/mail.sh tests/integration/e2e/logrotate.sh
  tests/integration/e2e/tail_follow.sh tests/integration/e2e/remote_syslog.sh
  tests/integration/e2e/remote_syslog_ng.sh tests/integration/e2e/imfile.sh
  tests/integration/e2e/journal.sh tests/integration/e2e/without_zlib.sh)
passed=0
failed=0
skipped=0
for part in "${parts[@]}"; do
  echo "=== $part"
  start="$(date +%s.%N)"
  log="$TALVIK_ECO_WORK/$(echo "$part" | tr / _).log"
  bash "$part" </dev/null 2>&1 | tee "$log"
  status="${PIPESTATUS[0]}"
  took="$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')"
  if [ "$status" -ne 0 ]; then
    failed=$((failed + 1))
    echo "=== $part: FAILED (status $status, $took s)"
  elif grep -q '^SKIPPED:' "$log"; then
    skipped=$((skipped + 1))
    echo "=== $part: skipped ($took s)"
  else
    passed=$((passed + 1))
    echo "=== $part: passed ($took s)"
  fi
done

echo "ecosystem: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
