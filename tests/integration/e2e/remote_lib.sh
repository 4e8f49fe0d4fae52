# shellcheck shell=bash
# Shared by the remote-sink checks against real collectors (remote_syslog.sh
# for rsyslogd, remote_syslog_ng.sh for syslog-ng): free ports, running the
# probe, and checking what the collector wrote. The caller sets $tmp and
# $probe and defines fail(); the collector writes one line per message to
# $tmp/messages: "<severity> <program> <procid> <structured data> <text>";
# $check_name names the check in what it prints.

free_port() { # PROTO: a port of 127.0.0.1 that nothing uses now
  python3 -c 'import socket,sys; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM if sys.argv[1]=="udp" else socket.SOCK_STREAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' "$1"
}

# check_load TOKEN PROBE_OUT EXPECTED_SENT EXACT(1|0) ORDER(1|0)
check_load() {
  local token="$1" out="$2" total="$3" exact="$4" order="$5"
  local sent dropped
  sent="$(awk '/^sent /{print $2}' "$out")"
  dropped="$(awk '/^sent /{print $4}' "$out")"
  [ -n "$sent" ] || fail "$token: the probe printed no counts"
  [ $((sent + dropped)) -eq "$total" ] || fail "$token: sent $sent + dropped $dropped != $total"
  # Wait until the collector has written what the probe sent (bounded).
  local received=0
  for _ in $(seq 600); do
    received="$(grep -c -F " $token " "$tmp/messages" 2>/dev/null || true)"
    [ "$received" -ge "$sent" ] && break
    sleep 0.1
  done
  sleep 0.5
  grep -F " $token " "$tmp/messages" >"$tmp/$token.lines" || true
  awk -v token="$token" -v pid="$(cat "$tmp/$token.pid")" -v order="$order" '
    {
      sev = $1; prog = $2; procid = $3
      if (prog != "remote_probe" || procid != pid) { print "bad identity: " $0; bad++; next }
      if (index($0, "[talvik@32473 file=\"remote_probe.cc\" line=\"") == 0 || $0 !~ / tid="[0-9]+"\] /) {
        print "bad structured data: " $0; bad++; next
      }
      if (sev != 6) { print "bad severity: " $0; bad++; next }
      n = split($0, f, " ")
      if (f[n] == "start" && f[n - 1] == token) { next }
      if (f[n - 2] != token) { print "bad text: " $0; bad++; next }
      t = f[n - 1]; i = substr(f[n], 2) + 0
      if (seen[t, i]++) { print "duplicate: " $0; bad++; next }
      if (order && (t in last) && i <= last[t]) { print "out of order: " $0; bad++ }
      last[t] = i; count++
    }
    END { printf "%d\n", count; exit bad > 0 }' "$tmp/$token.lines" >"$tmp/$token.check" ||
    { head -n 20 "$tmp/$token.check" | cut -c 1-400; fail "$token: wrong messages (above)"; }
  local messages reported
  messages="$(tail -n 1 "$tmp/$token.check")"
  reported="$(grep -F 'remote_probe' "$tmp/messages" | grep -F "$(cat "$tmp/$token.pid")" |
    sed -n 's/.*\[talvik@32473 dropped="\([0-9]*\)"\].*/\1/p' | awk '{s += $1} END {print s + 0}')"
  echo "$check_name: $token: sent $sent, dropped $dropped (reported $reported), received $messages of $((total - 1)) messages + start"
  if [ "$exact" -eq 1 ]; then
    [ "$reported" -eq "$dropped" ] || fail "$token: $dropped dropped but $reported reported"
    [ $((messages + 1 + reported)) -eq "$total" ] ||
      fail "$token: received $messages + start + reported $reported != sent $total"
  fi
}

run_probe() { # TOKEN URL THREADS PER_THREAD [PAUSE_DIR]: runs it in the background, sets probe_pid
  local token="$1" url="$2"
  shift 2
  (cd "$tmp" && TALVIK_LOG_DIR="$tmp" TREL_syslog_remote="$url" exec "$probe" "$token" "$@") \
    >"$tmp/$token.out" 2>"$tmp/$token.err" &
  probe_pid=$!
  echo "$probe_pid" >"$tmp/$token.pid"
}

