# shellcheck shell=bash
# Shared by tests/integration/consumers/run.sh and tests/integration/packages/run.sh: runs a built
# consumer program and checks its output, its log files and which
# libtalvik.so it loaded.

consumers_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Seconds since the epoch with a fraction, for the timings in the reports.
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }

fail() {
  echo "FAIL: $*" >&2
  return 1
}

# check_consumer NAME BINARY LIBDIR WORKDIR
#   Runs BINARY, which must load libtalvik.so.0 from LIBDIR (or, with LIBDIR
#   "static", have the library linked in), and checks what it printed and the
#   log files it wrote.
check_consumer() {
  local name="$1" binary="$2" libdir="$3" workdir="$4"
  local logdir="$workdir/logs" out="$workdir/stdout" err="$workdir/stderr"
  rm -rf "$logdir"
  mkdir -p "$logdir"

  [ -x "$binary" ] || fail "$name: no program at $binary" || return 1

  local loaded
  loaded="$(ldd "$binary" | awk '$1 == "libtalvik.so.0" { print $3 }')"
  if [ "$libdir" = static ]; then
    [ -z "$loaded" ] || fail "$name: $binary loads $loaded, expected the static library" || return 1
  else
    [ -n "$loaded" ] || fail "$name: $binary does not load libtalvik.so.0" || return 1
    if [ "$(realpath "$loaded")" != "$(realpath "$libdir/libtalvik.so.0")" ]; then
      fail "$name: loads $loaded, expected the one in $libdir" || return 1
    fi
  fi

  # The log directory comes from the environment, as a deployment would set it.
  local status=0
  (cd "$workdir" && env -u TREL_log_dir TALVIK_LOG_DIR="$logdir" USER=talvik-consumer \
    "$binary" >"$out" 2>"$err") || status=$?
  [ "$status" -eq 0 ] || { cat "$err" >&2; fail "$name: exited with status $status"; } || return 1
  if ! diff -u "$consumers_dir/expected_output.txt" "$out" >&2; then
    fail "$name: unexpected output (diff above)" || return 1
  fi
  if [ -s "$err" ]; then
    cat "$err" >&2
    fail "$name: wrote to standard error" || return 1
  fi

  local host severity link target
  host="$(uname -n)"
  for severity in INFO WARNING; do
    link="$logdir/talvik_consumer.$severity"
    [ -L "$link" ] || fail "$name: no symbolic link $link" || return 1
    target="$(readlink "$link")"
    if ! [[ "$target" =~ ^talvik_consumer\.${host//./\\.}\.talvik-consumer\.log\.$severity\.[0-9]{8}-[0-9]{6}\.[0-9]+$ ]]; then
      fail "$name: unexpected log file name $target" || return 1
    fi
    [ -f "$logdir/$target" ] || fail "$name: $link points at nothing" || return 1
    if ! sed -n 1p "$logdir/$target" | grep -Eq '^Log file created at: [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$' ||
      [ "$(sed -n 2p "$logdir/$target")" != "Running on machine: $host" ] ||
      [ "$(sed -n 3p "$logdir/$target")" != "Log line format: [IWEF]mmdd hh:mm:ss.uuuuuu threadid file:line] msg" ]; then
      sed -n 1,3p "$logdir/$target" >&2
      fail "$name: unexpected header in $target" || return 1
    fi
  done

  local info warning
  info="$logdir/$(readlink "$logdir/talvik_consumer.INFO")"
  warning="$logdir/$(readlink "$logdir/talvik_consumer.WARNING")"
  # Everything but the header, with the prefix checked and then cut off.
  local prefix='^[IWEF][0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6} +[0-9]+ consumer\.cc:[0-9]+\] '
  if tail -n +4 "$info" | grep -Evq "$prefix"; then
    fail "$name: INFO log has a line without the line prefix" || return 1
  fi
  local got_info got_warning
  got_info="$(tail -n +4 "$info" | cut -c1 | tr -d '\n'):$(tail -n +4 "$info" | sed -E "s/$prefix//" | paste -sd '|')"
  got_warning="$(tail -n +4 "$warning" | cut -c1 | tr -d '\n'):$(tail -n +4 "$warning" | sed -E "s/$prefix//" | paste -sd '|')"
  [ "$got_info" = "IWIII:consumer says 42|disk at 91.5%|kept 7|verbose two|after the sink was removed" ] ||
    fail "$name: INFO log holds '$got_info'" || return 1
  [ "$got_warning" = "W:disk at 91.5%" ] || fail "$name: WARNING log holds '$got_warning'" || return 1
  return 0
}
