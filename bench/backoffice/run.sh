#!/usr/bin/env bash
# Sale posts per second against the reference back office, sequential and
# with 8 concurrent clients, and the 20,000-product catalogue load.
# Usage: bench/backoffice/run.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
TARVIK_BUILD_DIR=$(cd "$BUILD" && pwd) exec node bench/backoffice/sale-posts.js
