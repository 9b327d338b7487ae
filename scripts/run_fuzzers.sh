#!/bin/sh
# Runs every fuzzer of a fuzz build for a bounded time from its seed corpus.
# Fails on a crash, a sanitizer report, a leak or an input slower than the
# time-out; the input that did it is left in <build>/fuzz-artifacts/.
# Usage: scripts/run_fuzzers.sh <build folder> <seconds per fuzzer>
set -eu
build=$(cd "$1" && pwd)  # absolute: some fuzzers change their working folder
seconds=$2
here=$(cd "$(dirname "$0")/.." && pwd)
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
failed=""
for bin in "$build"/fuzz/*_fuzz; do
  name=$(basename "$bin" _fuzz)
  seeds="$here/tests/fuzz/$name"
  # New inputs go to a working corpus in the build folder: the seeds stay as
  # they are checked in.
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work"
  echo "== $name: $seconds s from $seeds"
  if ! ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$work" "$seeds" \
      >"$build/fuzz-$name.log" 2>&1; then
    tail -n 60 "$build/fuzz-$name.log"
    failed="$failed $name"
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$build/fuzz-$name.log" || true
  fi
done
if [ -n "$failed" ]; then
  echo "fuzzers that failed:$failed"
  exit 1
fi
echo "all fuzzers ran $seconds s without a finding"
