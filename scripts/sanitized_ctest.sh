#!/bin/sh
# Runs ctest in a sanitizer build folder and fails on any sanitizer report,
# also one from a relay process that a test killed afterwards: every process
# writes its reports to files under <build>/sanitizer/ instead of its stderr.
# Usage: scripts/sanitized_ctest.sh <build folder> [ctest arguments]
set -eu
build=$1
shift
logs="$(cd "$build" && pwd)/sanitizer"
rm -rf "$logs"
mkdir -p "$logs"
common="halt_on_error=1:abort_on_error=0:exitcode=66"
export ASAN_OPTIONS="$common:log_path=$logs/asan:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")/.." && pwd)/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="$common:log_path=$logs/ubsan:print_stacktrace=1"
export TSAN_OPTIONS="$common:log_path=$logs/tsan:second_deadlock_stack=1"
status=0
ctest --test-dir "$build" --output-on-failure --timeout 300 "$@" || status=$?
if [ -n "$(ls -A "$logs")" ]; then
  echo "sanitizer reports:"
  for f in "$logs"/*; do
    echo "== $f"
    cat "$f"
  done
  exit 1
fi
exit $status
