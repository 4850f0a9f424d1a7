#!/usr/bin/env bash
# The back office on SQLite against PostgreSQL in one run (bench/backoffice/
# chains.mjs), on a throwaway PostgreSQL cluster that syncs its commits as a
# real one does. BENCH_SHORT=1 for a quick, smaller run.
# Usage: bench/backoffice/chains.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
export TARVIK_BUILD_DIR=$(cd "$BUILD" && pwd)
TARVIK_PG_FSYNC=on bash tests/support/with-postgres.sh node bench/backoffice/chains.mjs
