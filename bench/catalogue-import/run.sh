#!/usr/bin/env bash
# Import of a 100,000-product catalogue from CSV into a new shop database:
# the time it takes and the importer's peak memory, then the same file again
# (every row unchanged).
# Usage: bench/catalogue-import/run.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
export TARVIK_BUILD_DIR=$(cd "$BUILD" && pwd)
node bench/catalogue-import/import.js
