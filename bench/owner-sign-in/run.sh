#!/usr/bin/env bash
# The owner page's sign-in answer times (bench.mjs).
# Usage: bench/owner-sign-in/run.sh BUILD_DIR
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(realpath "${1:-build}")
if [ ! -x "$BUILD/tarvik-backoffice" ]; then
  echo "bench/owner-sign-in: $BUILD/tarvik-backoffice is missing; build the project first" >&2
  exit 1
fi
export TARVIK_BUILD_DIR=$BUILD
node bench/owner-sign-in/bench.mjs 40
