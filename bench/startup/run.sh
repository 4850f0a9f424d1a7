#!/usr/bin/env bash
# Start-up benchmark of the shell against MiniBrowser on the same page.
#   bash bench/startup/run.sh BUILD_DIR [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RUNS=${2:-10}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash "$0" "$BUILD" "$RUNS"
fi
TARVIK_BUILD_DIR=$(realpath "$BUILD") node bench/startup/startup.mjs "$BUILD" "$RUNS"
