#!/usr/bin/env bash
# rsyslog's imfile shipping talvik's own log files with the configuration of
# docs/guide.md ("rsyslog reading talvik's log files"), taken from the guide
# itself with only the paths, the tag and the final action (a file here, not
# a forward) replaced. A program logs numbered lines, a message of three
# lines and a FATAL line that ends it; every line must arrive once, the
# three-line message as one, the FATAL line too (the read timeout lets it
# go although no line follows it, while another directory above the log
# directory keeps changing, as /var/log does on a busy machine), and none of
# the files' header lines.
# rsyslogd is started here with its own configuration in a temporary
# directory. Skips (exit 0, "SKIPPED:") without root or apt-get.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib.sh"
start="$(e2e_now)"
e2e_require_root_and_apt imfile

fail() {
  echo "FAIL: imfile: $*"
  exit 1
}

tmp="$(mktemp -d /tmp/talvik-e2e-imfile.XXXXXX)"
daemon_pid=""
noise_pid=""
cleanup() {
  if [ -n "$noise_pid" ]; then kill "$noise_pid" 2>/dev/null || true; fi
  if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
    kill -TERM "$daemon_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$daemon_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

rsyslogd_before_install="$(e2e_pids_of rsyslogd)"
e2e_apt_install "$tmp/apt.log" rsyslog || fail "could not install rsyslog"
for pid in $(comm -13 <(echo "$rsyslogd_before_install") <(e2e_pids_of rsyslogd)); do
  echo "note: stopping rsyslogd $pid started by the package installation"
  kill "$pid" 2>/dev/null || true
done

# The guide's configuration, between its markers, unindented.
guide="$e2e_repo/docs/guide.md"
sed -n '/^<!-- rsyslog-imfile -->$/,/^<!-- \/rsyslog-imfile -->$/p' "$guide" |
  sed '1d;$d' | sed 's/^    //' >"$tmp/guide.conf"
[ -s "$tmp/guide.conf" ] || fail "no rsyslog-imfile block in docs/guide.md"
grep -q 'File="/var/log/server/server\.\*\.log\.INFO\.\*"' "$tmp/guide.conf" ||
  fail "the guide's File= is not the one this check replaces"
grep -q 'action(type="omfwd"' "$tmp/guide.conf" || fail "the guide's action is not omfwd"

mkdir -p "$tmp/logs" "$tmp/work"
{
  echo "global(workDirectory=\"$tmp/work\" processInternalMessages=\"on\")"
  echo "template(name=\"talvikImfile\" type=\"string\" string=\"%syslogtag%|%msg%\\n\")"
  # The paths and tag of this check; the forward becomes a file; a
  # continuation line of the action goes with it.
  sed -e "s|/var/log/server/server\\.\\*|$tmp/logs/imfile_probe.*|" \
    -e 's|Tag="server"|Tag="imfile_probe"|' \
    -e "s|action(type=\"omfwd\".*|action(type=\"omfile\" file=\"$tmp/received\" template=\"talvikImfile\")|" \
    -e '/^ *TCP_Framing=/d' "$tmp/guide.conf"
} >"$tmp/rsyslog.conf"
rsyslogd -N1 -f "$tmp/rsyslog.conf" >"$tmp/check.log" 2>&1 ||
  { cat "$tmp/rsyslog.conf" "$tmp/check.log"; fail "rsyslogd rejects the guide's configuration"; }

e2e_build_library "$tmp" || fail "could not build libtalvik.so"
probe="$tmp/imfile_probe"
e2e_compile_probe "$here/imfile_probe.cc" "$probe" || fail "could not compile the probe"

rsyslogd -n -f "$tmp/rsyslog.conf" -i "$tmp/rsyslogd.pid" >"$tmp/rsyslogd.log" 2>&1 &
daemon_pid=$!
sleep 1
kill -0 "$daemon_pid" 2>/dev/null || { cat "$tmp/rsyslogd.log"; fail "rsyslogd exited"; }

token="t$$x$RANDOM"
lines=5000
status=0
# (This shell's own stderr is dropped meanwhile: bash would announce the abort there.)
{ (cd "$tmp" && TALVIK_LOG_DIR="$tmp/logs" exec "$probe" "$token" "$lines") >"$tmp/probe.out" 2>&1 ||
  status=$?; } 2>/dev/null
[ "$status" -eq 134 ] || { cat "$tmp/probe.out"; fail "the probe ended with $status, not by SIGABRT"; }
ls "$tmp"/logs/imfile_probe.*.log.INFO.* >/dev/null 2>&1 || fail "the probe wrote no INFO file"

# All lines, the FATAL one included, within the read timeout and a margin,
# while the directory above the logs changes (imfile watches it too).
(for _ in $(seq 400); do : >"$tmp/noise" && rm -f "$tmp/noise"; sleep 0.1; done) &
noise_pid=$!
expected=$((lines + 2))
for _ in $(seq 300); do
  # Until rsyslogd writes its first line the file is not there: no count.
  count="$(grep -c -F " $token " "$tmp/received" 2>/dev/null)" || count=0
  [ "${count:-0}" -ge "$expected" ] && break
  sleep 0.1
done
sleep 1.5
kill "$noise_pid" 2>/dev/null || true
wait "$noise_pid" 2>/dev/null || true
noise_pid=""
grep -F " $token " "$tmp/received" >"$tmp/mine" || true
got="$(wc -l <"$tmp/mine")"
echo "imfile: $got messages of $expected received"
[ "$got" -eq "$expected" ] || { tail -n 5 "$tmp/mine"; fail "received $got messages, expected $expected"; }
for i in $(seq 0 $((lines - 1))); do echo "n$i"; done >"$tmp/want"
sed -n "s/.* imfile $token \\(n[0-9]*\\)\$/\\1/p" "$tmp/mine" >"$tmp/have"
diff -q "$tmp/want" "$tmp/have" >/dev/null || fail "the numbered lines are not each there once, in order"
# imfile escapes the line ends inside a message ("\n" or "#012", by version).
grep -q -E "^imfile_probe:?\|W[0-9]{4} .*imfile $token multi first(#012|\\\\n)second line(#012|\\\\n)third line\$" "$tmp/mine" ||
  { grep -F multi "$tmp/mine"; fail "the three-line message is not one message"; }
grep -q "|F[0-9]\\{4\\} .*imfile $token the end\$" "$tmp/mine" || fail "the FATAL line did not arrive"
if grep -q -E '\|(Log file created at:|Running on machine:|Log line format:)' "$tmp/received"; then
  grep -E 'Log file created|Running on|Log line format' "$tmp/received"
  fail "header lines arrived as messages"
fi
echo "PASS: imfile ($(e2e_elapsed "$start"))"
