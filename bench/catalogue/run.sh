#!/usr/bin/env bash
# A supermarket's catalogue (200 against 100,000 products) on the register in
# Chromium, then in the shell's own web view when the shell's automation build
# and WebKitWebDriver are there; then the back office's time and memory per
# terminal load.
# Usage: bench/catalogue/run.sh BUILD_DIR
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(realpath "${1:-build}")
SMALL=200
LARGE=100000
if [ ! -x "$BUILD/tarvik-backoffice" ]; then
  echo "bench/catalogue: $BUILD/tarvik-backoffice is missing; build the project first" >&2
  exit 1
fi
export TARVIK_BUILD_DIR=$BUILD
status=0
node bench/catalogue/bench.mjs "$SMALL" "$LARGE" chromium || status=1
if [ -x "$BUILD/tarvik-pos-automation" ] && command -v WebKitWebDriver >/dev/null; then
  address=$(sed -E 's#^[a-z]+://([^/]+).*#\1#' "$BUILD/page-api-base.txt")
  if ss -ltn "sport = :${address##*:}" 2>/dev/null | grep -q LISTEN; then
    echo "bench/catalogue: $address is taken; the shell's figures are skipped"
  else
    run=(node bench/catalogue/bench.mjs "$SMALL" "$LARGE" shell)
    if [ -z "${DISPLAY:-}" ]; then
      run=(xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "${run[@]}")
    fi
    "${run[@]}" 2> >(grep -vE 'dbus-daemon|SpiRegistry|xdg-desktop-portal|pw\.conf|PipeWire|max threads|^$' >&2) || status=1
  fi
else
  echo "bench/catalogue: no shell automation build or no WebKitWebDriver; the shell's figures are skipped"
fi
node bench/catalogue/server.mjs "$LARGE" || status=1
exit $status
