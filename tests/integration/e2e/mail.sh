#!/usr/bin/env bash
# End to end through a real mail program and a local-only mail transport:
# installs bsd-mailx and exim4-daemon-light configured for local delivery only
# (listening on 127.0.0.1, no smarthost, nothing relayed), starts the exim
# daemon, creates a local user for the test, runs a program that sets
# FLAGS_logmailer to bsd-mailx and SetEmailLogging(ERROR, <user>), logs a
# WARNING and an ERROR, and checks that the user's mailbox in /var/mail gets
# exactly one mail with the subject "[LOG] ERROR: <program>" and the body
# "<host name>", a blank line, the ERROR's log line. Stops the daemon and
# removes the user again. Skips (exit 0) without root or apt-get, and when
# the machine has a mail transport other than exim (it is not replaced).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib.sh"
start="$(e2e_now)"
e2e_require_root_and_apt mail

fail() {
  echo "FAIL: mail: $*"
  exit 1
}

for tool in cmake g++ pgrep ss useradd userdel debconf-set-selections; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done

mta="$(dpkg-query -W -f='${Package} ${Status}\n' postfix sendmail-bin opensmtpd nullmailer \
  msmtp-mta dma courier-mta 2>/dev/null | awk '/ installed$/ { print $1 }' | head -n 1 || true)"
if [ -n "$mta" ]; then
  echo "SKIPPED: mail: the machine's mail transport is $mta; this test uses exim4 and does not replace it"
  exit 0
fi

user="talvik-e2e-mail"
mailbox="/var/mail/$user"
tmp="$(mktemp -d /tmp/talvik-e2e-mail.XXXXXX)"
# The delivery runs as the user and starts in its home directory.
home="$(mktemp -d /tmp/talvik-e2e-mail-home.XXXXXX)"
chmod 755 "$home"
daemon_pid=""
own_user=0
cleanup() {
  # Nothing of the test stays in the mail queue to be retried later.
  if command -v exiqgrep >/dev/null; then
    exiqgrep -i -r "$user" 2>/dev/null | xargs -r exim4 -Mrm >/dev/null 2>&1 || true
  fi
  if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
    kill -TERM "$daemon_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$daemon_pid" 2>/dev/null || true
  fi
  if [ "$own_user" -eq 1 ]; then
    userdel "$user" 2>/dev/null || true
    rm -f "$mailbox"
  fi
  rm -rf "$tmp" "$home"
}
trap cleanup EXIT

# Local delivery only, answered before the packages ask; they keep these
# answers when the configuration is made on first installation.
host="$(uname -n)"
debconf-set-selections <<SELECTIONS
exim4-config exim4/dc_eximconfig_configtype select local delivery only; not on a network
exim4-config exim4/dc_local_interfaces string 127.0.0.1
exim4-config exim4/dc_other_hostnames string
exim4-config exim4/dc_relay_domains string
exim4-config exim4/dc_relay_nets string
exim4-config exim4/dc_minimaldns boolean false
exim4-config exim4/mailname string $host
exim4-config exim4/dc_postmaster string
exim4-config exim4/use_split_config boolean false
exim4-config exim4/dc_localdelivery select mbox format in /var/mail/
SELECTIONS

exim_before_install="$(e2e_pids_of exim4)"
e2e_apt_install "$tmp/apt.log" bsd-mailx exim4-daemon-light || fail "could not install bsd-mailx and exim4"
for pid in $(comm -13 <(echo "$exim_before_install") <(e2e_pids_of exim4)); do
  echo "note: stopping exim4 $pid started by the package installation"
  kill "$pid" 2>/dev/null || true
done
mailer=/usr/bin/bsd-mailx
[ -x "$mailer" ] || fail "$mailer is missing after installing bsd-mailx"

# Nothing may leave the machine: the configuration must be local-only, and a
# remote address must be unroutable.
conf=/etc/exim4/update-exim4.conf.conf
grep -qx "dc_eximconfig_configtype='local'" "$conf" ||
  fail "exim4 is not configured for local delivery only ($conf)"
grep -qx "dc_local_interfaces='127.0.0.1'" "$conf" ||
  fail "exim4 does not listen on 127.0.0.1 alone ($conf)"
grep -qx "dc_smarthost=''" "$conf" || fail "exim4 has a smarthost ($conf)"
if exim4 -bt someone@example.com >"$tmp/route.out" 2>&1; then
  cat "$tmp/route.out"
  fail "exim4 would route mail for example.com"
fi
grep -Eq "is undeliverable|Unrouteable address" "$tmp/route.out" || { cat "$tmp/route.out"; fail "unexpected routing answer"; }

# The test's own user; one left behind by an interrupted run is made anew.
if id "$user" >/dev/null 2>&1; then
  userdel "$user" || fail "could not remove the old test user $user"
fi
useradd --system --no-create-home --home-dir "$home" --shell /usr/sbin/nologin "$user" ||
  fail "could not create the test user $user"
