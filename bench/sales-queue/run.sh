#!/usr/bin/env bash
# Sales-queue and checkout figures in Chromium (bench.mjs): the sync pass
# against a bare fetch loop, add_pending with a long and a short queue, and
# the checkout press to the success overlay; then (capacity.mjs) the largest
# queue that fits beside a 20,000-product catalogue cache in the shell's own
# web view, when the shell's automation build and WebKitWebDriver are there.
# Usage: bench/sales-queue/run.sh BUILD_DIR
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(realpath "${1:-build}")
if [ ! -x "$BUILD/tarvik-backoffice" ]; then
  echo "bench/sales-queue: $BUILD/tarvik-backoffice is missing; build the project first" >&2
  exit 1
fi
export TARVIK_BUILD_DIR=$BUILD
status=0
node bench/sales-queue/bench.mjs 200 20000 || status=1

echo
if [ ! -x "$BUILD/tarvik-pos-automation" ] || ! command -v WebKitWebDriver >/dev/null; then
  echo "bench/sales-queue: no shell automation build or no WebKitWebDriver; the queue capacity is skipped"
  exit $status
fi
[ -f bench/sales-queue/capacity.mjs ] || exit $status
run=(node bench/sales-queue/capacity.mjs 20000)
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "${run[@]}")
fi
"${run[@]}" 2> >(grep -vE 'dbus-daemon|SpiRegistry|xdg-desktop-portal|pw\.conf|PipeWire|max threads|^$' >&2) || status=1
exit $status
