#!/usr/bin/env bash
# Sale posts per second against the reference back office, sequential and
# with 8 concurrent clients, the 20,000-product catalogue load, and the
# descriptors and memory left after 10,000 client-closed connections, and the
# memory held by 40 clients that ask for that catalogue and never read it.
# Usage: bench/backoffice/run.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
export TARVIK_BUILD_DIR=$(cd "$BUILD" && pwd)
node bench/backoffice/sale-posts.js
node bench/backoffice/connections.js
node bench/backoffice/slow-readers.js
bash bench/backoffice/chains.sh "$BUILD"