own_user=1
rm -f "$mailbox"
exim4 -bt "$user" >"$tmp/route.out" 2>&1 || { cat "$tmp/route.out"; fail "exim4 cannot route mail to $user"; }

# The daemon, in the foreground so that its pid is the one this script stops;
# a daemon that the machine runs already is used as it is.
if [ -n "$(e2e_pids_of exim4)" ]; then
  echo "mail: an exim4 daemon runs already; using it"
else
  exim4 -bdf -q30m -oP "$tmp/exim.pid" >"$tmp/exim.log" 2>&1 &
  daemon_pid=$!
  for _ in $(seq 100); do
    ss -Hltn 'sport = :25' | grep . >/dev/null && break
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.1
  done
  listening="$(ss -Hltn 'sport = :25' | awk '{ print $4 }' | sort | paste -sd ' ')"
  [ "$listening" = "127.0.0.1:25" ] || { cat "$tmp/exim.log"; fail "exim4 listens on '$listening', expected 127.0.0.1:25 only"; }
fi

e2e_build_library "$tmp" || fail "could not build libtalvik.so"
probe="$tmp/talvik-mail-e2e"
e2e_compile_probe "$here/mail_probe.cc" "$probe" || fail "could not compile the probe program"

mainlog=/var/log/exim4/mainlog
mainlog_offset="$(stat -c %s "$mainlog" 2>/dev/null || echo 0)"
token="t$$-$RANDOM$RANDOM"
(cd "$tmp" && TALVIK_LOG_DIR="$tmp" "$probe" "$mailer" "$user" "$token") >"$tmp/probe.out" 2>"$tmp/probe.err" ||
  { cat "$tmp/probe.err"; fail "the probe program failed"; }
where="$(sed -n 's/^logged at //p' "$tmp/probe.out")"
[ -n "$where" ] || fail "the probe did not say where it logged"
grep -qF "Trying to send TITLE: [LOG] ERROR: talvik-mail-e2e BODY: $host" "$tmp/probe.err" ||
  { cat "$tmp/probe.err"; fail "no announcement of the mail on standard error"; }

# Delivery runs in the background of the submission: wait for the mailbox,
# then a moment longer so that a second mail (which must not come) is seen.
for _ in $(seq 300); do
  [ -s "$mailbox" ] && break
  sleep 0.1
done
[ -s "$mailbox" ] || { tail -c +"$((mainlog_offset + 1))" "$mainlog" 2>/dev/null; fail "no mail in $mailbox"; }
sleep 1

echo "mail: $mailbox holds"
sed 's/^/  /' "$mailbox"
[ "$(grep -c '^From ' "$mailbox")" -eq 1 ] || fail "expected exactly one mail"
subject="$(awk '/^$/ { exit } /^Subject: / { sub(/^Subject: /, ""); print }' "$mailbox")"
[ "$subject" = "[LOG] ERROR: talvik-mail-e2e" ] || fail "subject is '$subject'"
grep -q "^To: .*$user" "$mailbox" || fail "the mail is not addressed to $user"
# The body: everything after the headers, less the blank line that ends an
# mbox message.
awk 'body { print } /^$/ && !body { body = 1 }' "$mailbox" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' >"$tmp/body"
[ "$(sed -n 1p "$tmp/body")" = "$host" ] || fail "the body does not start with the host name $host"
[ -z "$(sed -n 2p "$tmp/body")" ] || fail "no blank line after the host name"
line="$(sed -n 3p "$tmp/body")"
[[ "$line" =~ ^E[0-9]{4}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}\ +[0-9]+\ ${where//./\\.}\]\ error\ $token$ ]] ||
  fail "the third body line is not the ERROR log line: '$line'"
[ "$(wc -l <"$tmp/body")" -eq 3 ] || fail "the body has more than the three lines"

# The transport's own log says where it went: the local mailbox.
tail -c +"$((mainlog_offset + 1))" "$mainlog" >"$tmp/mainlog"
grep -q "=> $user .*T=mail_spool" "$tmp/mainlog" || { cat "$tmp/mainlog"; fail "exim4 did not log a local delivery"; }
if grep -Eq 'T=remote_smtp|R=(dnslookup|smarthost)' "$tmp/mainlog"; then
  cat "$tmp/mainlog"
  fail "exim4 tried a remote delivery"
fi

if [ -n "$daemon_pid" ]; then
  kill -TERM "$daemon_pid"
  for _ in $(seq 50); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$daemon_pid" 2>/dev/null && fail "exim4 $daemon_pid did not stop on SIGTERM"
  wait "$daemon_pid" 2>/dev/null || true
  daemon_pid=""
  # Delivery processes that the submission forked end by themselves.
  for _ in $(seq 100); do
    [ -z "$(comm -13 <(echo "$exim_before_install") <(e2e_pids_of exim4))" ] && break
    sleep 0.1
  done
  left="$(comm -13 <(echo "$exim_before_install") <(e2e_pids_of exim4) | paste -sd ' ')"
  [ -z "$left" ] || fail "exim4 processes $left are still running"
fi

echo "PASS: mail ($(e2e_elapsed "$start"))"
