#!/bin/sh
# Fails when a tracked C++ source is not as clang-format-14 (Debian 12's) lays
# it out with the project's .clang-format, and lists every such file.
# `clang-format-14 --dry-run FILE` shows what differs in one of them.
# Usage: scripts/check_format.sh   (exit code 1 when anything is listed)
set -eu
cd "$(dirname "$0")/.."
if ! command -v clang-format-14 >/dev/null; then
  echo "no clang-format-14 (scripts/deps.sh build installs it)" >&2
  exit 2
fi
# One file name a line, blanks in names included.
IFS='
'
total=0
differ=0
for f in $(git ls-files -- '*.cpp' '*.h'); do
  total=$((total + 1))
  if ! clang-format-14 --style=file --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"
    differ=$((differ + 1))
  fi
done
if [ "$differ" -gt 0 ]; then
  echo "$differ of $total files differ from clang-format-14's layout"
  exit 1
fi
echo "all $total files as clang-format-14 lays them out"
