#!/usr/bin/env bash
# The returns dialog's load with a month of sales in the journal (bench.mjs).
# Usage: bench/returns/run.sh BUILD_DIR
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(realpath "${1:-build}")
if [ ! -x "$BUILD/tarvik-backoffice" ]; then
  echo "bench/returns: $BUILD/tarvik-backoffice is missing; build the project first" >&2
  exit 1
fi
export TARVIK_BUILD_DIR=$BUILD
node bench/returns/bench.mjs 30 500
