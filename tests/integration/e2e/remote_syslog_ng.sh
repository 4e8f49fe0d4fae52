#!/usr/bin/env bash
# The remote syslog sink against a real syslog-ng, started here with its own
# configuration in a temporary directory, listening on 127.0.0.1 only (TCP
# and UDP through its syslog() source, RFC 5424 and RFC 6587): 4 threads x
# 100 000 messages over TCP (received + reported dropped = sent exactly, no
# duplicates, each thread's order kept, syslog-ng's parse of severity,
# program, pid and structured data right) and over UDP (no duplicates,
# fields right, figures printed).
#
# syslog-ng and rsyslog exclude each other as Debian packages (both provide
# the system log daemon), and other checks need rsyslog installed; so
# syslog-ng-core is fetched with apt-get download and unpacked into the
# temporary directory, its libraries installed as usual, and run from there.
# Skips (exit 0, "SKIPPED:") without root or apt-get.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib.sh"
. "$here/remote_lib.sh"
check_name=remote_syslog_ng
start="$(e2e_now)"
e2e_require_root_and_apt remote_syslog_ng

fail() {
  echo "FAIL: remote_syslog_ng: $*"
  exit 1
}

tmp="$(mktemp -d /tmp/talvik-e2e-syslog-ng.XXXXXX)"
chmod 755 "$tmp"
daemon_pid=""
cleanup() {
  if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
    kill -TERM "$daemon_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$daemon_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

e2e_apt_install "$tmp/apt.log" python3 libivykis0 libnet1 libjson-c5 libglib2.0-0 libpcre3 \
  libwrap0 libcap2 || fail "could not install syslog-ng's libraries"
syslog_ng=""
if command -v syslog-ng >/dev/null 2>&1; then
  syslog_ng="$(command -v syslog-ng)"
  modules=""
else
  (cd "$tmp" && apt-get download syslog-ng-core >>"$tmp/apt.log" 2>&1) ||
    { apt-get update -q >>"$tmp/apt.log" 2>&1 && (cd "$tmp" && apt-get download syslog-ng-core >>"$tmp/apt.log" 2>&1); } ||
    { tail -n 20 "$tmp/apt.log"; fail "could not download syslog-ng-core"; }
  dpkg -x "$tmp"/syslog-ng-core_*.deb "$tmp/root" || fail "could not unpack syslog-ng-core"
  syslog_ng="$tmp/root/usr/sbin/syslog-ng"
  modules="$(ls -d "$tmp"/root/usr/lib/syslog-ng/3.* | head -n 1)"
  export LD_LIBRARY_PATH="$tmp/root/usr/lib/syslog-ng${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi
version="$("$syslog_ng" --version | sed -n 's/^Config version: *//p' | head -n 1)"
[ -n "$version" ] || fail "cannot tell syslog-ng's config version"

tcp_port="$(free_port tcp)"
udp_port="$(free_port udp)"
mkdir -p "$tmp/run"
cat >"$tmp/syslog-ng.conf" <<CONF
@version: $version
options { keep-hostname(yes); log-msg-size(65536); log-fifo-size(100000); };
# syslog(): RFC 5424 messages, octet-counted over TCP (network() would split
# a TCP stream at line ends).
source s_remote {
  syslog(ip("127.0.0.1") port($tcp_port) transport("tcp") log-iw-size(100000));
  syslog(ip("127.0.0.1") port($udp_port) transport("udp") so-rcvbuf(67108864));
};
destination d_file { file("$tmp/messages" template("\${LEVEL_NUM} \${PROGRAM} \${PID} \${SDATA} \${MSG}\n")); };
log { source(s_remote); destination(d_file); };
CONF
args=(-F -f "$tmp/syslog-ng.conf" -R "$tmp/run/persist" -p "$tmp/run/pid" -c "$tmp/run/ctl" --no-caps)
[ -n "$modules" ] && args+=(--module-path="$modules")
"$syslog_ng" "${args[@]}" -s || fail "syslog-ng rejects its configuration"

e2e_build_library "$tmp" || fail "could not build libtalvik.so"
probe="$tmp/remote_probe"
e2e_compile_probe "$here/remote_probe.cc" "$probe" || fail "could not compile the probe"

"$syslog_ng" "${args[@]}" >"$tmp/syslog-ng.log" 2>&1 &
daemon_pid=$!
for port in "$tcp_port" "$udp_port"; do
  for _ in $(seq 100); do
    ss -Hltnu "( sport = :$port )" 2>/dev/null | grep . >/dev/null && break
    kill -0 "$daemon_pid" 2>/dev/null || { cat "$tmp/syslog-ng.log"; fail "syslog-ng exited"; }
    sleep 0.1
  done
  ss -Hltnu "( sport = :$port )" | grep . >/dev/null || { cat "$tmp/syslog-ng.log"; fail "syslog-ng does not listen on $port"; }
done

for proto in tcp udp; do
  port="$tcp_port"
  [ "$proto" = udp ] && port="$udp_port"
  token="ng$proto$$"
  run_probe "$token" "$proto://127.0.0.1:$port" 4 100000
  wait "$probe_pid" || { cat "$tmp/$token.err"; fail "$token: the probe failed"; }
  if [ "$proto" = tcp ]; then
    check_load "$token" "$tmp/$token.out" 400001 1 1
  else
    check_load "$token" "$tmp/$token.out" 400001 0 0
  fi
done

echo "PASS: remote_syslog_ng ($(e2e_elapsed "$start"))"
