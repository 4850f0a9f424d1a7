#!/usr/bin/env bash
# Scanner timings: the code lookup itself with a small and a large catalogue
# (node), then in Chromium a reader's burst to the basket line with a small
# and a large catalogue, and a camera frame to its decoded code.
# Usage: bench/scanner/run.sh BUILD_DIR
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(realpath "${1:-build}")
if [ ! -x "$BUILD/tarvik-backoffice" ]; then
  echo "bench/scanner: $BUILD/tarvik-backoffice is missing; build the project first" >&2
  exit 1
fi
node bench/scanner/lookup.mjs 200 20000 || exit 1
TARVIK_BUILD_DIR=$BUILD exec node bench/scanner/bench.mjs 200 20000
