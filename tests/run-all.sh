#!/usr/bin/env bash
# Runs every suite: native tests (ctest, under a virtual display), page unit
# tests (node --test), browser end-to-end tests (node --test e2e/), and the
# back office's tests again on PostgreSQL.
# Ends with one line: "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
LOG_DIR=$BUILD/test-logs
mkdir -p "$LOG_DIR"
passed=0
failed=0

count_node() { # log file
  local p f
  p=$(grep -E '^(ℹ|#) pass [0-9]+' "$1" | tail -1 | grep -oE '[0-9]+$' || echo 0)
  f=$(grep -E '^(ℹ|#) fail [0-9]+' "$1" | tail -1 | grep -oE '[0-9]+$' || echo 0)
  passed=$((passed + ${p:-0})); failed=$((failed + ${f:-0}))
}

suite() { # name, command...
  local name=$1; shift
  echo "=== $name"
  "$@" 2>&1 | tee "$LOG_DIR/$name.log"
  return "${PIPESTATUS[0]}"
}

status=0

# Native tests. Some open real windows, so they run under Xvfb with a session bus.
# The camera test runs apart, retried (see tests/shell/CMakeLists.txt).
count_ctest() { # log file
  local line f t
  if line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -1); then
    f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + t - f)); failed=$((failed + f))
  else
    failed=$((failed + 1))
  fi
}
if suite native xvfb-run -a -s "-screen 0 1920x1080x24" \
     dbus-run-session -- ctest --test-dir "$BUILD" --output-on-failure -j2 -LE camera; then :; else status=1; fi
count_ctest "$LOG_DIR/native.log"
if suite camera xvfb-run -a -s "-screen 0 1920x1080x24" \
     dbus-run-session -- ctest --test-dir "$BUILD" --output-on-failure -L camera --repeat until-pass:3; then :; else status=1; fi
count_ctest "$LOG_DIR/camera.log"

# Page logic, without a browser.
if suite web node --test tests/web/; then :; else status=1; fi
count_node "$LOG_DIR/web.log"

# Browser end-to-end tests against the reference back office.
if [ -d e2e ] && ls e2e/*.test.js >/dev/null 2>&1; then
  if suite e2e node --test --test-concurrency=1 e2e/; then :; else status=1; fi
  count_node "$LOG_DIR/e2e.log"
fi

# The back office's own tests once more on PostgreSQL: each suite on a
# throwaway cluster of its own, stopped when the suite ends, passed or not.
# The C++ tests and the short soak (label backoffice), then the page's
# server tests (the shop walk, the session store against a real server).
if suite postgresql-native bash tests/support/with-postgres.sh xvfb-run -a -s "-screen 0 1920x1080x24" \
     dbus-run-session -- ctest --test-dir "$BUILD" --output-on-failure -j2 -L backoffice; then :; else status=1; fi
count_ctest "$LOG_DIR/postgresql-native.log"
if suite postgresql-web bash tests/support/with-postgres.sh node --test tests/web/*.server.test.js; then :; else status=1; fi
count_node "$LOG_DIR/postgresql-web.log"

if [ $status -ne 0 ] && [ $failed -eq 0 ]; then failed=1; fi
echo "$passed passed, $failed failed"
exit $status
