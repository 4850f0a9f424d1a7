#!/usr/bin/env bash
# Memory benchmark: the shell against MiniBrowser and Chromium --app on the
# same signed-in register page.
#   bash bench/memory/run.sh BUILD_DIR [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
ROUNDS=${2:-3}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash "$0" "$BUILD" "$ROUNDS"
fi
TARVIK_BUILD_DIR=$(realpath "$BUILD") node bench/memory/memory.mjs "$ROUNDS"
