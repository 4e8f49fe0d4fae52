#!/usr/bin/env bash
# `tail -F` (GNU coreutils) follows the <program>.INFO link while the
# program starts a new file every 2 s (talvik::ReopenLogFiles): every line
# written must reach tail's output, once. tail notices the link naming a
# new file and goes on there; with the link replaced by one rename it never
# finds the name missing, and the program writes nothing more into a file
# once the link has left it.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib.sh"
start="$(e2e_now)"

fail() {
  echo "FAIL: tail -F: $*"
  exit 1
}

for tool in cmake g++ tail; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: tail -F: $tool is missing"; exit 0; }
done
tail --version 2>/dev/null | grep GNU >/dev/null || { echo "SKIPPED: tail -F: needs GNU tail"; exit 0; }

tmp="$(mktemp -d /tmp/talvik-e2e-tail.XXXXXX)"
tail_pid=""
cleanup() {
  if [ -n "$tail_pid" ]; then kill "$tail_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

work="${TALVIK_ECO_WORK:-$e2e_repo/build-eco-ci}/e2e-lifecycle"
mkdir -p "$work"
e2e_build_library "$work" || fail "the library did not build"
e2e_compile_probe "$here/rotation_probe.cc" "$tmp/probe" || fail "the probe did not build"

mkdir -p "$tmp/logs"
count=30000
seconds=12
"$tmp/probe" "$tmp/logs" "$count" "$seconds" every2s >"$tmp/probe.out" 2>"$tmp/probe.err" &
probe_pid=$!
for _ in $(seq 100); do [ -e "$tmp/logs/probe.INFO" ] && break; sleep 0.05; done
[ -e "$tmp/logs/probe.INFO" ] || fail "no link appeared"
tail -n +1 -F -s 0.1 "$tmp/logs/probe.INFO" >"$tmp/tail.out" 2>"$tmp/tail.err" &
tail_pid=$!
wait "$probe_pid" || fail "the probe failed: $(cat "$tmp/probe.err")"
sleep 2 # let tail read the last file to its end
kill "$tail_pid" 2>/dev/null || true
wait "$tail_pid" 2>/dev/null || true
tail_pid=""

files="$(find "$tmp/logs" -type f -name 'probe.*.log.INFO.*' | wc -l)"
read -r seen distinct < <(grep -a -o '] line [0-9]*$' "$tmp/tail.out" |
  awk '{ n++; s[$3]++ } END { d = 0; for (k in s) d++; print n + 0, d + 0 }')
missing_name="$(grep -c 'No such file' "$tmp/tail.err" || true)"
echo "tail -F: written $count into $files files, tail printed $seen lines ($distinct distinct), 'No such file' $missing_name times"
[ "$files" -ge 5 ] || fail "only $files files: the rotations did not happen"
[ "$seen" -eq "$distinct" ] || fail "$((seen - distinct)) lines printed twice"
[ "$distinct" -eq "$count" ] || fail "$((count - distinct)) of $count lines lost"
echo "PASS: tail -F follows the link through $((files - 1)) rotations ($(e2e_elapsed "$start"))"
