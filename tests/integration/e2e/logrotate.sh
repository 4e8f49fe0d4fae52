#!/usr/bin/env bash
# External rotation by a real logrotate (Debian's package, installed when
# missing) with a configuration of its own in a temporary directory, run
# with its own state file while a program logs numbered lines:
#  1. `create` with a postrotate that sends SIGHUP, which the program turns
#     into talvik::ReopenLogFiles(): 0 lines lost, none doubled, and every
#     logrotate run moved at least one non-empty file (the program left
#     each rotated file at once, so the next run found a fresh one);
#  2. `copytruncate`: the lines written and found are counted and shown
#     (copytruncate loses what is written between its copy and its cut);
#     the file never holds a hole of NUL bytes and no line is doubled.
# Skips (exit 0) without root or apt-get.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib.sh"
start="$(e2e_now)"
e2e_require_root_and_apt logrotate

fail() {
  echo "FAIL: logrotate: $*"
  exit 1
}

tmp="$(mktemp -d /tmp/talvik-e2e-logrotate.XXXXXX)"
probe_pid=""
cleanup() {
  if [ -n "$probe_pid" ] && kill -0 "$probe_pid" 2>/dev/null; then kill -KILL "$probe_pid" || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

e2e_apt_install "$tmp/apt.log" logrotate || fail "could not install logrotate"
command -v logrotate >/dev/null || fail "logrotate is not there after installing it"
work="${TALVIK_ECO_WORK:-$e2e_repo/build-eco-ci}/e2e-lifecycle"
mkdir -p "$work"
e2e_build_library "$work" || fail "the library did not build"
e2e_compile_probe "$here/rotation_probe.cc" "$tmp/probe" || fail "the probe did not build"

# count_lines FILES...: "<lines> <distinct>" over the "line <n>" lines.
count_lines() {
  cat "$@" 2>/dev/null | grep -a -o '] line [0-9]*$' | awk '{ n++; seen[$3]++ } END { d = 0; for (k in seen) d++; print n + 0, d + 0 }'
}

run_case() { # NAME MODE DIRECTIVES
  local name="$1" mode="$2" directives="$3"
  local dir="$tmp/$name"
  mkdir -p "$dir/logs/old"
  cat >"$dir/logrotate.conf" <<CONF
$dir/logs/probe.*.log.INFO.* {
    $directives
    rotate 100
    olddir $dir/logs/old
    notifempty
    missingok
    nocompress
    sharedscripts
    postrotate
        [ "$mode" = hup ] && kill -HUP \$(cat $dir/probe.pid) || true
    endscript
}
CONF
  local count=40000 seconds=8
  "$tmp/probe" "$dir/logs" "$count" "$seconds" "$mode" >"$dir/probe.out" 2>"$dir/probe.err" &
  probe_pid=$!
  echo "$probe_pid" >"$dir/probe.pid"
  local rotations=0 idle=0 before after
  sleep 1
  for _ in 1 2 3 4 5 6; do
    # Judged per run: one run may move two files (a fresh one and one that
    # matched the glob beside it), which a total count would take for a
    # run that found nothing.
    before="$(find "$dir/logs/old" -type f -size +0 | wc -l)"
    logrotate -f -s "$dir/state" "$dir/logrotate.conf" >>"$dir/logrotate.log" 2>&1 ||
      { cat "$dir/logrotate.log"; fail "$name: logrotate failed"; }
    after="$(find "$dir/logs/old" -type f -size +0 | wc -l)"
    rotations=$((rotations + 1))
    [ "$after" -gt "$before" ] || idle=$((idle + 1))
    sleep 1
  done
  wait "$probe_pid" || fail "$name: the probe failed: $(cat "$dir/probe.err")"
  probe_pid=""
  local written
  written="$(awk '/^written/ { print $2 }' "$dir/probe.out")"
  read -r found distinct < <(count_lines "$dir"/logs/probe.*.log.INFO.* "$dir"/logs/old/*)
  local moved
  moved="$(find "$dir/logs/old" -type f -size +0 | wc -l)"
  echo "logrotate $name: written $written, found $found ($distinct distinct), $rotations rotations, $moved non-empty files rotated"
  if grep -aqP '\x00' "$dir"/logs/probe.*.log.INFO.* "$dir"/logs/old/* 2>/dev/null; then
    fail "$name: a log file holds NUL bytes"
  fi
  [ "$found" -eq "$distinct" ] || fail "$name: $((found - distinct)) lines doubled"
  case "$mode" in
  hup)
    [ "$found" -eq "$written" ] || fail "$name: $((written - found)) of $written lines lost"
    [ "$idle" -eq 0 ] || fail "$name: $idle of $rotations rotations found no fresh file to move"
    ;;
  plain)
    [ "$found" -gt 0 ] || fail "$name: nothing found"
    ;;
  esac
  echo "PASS: logrotate $name"
}

run_case create-sighup hup "create"
run_case copytruncate plain "copytruncate"
echo "logrotate: done ($(e2e_elapsed "$start"))"
