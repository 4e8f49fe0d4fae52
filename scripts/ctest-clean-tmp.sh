#!/usr/bin/env bash
# Runs ctest in BUILD_DIR (further arguments go to ctest) and fails if a test
# left anything behind: every test must write only into its own temporary
# directory and remove it.
#
#   scripts/ctest-clean-tmp.sh BUILD_DIR [CTEST_ARGS...]
#
# TMPDIR and TEST_TMPDIR point at a fresh directory for the run. As root the
# run also gets a private, empty /tmp and /dev/shm (a mount namespace of its
# own), so anything written there shows, and other users of the machine do
# not; otherwise (and when the checkout or the build is itself in /tmp) new
# log files in the shared /tmp fail the run. Whatever is
# left is listed by name, then removed.
set -euo pipefail

build="${1:?usage: scripts/ctest-clean-tmp.sh BUILD_DIR [CTEST_ARGS...]}"
shift
build="$(cd "$build" && pwd)"
# Outside /tmp, which the private mount hides. Traversable by every user:
# some tests run children as another user.
scratch="$(mktemp -d "$build/test-tmp.XXXXXX")"
chmod 755 "$scratch"
mkdir -m 1777 "$scratch/tmpdir" "$scratch/tmp" "$scratch/shm-left"
export TMPDIR="$scratch/tmpdir" TEST_TMPDIR="$scratch/tmpdir"

log_like() { # names of log files and links in /tmp, sorted
  find /tmp -maxdepth 1 \( -name '*.INFO*' -o -name '*.WARNING*' -o -name '*.ERROR*' \
    -o -name '*.FATAL*' -o -name 'UNKNOWN.*' \) -printf '%f\n' 2>/dev/null | LC_ALL=C sort
}

# A private /tmp would hide a checkout or build tree that lives in /tmp (a
# clone made there, as CI may do): then only the shared-/tmp check runs.
repo="$(cd "$(dirname "$0")/.." && pwd)"
under_tmp=0
for dir in "$build" "$repo"; do
  case "$(realpath "$dir")/" in
  /tmp/* | /dev/shm/*) under_tmp=1 ;;
  esac
done

status=0
if [ "$(id -u)" -eq 0 ] && [ "$under_tmp" -eq 0 ] &&
  unshare --mount --propagation private true 2>/dev/null; then
  echo "ctest-clean-tmp: private /tmp and /dev/shm, TMPDIR=$TMPDIR"
  shm_size="$(df -B1 --output=size /dev/shm 2>/dev/null | tail -n 1 | tr -d ' ')"
  # The tmpfs for /dev/shm is as large as the real one; what is left in it is
  # copied out by name before the namespace, and the tmpfs, go away.
  # shellcheck disable=SC2016 # expanded by the shell inside the namespace
  unshare --mount --propagation private bash -c '
    set -e
    mount --bind "$1/tmp" /tmp
    mount -t tmpfs -o mode=1777,size="$2" talvik-test-shm /dev/shm
    scratch="$1"
    shift 2
    status=0
    ctest "$@" || status=$?
    find /dev/shm -mindepth 1 -printf "%P\n" >"$scratch/shm-left/names"
    exit "$status"' private-tmp "$scratch" "${shm_size:-1G}" --test-dir "$build" "$@" ||
    status=$?
  mapfile -t left_shm <"$scratch/shm-left/names"
  mapfile -t left_tmp < <(find "$scratch/tmp" -mindepth 1 -printf '%P\n')
  new_log_files=()
else
  echo "ctest-clean-tmp: TMPDIR=$TMPDIR; new log files in the shared /tmp are checked by name"
  before="$(log_like)"
  ctest --test-dir "$build" "$@" || status=$?
  mapfile -t new_log_files < <(comm -13 <(echo "$before") <(log_like))
  left_shm=()
  left_tmp=()
fi
mapfile -t left_tmpdir < <(find "$scratch/tmpdir" -mindepth 1 -printf '%P\n')

dirty=0
report() { # PLACE NAME...
  local place="$1"
  shift
  [ "$#" -gt 0 ] || return 0
  dirty=1
  echo "ctest-clean-tmp: FAIL: the tests left behind in $place:" >&2
  printf '  %s\n' "$@" >&2
}
report "TMPDIR" "${left_tmpdir[@]}"
report "/tmp" "${left_tmp[@]}"
report "/dev/shm" "${left_shm[@]}"
report "the shared /tmp (new log files)" "${new_log_files[@]}"
rm -rf "$scratch"
[ "$dirty" -eq 0 ] || exit 1
[ "$status" -eq 0 ] || exit "$status"
echo "ctest-clean-tmp: no test left anything behind"
