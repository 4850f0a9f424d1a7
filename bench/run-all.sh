#!/usr/bin/env bash
# Runs every benchmark under bench/ and prints its figures. Not part of the
# test suite: figures are read by people, nothing here passes or fails.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
for runner in bench/*/run.sh; do
  [ -f "$runner" ] || continue
  echo "=== $(basename "$(dirname "$runner")")"
  bash "$runner" "$BUILD" || echo "(benchmark $runner failed)"
done
