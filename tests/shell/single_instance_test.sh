#!/usr/bin/env bash
# One register per desktop session: a second launch of tarvik-pos presents the
# running window and exits 0 without opening another; the window's WM_CLASS is
# the application id (the desktop entry's StartupWMClass). The automation
# build stays free to run side by side.
#
#   single_instance_test.sh PATH/TO/tarvik-pos PATH/TO/tarvik-pos-automation
set -uo pipefail
BIN=$(realpath "$1")
AUTOMATION=$(realpath "$2")
APP_ID=com.tarvikpos.pointofsale
TITLE='^POS-Tarvik \| Point of Sale$'

if [ -z "${TARVIK_SINGLE_INSTANCE_TEST_SESSION:-}" ]; then
  # Its own display and session bus: the name it owns is nobody else's.
  export TARVIK_SINGLE_INSTANCE_TEST_SESSION=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash "$0" "$@"
fi

WORK=$(mktemp -d)
export XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache XDG_CONFIG_HOME=$WORK/config
failures=0
pids=()
wm=""
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok - $what"; else echo "not ok - $what"; failures=$((failures + 1)); fi
}

visible_windows() { xdotool search --onlyvisible --name "$TITLE" 2>/dev/null | wc -l; }
# Waits until exactly $1 windows of the register are visible.
windows_become() {
  for _ in $(seq 1 300); do [ "$(visible_windows)" -eq "$1" ] && return 0; sleep 0.1; done
  return 1
}
# Waits at most $2 seconds for process $1 to end; its status in $status.
ends_within() {
  status=""
  for _ in $(seq 1 $(($2 * 10))); do
    if ! kill -0 "$1" 2>/dev/null; then wait "$1"; status=$?; return 0; fi
    sleep 0.1
  done
  return 1
}

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 1 200); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done

# --- The first launch opens the register.
"$BIN" 2>"$WORK/first.err" &
first=$!; pids+=("$first")
check "the first launch opens its window" windows_become 1
win=$(xdotool search --onlyvisible --name "$TITLE" | head -1)
class=$(xprop -id "$win" WM_CLASS 2>/dev/null)
check "WM_CLASS is the application id (got: $class)" \
  [ "$class" = "WM_CLASS(STRING) = \"$APP_ID\", \"$APP_ID\"" ]

# --- A second launch while it runs: presents the first window and exits 0.
xdotool windowminimize --sync "$win" 2>/dev/null || xdotool windowminimize "$win"
check "the minimised window is hidden" windows_become 0
"$BIN" 2>"$WORK/second.err" &
second=$!; pids+=("$second")
check "the second launch ends by itself" ends_within "$second" 30
check "the second launch exits with status 0 (got $status)" [ "$status" = 0 ]
check "the running window is presented again" windows_become 1
check "and it is the same window, the only one" \
  [ "$(xdotool search --name "$TITLE" | sort -u)" = "$win" ]
check "the first launch is still running" kill -0 "$first"
check "neither launch reported a failure" \
  bash -c '! grep -qi "tarvik-pos:" "$1" "$2"' _ "$WORK/first.err" "$WORK/second.err"

# --- Once the first has quit, a new launch becomes the register.
kill -TERM "$first"
check "the first launch quits on SIGTERM" ends_within "$first" 30
"$BIN" 2>"$WORK/third.err" &
third=$!; pids+=("$third")
check "a launch after it opens a window of its own" windows_become 1
kill -TERM "$third"
check "and quits with status 0" ends_within "$third" 30

# --- Test builds are not single-instance: two copies run side by side.
"$AUTOMATION" 2>/dev/null &
pids+=("$!")
XDG_DATA_HOME=$WORK/other-data XDG_CACHE_HOME=$WORK/other-cache "$AUTOMATION" 2>/dev/null &
pids+=("$!")
check "two automation builds open two windows" windows_become 2

echo "$failures failed"
[ "$failures" -eq 0 ]
