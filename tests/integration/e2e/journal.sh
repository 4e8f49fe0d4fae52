#!/usr/bin/env bash
# The journal sink against a real systemd-journald, started here as root in
# a private mount namespace: a tmpfs over /run (so the journal's sockets are
# this check's own and the machine's /run and /dev/log are untouched), the
# journal files in a temporary directory, a journald.conf of its own. A
# program with TREL_logtojournal=1 logs INFO, WARNING, ERROR and FATAL
# messages; `journalctl --file ... -o json` must show each with MESSAGE,
# PRIORITY, CODE_FILE, CODE_LINE, TID, SYSLOG_IDENTIFIER and
# TALVIK_SEVERITY right, the FATAL one included (it waits for the queue).
# Skips (exit 0, "SKIPPED:") without root, apt-get, or where journald or a
# mount namespace cannot run.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib.sh"
start="$(e2e_now)"
e2e_require_root_and_apt journal

fail() {
  echo "FAIL: journal: $*"
  exit 1
}

tmp="$(mktemp -d /tmp/talvik-e2e-journal.XXXXXX)"
cleanup() {
  if [ -f "$tmp/journald.pid" ]; then kill -KILL "$(cat "$tmp/journald.pid")" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

e2e_apt_install "$tmp/apt.log" systemd libsystemd-dev python3 ||
  fail "could not install systemd, libsystemd-dev"
journald=""
for candidate in /lib/systemd/systemd-journald /usr/lib/systemd/systemd-journald; do
  [ -x "$candidate" ] && journald="$candidate" && break
done
[ -n "$journald" ] || { echo "SKIPPED: journal: no systemd-journald binary"; exit 0; }
command -v journalctl >/dev/null || { echo "SKIPPED: journal: no journalctl"; exit 0; }
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "SKIPPED: journal: no private mount namespace can be made here"
  exit 0
fi

e2e_build_library "$tmp" || fail "could not build libtalvik.so"
grep -q '^TALVIK_LIBSYSTEMD_FOUND:INTERNAL=1' "$tmp/build/CMakeCache.txt" ||
  fail "the build did not find libsystemd although libsystemd-dev is installed"
probe="$tmp/journal_probe"
e2e_compile_probe "$here/journal_probe.cc" "$probe" || fail "could not compile the probe"

mkdir -p "$tmp/journal"
cat >"$tmp/journald.conf" <<CONF
[Journal]
Storage=volatile
ReadKMsg=no
ForwardToSyslog=no
ForwardToKMsg=no
ForwardToConsole=no
ForwardToWall=no
RateLimitIntervalSec=0
CONF
token="j$$x$RANDOM"
cat >"$tmp/inside.sh" <<INSIDE
set -u
mount -t tmpfs tmpfs /run
mkdir -p /run/systemd/journal /run/log/journal
mount --bind "$tmp/journal" /run/log/journal
mount --bind "$tmp/journald.conf" /etc/systemd/journald.conf
"$journald" >"$tmp/journald.log" 2>&1 &
echo \$! >"$tmp/journald.pid"
for _ in \$(seq 100); do [ -S /run/systemd/journal/socket ] && break; sleep 0.1; done
if [ ! -S /run/systemd/journal/socket ]; then echo "no journal socket" >"$tmp/inside.err"; exit 3; fi
# (This shell's stderr is dropped meanwhile: bash would announce the abort.)
{ (cd "$tmp" && TALVIK_LOG_DIR="$tmp" TREL_logtojournal=1 exec "$probe" "$token") >"$tmp/probe.out" 2>"$tmp/probe.err"; echo \$? >"$tmp/probe.status"; } 2>/dev/null
kill -TERM "\$(cat "$tmp/journald.pid")"
for _ in \$(seq 50); do kill -0 "\$(cat "$tmp/journald.pid")" 2>/dev/null || break; sleep 0.1; done
INSIDE
status=0
unshare --mount --propagation private bash "$tmp/inside.sh" || status=$?
if [ "$status" -eq 3 ]; then
  cat "$tmp/journald.log"
  echo "SKIPPED: journal: systemd-journald does not run here (log above)"
  exit 0
fi
[ "$status" -eq 0 ] || fail "the namespace script failed ($status)"
[ "$(cat "$tmp/probe.status")" -eq 134 ] || { cat "$tmp/probe.err"; fail "the probe did not end by SIGABRT"; }
files=("$tmp"/journal/*/*.journal)
[ -e "${files[0]}" ] || { cat "$tmp/journald.log"; fail "journald wrote no journal file"; }
journalctl --file "$tmp/journal/*/*.journal" -o json >"$tmp/entries.json" ||
  fail "journalctl cannot read the journal files"

python3 - "$tmp/entries.json" "$tmp/probe.out" "$token" <<'PY' || fail "the journal entries are wrong (above)"
import json, sys
entries = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
probe = open(sys.argv[2]).read().split("\n")
tid = [l.split()[1] for l in probe if l.startswith("tid ")][0]
lines = [l.split()[1] for l in probe if l.startswith("line ")]
token = sys.argv[3]
mine = [e for e in entries if token in str(e.get("MESSAGE", ""))]
want = [("info", "6", "INFO"), ("warning", "4", "WARNING"), ("error", "3", "ERROR"), ("fatal", "2", "FATAL")]
bad = 0
if len(mine) != len(want):
    print("expected %d entries with the token, found %d" % (len(want), len(mine)))
    sys.exit(1)
for entry, (word, priority, severity), line in zip(mine, want, lines):
    expect = {"MESSAGE": "journal %s %s" % (token, word), "PRIORITY": priority,
              "CODE_LINE": line, "TID": tid, "SYSLOG_IDENTIFIER": "journal_probe",
              "TALVIK_SEVERITY": severity}
    for field, value in expect.items():
        if entry.get(field) != value:
            print("%s: %s is %r, expected %r" % (word, field, entry.get(field), value))
            bad += 1
    if not str(entry.get("CODE_FILE", "")).endswith("journal_probe.cc"):
        print("%s: CODE_FILE is %r" % (word, entry.get("CODE_FILE")))
        bad += 1
    print("journal: %s entry: PRIORITY=%s CODE_FILE=%s CODE_LINE=%s TID=%s SYSLOG_IDENTIFIER=%s TALVIK_SEVERITY=%s"
          % (word, entry.get("PRIORITY"), entry.get("CODE_FILE"), entry.get("CODE_LINE"),
             entry.get("TID"), entry.get("SYSLOG_IDENTIFIER"), entry.get("TALVIK_SEVERITY")))
sys.exit(1 if bad else 0)
PY
echo "PASS: journal ($(e2e_elapsed "$start"))"
