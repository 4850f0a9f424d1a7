#!/usr/bin/env bash
# The demo: the reference back office with demo data on 127.0.0.1:8787, then
# the terminal. Stopping the terminal (or Ctrl+C) stops the server.
# Usage: demo.sh BUILD_DIR DB_PATH
set -euo pipefail
BUILD=${1:-build}
DB=${2:-$HOME/.local/share/tarvik-backoffice/demo.db}
HOST=127.0.0.1
PORT=8787

for program in tarvik-backoffice tarvik-pos; do
  if [ ! -x "$BUILD/$program" ]; then
    echo "demo: $BUILD/$program is missing; build first (make run does)" >&2
    exit 1
  fi
done
mkdir -p "$(dirname "$DB")"
LOG=$(mktemp -t tarvik-backoffice.XXXXXX)

"$BUILD/tarvik-backoffice" --demo --db "$DB" --listen "$HOST:$PORT" >"$LOG" 2>&1 &
SERVER=$!

stop_server() {
  if kill -0 "$SERVER" 2>/dev/null; then
    kill -TERM "$SERVER" 2>/dev/null || true
    wait "$SERVER" 2>/dev/null || true
  fi
  rm -f "$LOG"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

# Wait until the server accepts connections (or gives up).
answers() { (exec 3<>"/dev/tcp/$HOST/$PORT") 2>/dev/null; }
for _ in $(seq 1 200); do
  if ! kill -0 "$SERVER" 2>/dev/null; then
    cat "$LOG" >&2
    echo "demo: the back office did not start (is port $PORT already in use?)" >&2
    exit 1
  fi
  if grep -q '^Listening on' "$LOG" && answers; then
    break
  fi
  sleep 0.1
done
if ! answers; then
  cat "$LOG" >&2
  echo "demo: the back office does not answer on $HOST:$PORT" >&2
  exit 1
fi

cat "$LOG"
echo
CODE=$(grep -E -m1 '^[A-Z0-9]{4}-[A-Z0-9]{4}$' "$LOG" || true)
echo "Starting the terminal. To pair it, type the pairing code${CODE:+ $CODE} into its"
echo "pairing form (or show the QR code above to its camera), activate it, choose a"
echo "branch, a store and a staff member, and enter that staff member's PIN."
echo "Closing the terminal stops the back office."
status=0
"$BUILD/tarvik-pos" || status=$?
exit "$status"
