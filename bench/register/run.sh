#!/usr/bin/env bash
# Register screen timings with a small and a large catalogue (see bench.mjs).
# Usage: bench/register/run.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(realpath "${1:-build}")
if [ ! -x "$BUILD/tarvik-backoffice" ]; then
  echo "bench/register: $BUILD/tarvik-backoffice is missing; build the project first" >&2
  exit 1
fi
TARVIK_BUILD_DIR=$BUILD exec node bench/register/bench.mjs 200 20000
