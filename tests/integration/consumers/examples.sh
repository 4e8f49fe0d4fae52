#!/usr/bin/env bash
# Builds the examples (examples/*.cc) and runs each one without arguments: it
# must succeed within a short time and print what it is about. Then checks
# that every C++ code block of docs/guide.md is an excerpt of the example
# named in the marker line above it ("<!-- example: examples/NAME.cc -->"),
# so that the guide's code is code that compiles and runs.
# Work goes to $TALVIK_ECO_WORK/examples (default build-eco-ci/ in the checkout).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../../.." && pwd)"
. "$here/lib.sh"

work="${TALVIK_ECO_WORK:-$repo/build-eco-ci}/examples"
rm -rf "$work"
mkdir -p "$work"
passed=0
failed=0
result() { # STATUS TEXT
  if [ "$1" -eq 0 ]; then
    passed=$((passed + 1))
    echo "PASS: $2"
  else
    failed=$((failed + 1))
    echo "FAIL: $2"
  fi
}

start="$(now)"
if ! cmake -S "$repo" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVIK_BUILD_TESTS=OFF \
  -DTALVIK_BUILD_BENCHMARKS=OFF -DTALVIK_BUILD_EXAMPLES=ON >"$work/build.log" 2>&1 ||
  ! cmake --build "$work/build" -j"$(nproc)" >>"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"
  result 1 "examples build ($(elapsed "$start"))"
  echo "examples: $passed passed, $failed failed"
  exit 1
fi
result 0 "examples build ($(elapsed "$start"))"

# What each example's output must show (standard output and error together).
declare -A expect=(
  [basic]='log files are in:'
  [statement_forms]='vector holds: kept in a vector, not logged'
  [prefixed_names]='prefixed names only: CHECK is left to other libraries'
  [custom_sink]='counting sink: 2 INFO, 1 WARNING, 1 ERROR'
  [custom_logger]='W[0-9]{4} .* custom_logger.cc:[0-9]+\] request 6 was slow'
  [signal_handler]='own failure function: child exited with status 3'
  [verbose_modules]='verbose_modules.cc:[0-9]+\] checksum 3'
  [email_alerts]='ERROR messages would be mailed with:'
  [log_files]='service.out truncated to 1048576 bytes'
  [remote_syslog]='collector received: <14>1 [0-9T:.+-]+ [^ ]+ example_remote_syslog [0-9]+ - \[talvik@32473 file="remote_syslog.cc" line="[0-9]+" tid="[0-9]+"\] order 1234 shipped'
)

shopt -s nullglob
sources=("$repo"/examples/*.cc)
[ "${#sources[@]}" -gt 0 ] || { echo "FAIL: no examples"; exit 1; }
for source in "${sources[@]}"; do
  name="$(basename "$source" .cc)"
  binary="$work/build/examples/example_$name"
  start="$(now)"
  status=0
  # Log files go to the work directory rather than /tmp.
  mkdir -p "$work/logs/$name"
  (cd "$work" && TALVIK_LOG_DIR="$work/logs/$name" timeout 60 "$binary" </dev/null \
    >"$work/$name.out" 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 20 "$work/$name.out"
    result 1 "example $name exited with status $status ($(elapsed "$start"))"
  elif [ -z "${expect[$name]:-}" ]; then
    result 1 "example $name has no expected output listed in $0"
  elif ! grep -Eq "${expect[$name]}" "$work/$name.out"; then
    tail -n 20 "$work/$name.out"
    result 1 "example $name did not print /${expect[$name]}/"
  else
    result 0 "example $name ($(elapsed "$start"))"
  fi
done

# The failure signal example must report the crash it causes with --crash.
status=0
# (The subshell's own stderr is dropped: bash would announce the signal there.)
(cd "$work" && TALVIK_LOG_DIR="$work/logs/signal_handler" timeout 60 \
  "$work/build/examples/example_signal_handler" --crash </dev/null >"$work/crash.out" 2>&1) \
  2>/dev/null || status=$?
if [ "$status" -eq 139 ] && grep -q '^\*\*\* SIGSEGV (@0x0) received by PID [0-9]* (TID 0x[0-9a-f]*) stack trace: \*\*\*$' "$work/crash.out" &&
  grep -q '^    @ *0x[0-9a-f]* crash_demo::Segfault()$' "$work/crash.out"; then
  result 0 "example signal_handler --crash ends by SIGSEGV after its report"
else
  cat "$work/crash.out"
  result 1 "example signal_handler --crash: status $status, report above"
fi

# Every C++ block of the guide is an excerpt of its example: the block's lines,
# trimmed and without blank ones, appear in that order and together in the file.
guide="$repo/docs/guide.md"
blocks=0
check_block() { # FILE BLOCKFILE LINE
  awk -v blockfile="$2" '
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t\r]+$/, "", s); return s }
    BEGIN { while ((getline line < blockfile) > 0) { line = trim(line); if (line != "") want[++n] = line } }
    { line = trim($0); if (line != "") have[++m] = line }
    END {
      if (n == 0) exit 1
      for (i = 1; i + n - 1 <= m; i++) {
        for (j = 1; j <= n && have[i + j - 1] == want[j]; j++) {}
        if (j > n) exit 0
      }
      exit 1
    }' "$1"
}
if [ ! -f "$guide" ]; then
  result 1 "docs/guide.md is missing"
else
  marker=""
  in_block=0
  lineno=0
  block_start=0
  while IFS= read -r line || [ -n "$line" ]; do
    lineno=$((lineno + 1))
    if [ "$in_block" -eq 1 ]; then
      if [[ "$line" =~ ^\`\`\`[[:space:]]*$ ]]; then
        in_block=0
        blocks=$((blocks + 1))
        if [ -z "$marker" ]; then
          result 1 "guide line $block_start: C++ block without an example marker"
        elif [ ! -f "$repo/$marker" ]; then
          result 1 "guide line $block_start: $marker does not exist"
        elif check_block "$repo/$marker" "$work/block.txt"; then
          passed=$((passed + 1))
        else
          sed 's/^/  | /' "$work/block.txt"
          result 1 "guide line $block_start: the block above is not an excerpt of $marker"
        fi
        marker=""
      else
        printf '%s\n' "$line" >>"$work/block.txt"
      fi
    elif [[ "$line" =~ ^\`\`\`(cpp|c\+\+)[[:space:]]*$ ]]; then
      in_block=1
      block_start=$lineno
      : >"$work/block.txt"
    elif [[ "$line" =~ ^\<\!--\ example:\ ([^ ]+)\ --\>$ ]]; then
      marker="${BASH_REMATCH[1]}"
    elif [ -n "$line" ]; then
      marker=""
    fi
  done <"$guide"
  [ "$blocks" -gt 0 ] || result 1 "docs/guide.md has no C++ blocks"
  echo "guide: $blocks C++ blocks checked against the examples"
fi

echo "examples: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
