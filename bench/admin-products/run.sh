#!/usr/bin/env bash
# The owner page's product search against 10,000 and 100,000 products: the
# time of GET /admin/api/products for a few typical searches (a name fragment,
# a code prefix, a barcode, the first page of the whole list), the median of
# several, and the ratio between the two sizes; on SQLite, then on a
# throwaway PostgreSQL cluster.
# Usage: bench/admin-products/run.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
export TARVIK_BUILD_DIR=$(cd "$BUILD" && pwd)
node bench/admin-products/search.js
TARVIK_PG_FSYNC=on bash tests/support/with-postgres.sh node bench/admin-products/search.js
