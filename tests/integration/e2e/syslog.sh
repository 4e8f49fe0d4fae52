#!/usr/bin/env bash
# End to end through a real system-log daemon: installs Debian's rsyslog when
# it is missing, starts rsyslogd with a configuration of its own that writes
# facility, severity, priority, identity, pid and text of every message to a
# file, runs a program that logs SYSLOG(ERROR), SYSLOG(WARNING), SYSLOG(INFO)
# and a plain LOG(ERROR), and checks that exactly the three arrive with the
# program's short name, its pid and the right priorities. The library writes
# to /dev/log: with no /dev/log on the machine the daemon listens there itself
# (and the socket is removed afterwards); with one present, the daemon gets a
# socket of its own and the program runs in a private mount namespace in which
# that socket is bind-mounted over /dev/log, so the machine's own system log
# is neither used nor disturbed. Skips (exit 0) without root or apt-get.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib.sh"
start="$(e2e_now)"
e2e_require_root_and_apt syslog

fail() {
  echo "FAIL: syslog: $*"
  exit 1
}

for tool in cmake g++ pgrep; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done

tmp="$(mktemp -d /tmp/talvik-e2e-syslog.XXXXXX)"
daemon_pid=""
own_dev_log=0
cleanup() {
  if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
    kill -TERM "$daemon_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$daemon_pid" 2>/dev/null || true
  fi
  if [ "$own_dev_log" -eq 1 ] && [ -S /dev/log ]; then rm -f /dev/log; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

rsyslogd_before_install="$(e2e_pids_of rsyslogd)"
e2e_apt_install "$tmp/apt.log" rsyslog || fail "could not install rsyslog"
command -v rsyslogd >/dev/null || fail "rsyslogd is not there after installing rsyslog"
# The package's scripts must not have started a daemon; one that they did
# start anyway is this script's doing and is stopped.
for pid in $(comm -13 <(echo "$rsyslogd_before_install") <(e2e_pids_of rsyslogd)); do
  echo "note: stopping rsyslogd $pid started by the package installation"
  kill "$pid" 2>/dev/null || true
done

if [ -e /dev/log ] || [ -L /dev/log ]; then
  mode="namespace"
  command -v unshare >/dev/null || fail "/dev/log belongs to the machine and unshare is missing"
  unshare --mount --propagation private true 2>/dev/null ||
    fail "/dev/log belongs to the machine and no private mount namespace can be made here"
  socket="$tmp/log.sock"
  echo "syslog: /dev/log exists; the daemon listens on $socket, bound over /dev/log for the program only"
else
  mode="dev-log"
  socket="/dev/log"
  own_dev_log=1
  echo "syslog: no /dev/log on this machine; the daemon listens there for the test"
fi

mkdir -p "$tmp/work"
cat >"$tmp/rsyslog.conf" <<CONF
# Internal messages stay in this daemon rather than going to the machine's /dev/log.
global(workDirectory="$tmp/work" processInternalMessages="on")
module(load="imuxsock" SysSock.Use="off")
input(type="imuxsock" Socket="$socket" CreatePath="on")
template(name="talvikE2E" type="string"
         string="%syslogfacility% %syslogfacility-text% %syslogseverity% %syslogseverity-text% %pri% %programname% %procid% |%msg%|\n")
*.* action(type="omfile" file="$tmp/messages" template="talvikE2E")
CONF
rsyslogd -N1 -f "$tmp/rsyslog.conf" >"$tmp/check.log" 2>&1 || { cat "$tmp/check.log"; fail "rsyslogd rejects the configuration"; }

e2e_build_library "$tmp" || fail "could not build libtalvik.so"
probe="$tmp/talvik-syslog-e2e"
e2e_compile_probe "$here/syslog_probe.cc" "$probe" || fail "could not compile the probe program"

rsyslogd -n -f "$tmp/rsyslog.conf" -i "$tmp/rsyslogd.pid" >"$tmp/rsyslogd.log" 2>&1 &
daemon_pid=$!
for _ in $(seq 100); do
  [ -S "$socket" ] && break
  kill -0 "$daemon_pid" 2>/dev/null || break
  sleep 0.1
done
[ -S "$socket" ] || { cat "$tmp/rsyslogd.log"; fail "rsyslogd did not create $socket"; }

token="t$$-$RANDOM$RANDOM"
run=("$probe" "$token")
if [ "$mode" = namespace ]; then
  run=(unshare --mount --propagation private sh -c 'mount --bind "$1" /dev/log && shift && exec "$@"'
    sh "$socket" "${run[@]}")
fi
(cd "$tmp" && TALVIK_LOG_DIR="$tmp" "${run[@]}") >"$tmp/probe.out" 2>"$tmp/probe.err" ||
  { cat "$tmp/probe.err"; fail "the probe program failed"; }
pid="$(sed -n 's/^pid //p' "$tmp/probe.out")"
[ -n "$pid" ] || fail "the probe printed no pid"

# The daemon writes asynchronously: wait for the three lines, then a moment
# longer so that a fourth (which must not come) would be seen too.
for _ in $(seq 100); do
  [ "$(grep -c -F "$token" "$tmp/messages" 2>/dev/null || true)" -ge 3 ] && break
  sleep 0.1
done
sleep 0.5

cat >"$tmp/expected" <<EXPECTED
1 user 3 err 11 talvik-syslog-e2e $pid | error $token|
1 user 4 warning 12 talvik-syslog-e2e $pid | warning $token|
1 user 6 info 14 talvik-syslog-e2e $pid | info $token|
EXPECTED
grep -F "$token" "$tmp/messages" >"$tmp/received" || true
echo "syslog: received"
sed 's/^/  /' "$tmp/received"
diff -u "$tmp/expected" "$tmp/received" || fail "the system log received other lines than expected (diff above)"

# Stopping is part of the test: the daemon must go away on SIGTERM.
kill -TERM "$daemon_pid"
for _ in $(seq 50); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$daemon_pid" 2>/dev/null && fail "rsyslogd $daemon_pid did not stop on SIGTERM"
wait "$daemon_pid" 2>/dev/null || true
daemon_pid=""

echo "PASS: syslog ($mode, $(e2e_elapsed "$start"))"
