#!/usr/bin/env bash
# The owner's dashboard over a year of sales: 500,000 sales over 3 stores,
# against a tenth of that, on SQLite and then on a throwaway PostgreSQL
# cluster. Prints the median answer times and
# their ratio; passes or fails nothing.
# Usage: bench/admin-dashboard/run.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
export TARVIK_BUILD_DIR=$(cd "$BUILD" && pwd)
node bench/admin-dashboard/dashboard.mjs
TARVIK_PG_FSYNC=on bash tests/support/with-postgres.sh node bench/admin-dashboard/dashboard.mjs
