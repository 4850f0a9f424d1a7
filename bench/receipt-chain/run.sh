#!/usr/bin/env bash
# The pay press to the success overlay with the receipt numbering and its
# chain, against the journal write alone, in Chromium (bench.mjs).
# Usage: bench/receipt-chain/run.sh BUILD_DIR
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(realpath "${1:-build}")
if [ ! -x "$BUILD/tarvik-backoffice" ]; then
  echo "bench/receipt-chain: $BUILD/tarvik-backoffice is missing; build the project first" >&2
  exit 1
fi
export TARVIK_BUILD_DIR=$BUILD
node bench/receipt-chain/bench.mjs 15
