#!/usr/bin/env bash
# The remote syslog sink against a real rsyslogd, started here with its own
# configuration in a temporary directory, listening on 127.0.0.1 only (TCP,
# UDP and TLS on ports of its own; the machine's /dev/log is not touched):
#  1. TCP: 4 threads x 100 000 messages; received + reported dropped = sent,
#     no duplicates, each thread's order kept, and rsyslog's own parse of
#     severity, program name, procid and structured data right.
#  2. UDP: the same load; no duplicates, fields right, and the figures.
#  3. rsyslogd killed for two seconds half way and started again: the
#     program never stalls (worst statement latency printed) and every
#     message is received or counted as dropped, exactly.
#  4. TLS against rsyslog's TLS listener with a CA made here: delivered;
#     with another CA the certificate is refused, reported, and nothing is
#     received.
# Skips (exit 0, "SKIPPED:") without root or apt-get.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib.sh"
. "$here/remote_lib.sh"
check_name=remote_syslog
start="$(e2e_now)"
e2e_require_root_and_apt remote_syslog

fail() {
  echo "FAIL: remote_syslog: $*"
  exit 1
}

tmp="$(mktemp -d /tmp/talvik-e2e-remote.XXXXXX)"
daemon_pid=""
stop_daemon() {
  if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
    kill -TERM "$daemon_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
  fi
  daemon_pid=""
}
cleanup() {
  stop_daemon
  rm -rf "$tmp"
}
trap cleanup EXIT

rsyslogd_before_install="$(e2e_pids_of rsyslogd)"
e2e_apt_install "$tmp/apt.log" rsyslog rsyslog-gnutls openssl python3 libssl-dev ||
  fail "could not install rsyslog, rsyslog-gnutls, openssl, libssl-dev"
for pid in $(comm -13 <(echo "$rsyslogd_before_install") <(e2e_pids_of rsyslogd)); do
  echo "note: stopping rsyslogd $pid started by the package installation"
  kill "$pid" 2>/dev/null || true
done
command -v rsyslogd >/dev/null || fail "rsyslogd is missing after installing rsyslog"

tcp_port="$(free_port tcp)"
udp_port="$(free_port udp)"
tls_port="$(free_port tcp)"

e2e_build_library "$tmp" || fail "could not build libtalvik.so"
probe="$tmp/remote_probe"
e2e_compile_probe "$here/remote_probe.cc" "$probe" || fail "could not compile the probe"

# One line per message: severity, program, procid, structured data, text.
template='template(name="talvikRemote" type="string" string="%syslogseverity% %programname% %procid% %structured-data% %msg%\n")'

start_rsyslog() { # CONF OUTFILE PORTS...: starts rsyslogd and waits for its ports
  local conf="$1"
  shift
  rm -f "$tmp/rsyslogd.pid"
  rsyslogd -N1 -f "$conf" >"$tmp/check.log" 2>&1 || { cat "$tmp/check.log"; fail "rsyslogd rejects $conf"; }
  rsyslogd -n -f "$conf" -i "$tmp/rsyslogd.pid" >>"$tmp/rsyslogd.log" 2>&1 &
  daemon_pid=$!
  local port
  for port in "$@"; do
    for _ in $(seq 100); do
      if ss -Hltnu "( sport = :$port )" 2>/dev/null | grep . >/dev/null; then break; fi
      kill -0 "$daemon_pid" 2>/dev/null || { cat "$tmp/rsyslogd.log"; fail "rsyslogd exited"; }
      sleep 0.1
    done
    ss -Hltnu "( sport = :$port )" | grep . >/dev/null || { cat "$tmp/rsyslogd.log"; fail "rsyslogd does not listen on $port"; }
  done
}

mkdir -p "$tmp/work"
# One worker for the main queue: with more, rsyslog itself may write the
# messages of one connection out of order.
cat >"$tmp/plain.conf" <<CONF
global(workDirectory="$tmp/work" processInternalMessages="on" maxMessageSize="64k")
main_queue(queue.workerThreads="1")
module(load="imtcp")
module(load="imudp")
input(type="imtcp" address="127.0.0.1" port="$tcp_port" ruleset="remote")
input(type="imudp" address="127.0.0.1" port="$udp_port" rcvbufSize="64m" ruleset="remote")
$template
ruleset(name="remote") {
  action(type="omfile" file="$tmp/messages" template="talvikRemote")
}
CONF

# 1 and 2: the load over TCP and UDP.
start_rsyslog "$tmp/plain.conf" "$tcp_port" "$udp_port"
for proto in tcp udp; do
  port="$tcp_port"
  [ "$proto" = udp ] && port="$udp_port"
  token="load$proto$$"
  run_probe "$token" "$proto://127.0.0.1:$port" 4 100000
  wait "$probe_pid" || { cat "$tmp/$token.err"; fail "$token: the probe failed"; }
  if [ "$proto" = tcp ]; then
    check_load "$token" "$tmp/$token.out" 400001 1 1
  else
    # A UDP sender cannot see datagrams the receiving kernel drops; the
    # figures are printed and no message may arrive twice.
    check_load "$token" "$tmp/$token.out" 400001 0 0
  fi
