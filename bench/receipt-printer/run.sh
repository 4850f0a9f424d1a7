#!/usr/bin/env bash
# Receipt printer benchmark: pay press to the first byte at the printer and
# to the cut, for receipts of 5 and 60 lines, and bytes per receipt.
#   bash bench/receipt-printer/run.sh BUILD_DIR [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RUNS=${2:-5}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash "$0" "$BUILD" "$RUNS"
fi
TARVIK_BUILD_DIR=$(realpath "$BUILD") node bench/receipt-printer/bench.mjs "$BUILD" "$RUNS"
