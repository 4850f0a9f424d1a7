#!/usr/bin/env bash
# Register screen timings with a small and a large catalogue: in Chromium
# (bench.mjs), then inside the shell's own web view (webkit.mjs) when the
# shell's automation build and WebKitWebDriver are there.
# Usage: bench/register/run.sh BUILD_DIR
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(realpath "${1:-build}")
SMALL=200
LARGE=100000
if [ ! -x "$BUILD/tarvik-backoffice" ]; then
  echo "bench/register: $BUILD/tarvik-backoffice is missing; build the project first" >&2
  exit 1
fi
export TARVIK_BUILD_DIR=$BUILD
status=0
node bench/register/bench.mjs "$SMALL" "$LARGE" || status=1

echo
if [ ! -x "$BUILD/tarvik-pos-automation" ] || ! command -v WebKitWebDriver >/dev/null; then
  echo "bench/register: no shell automation build or no WebKitWebDriver; the shell's figures are skipped"
  exit $status
fi
# The shell's page reaches the back office at its compiled-in address.
address=$(sed -E 's#^[a-z]+://([^/]+).*#\1#' "$BUILD/page-api-base.txt")
if ss -ltn "sport = :${address##*:}" 2>/dev/null | grep -q LISTEN; then
  echo "bench/register: $address is taken; the shell's figures are skipped"
  exit $status
fi
run=(node bench/register/webkit.mjs "$SMALL" "$LARGE")
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "${run[@]}")
fi
# The shell's session bus and portal services talk on stderr; keep the figures.
"${run[@]}" 2> >(grep -vE 'dbus-daemon|SpiRegistry|xdg-desktop-portal|pw\.conf|PipeWire|max threads|^$' >&2) || status=1
exit $status