done

# 3: rsyslogd killed half way, down for two seconds, started again.
token="restart$$"
mkdir -p "$tmp/pause"
run_probe "$token" "tcp://127.0.0.1:$tcp_port" 4 100000 "$tmp/pause"
for _ in $(seq 600); do [ -e "$tmp/pause/half" ] && break; sleep 0.1; done
[ -e "$tmp/pause/half" ] || fail "$token: the probe never reached half way"
# Everything of the first half is in before the collector goes.
for _ in $(seq 600); do
  [ "$(grep -c -F " $token " "$tmp/messages" 2>/dev/null || true)" -ge 200001 ] && break
  sleep 0.1
done
kill -KILL "$daemon_pid"
wait "$daemon_pid" 2>/dev/null || true
daemon_pid=""
touch "$tmp/pause/go"
sleep 2
start_rsyslog "$tmp/plain.conf" "$tcp_port" "$udp_port"
wait "$probe_pid" || { cat "$tmp/$token.err"; fail "$token: the probe failed"; }
check_load "$token" "$tmp/$token.out" 400001 1 1
echo "remote_syslog: $token: worst statement while rsyslogd was down: $(awk '/^sent /{print $6}' "$tmp/$token.out") us"
grep -q "cannot connect\|reconnecting" "$tmp/$token.err" || fail "$token: the outage was not reported"
stop_daemon

# 4: TLS, with a CA, a server certificate for 127.0.0.1, and a CA that did
# not sign it.
cd "$tmp"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=talvik test CA" \
  -keyout ca.key -out ca.pem >/dev/null 2>&1 || fail "openssl: CA"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=another CA" \
  -keyout other.key -out other.pem >/dev/null 2>&1 || fail "openssl: other CA"
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr \
  >/dev/null 2>&1 || fail "openssl: server key"
printf 'subjectAltName=IP:127.0.0.1\n' >san.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile san.ext -out server.pem >/dev/null 2>&1 || fail "openssl: server certificate"
cd - >/dev/null
cat >"$tmp/tls.conf" <<CONF
global(workDirectory="$tmp/work" processInternalMessages="on"
       defaultNetstreamDriver="gtls" defaultNetstreamDriverCAFile="$tmp/ca.pem"
       defaultNetstreamDriverCertFile="$tmp/server.pem" defaultNetstreamDriverKeyFile="$tmp/server.key")
main_queue(queue.workerThreads="1")
module(load="imtcp" streamDriver.name="gtls" streamDriver.mode="1" streamDriver.authMode="anon")
input(type="imtcp" address="127.0.0.1" port="$tls_port" ruleset="remote")
$template
ruleset(name="remote") {
  action(type="omfile" file="$tmp/messages" template="talvikRemote")
}
CONF
start_rsyslog "$tmp/tls.conf" "$tls_port"
token="tls$$"
(cd "$tmp" && TALVIK_LOG_DIR="$tmp" TREL_syslog_remote="tls://127.0.0.1:$tls_port" \
  TREL_syslog_remote_ca_file="$tmp/ca.pem" "$probe" "$token" 2 1000) >"$tmp/$token.out" 2>"$tmp/$token.err" &
probe_pid=$!
echo "$probe_pid" >"$tmp/$token.pid"
wait "$probe_pid" || { cat "$tmp/$token.err"; fail "$token: the probe failed"; }
check_load "$token" "$tmp/$token.out" 2001 1 1

token="wrongca$$"
(cd "$tmp" && TALVIK_LOG_DIR="$tmp" TREL_syslog_remote="tls://127.0.0.1:$tls_port" \
  TREL_syslog_remote_ca_file="$tmp/other.pem" TREL_syslog_remote_drain_ms=500 PROBE_DRAIN_MS=3000 \
  timeout 120 "$probe" "$token" 1 10) >"$tmp/$token.out" 2>"$tmp/$token.err" || true
grep -F "TLS handshake refused the collector's certificate" "$tmp/$token.err" ||
  { cat "$tmp/$token.err"; fail "$token: no clear report of the refused certificate"; }
sleep 0.5
if grep -q -F "$token" "$tmp/messages"; then fail "$token: messages arrived despite the wrong CA"; fi
grep -q -F "$token" "$tmp/rsyslogd.log" && fail "$token: the text reached rsyslog in some form"
stop_daemon

echo "PASS: remote_syslog ($(e2e_elapsed "$start"))"
