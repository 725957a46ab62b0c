#!/usr/bin/env bash
# Every test ctest knows has a name of its own: tests that share a name are
# selected, reported and rerun as one, so a failure of one reads as the other's.
#   names_unique_test.sh <ctest> <build>
set -euo pipefail
ctest="$1"
build="$2"
names=$("$ctest" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
if [ -z "$names" ]; then
  echo "FAIL ctest lists no test in $build"
  exit 1
fi
twice=$(printf '%s\n' "$names" | sort | uniq -d)
if [ -n "$twice" ]; then
  echo "FAIL names ctest lists more than once:"
  printf '%s\n' "$twice"
  exit 1
fi
echo "ok   $(printf '%s\n' "$names" | wc -l) tests, each name once"
