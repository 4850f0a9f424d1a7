#!/usr/bin/env bash
# Offline sign-in verifier cost (see bench.mjs). Usage: bench/offline-verifier/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
exec node bench/offline-verifier/bench.mjs 5
