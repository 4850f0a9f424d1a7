#!/usr/bin/env bash
# The real executable under its own virtual displays: exit statuses, the main
# window's title, sizes and placement, and quitting through the window manager
# and through SIGTERM.
#
#   window_test.sh PATH/TO/tarvik-pos PATH/TO/send_wm_delete
set -uo pipefail
BIN=$(realpath "$1")
SEND_CLOSE=$(realpath "$2")

if [ -z "${TARVIK_WINDOW_TEST_DISPLAY:-}" ]; then
  # Re-run under a display of known size, whatever display ctest was given.
  export TARVIK_WINDOW_TEST_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$@"
fi

WORK=$(mktemp -d)
export XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache XDG_CONFIG_HOME=$WORK/config
failures=0
pid=""
wm=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok - $what"; else echo "not ok - $what"; failures=$((failures + 1)); fi
}

start_shell() {
  "$BIN" 2>"$WORK/stderr" &
  pid=$!
  win=""
  for _ in $(seq 1 100); do
    win=$(xdotool search --sync --onlyvisible --name '^POS-Tarvik \| Point of Sale$' 2>/dev/null | head -1) && [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ]
}

# Exit status of the shell, waiting at most $1 seconds.
exit_status_within() {
  status=""
  local limit=$1
  for _ in $(seq 1 $((limit * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; status=$?; pid=""; return 0; fi
    sleep 0.1
  done
  return 1
}

geometry() { # window id -> "x y width height" of its inner area on the screen
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                           /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}

if [ -n "${TARVIK_WINDOW_TEST_GEOMETRY_ONLY:-}" ]; then
  # Helper mode for the small-screen case: print where the window opened.
  start_shell && geometry "$win"
  kill -TERM "$pid"; exit_status_within 15
  exit 0
fi

# --- No display.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$BIN" 2>&1); status=$?
check "without a display the shell exits with status 101" [ "$status" -eq 101 ]
check "without a display the shell says why on standard error" grep -q "display" <<<"$out"

# --- Storage that cannot be created: the shell cannot run.
touch "$WORK/not-a-directory"
out=$(XDG_DATA_HOME=$WORK/not-a-directory "$BIN" 2>&1); status=$?
check "without its storage directory the shell exits with status 101 (got $status)" [ "$status" -eq 101 ]
check "and says that running the application failed" grep -q "running the application failed: .*storage" <<<"$out"

# --- Window placement without a window manager: exactly what the shell asks for.
check "the main window opens" start_shell
read -r x y w h <<<"$(geometry "$win")"
check "inner size is 1280 x 800 (got ${w}x${h})" [ "$w" -eq 1280 -a "$h" -eq 800 ]
check "the window is centred on a 1920 x 1080 screen (at $x,$y)" [ "$x" -eq 320 -a "$y" -eq 140 ]
title=$(xprop -id "$win" _NET_WM_NAME | sed -E 's/^[^"]*"(.*)"$/\1/')
check "title is \"POS-Tarvik | Point of Sale\" (got \"$title\")" [ "$title" = "POS-Tarvik | Point of Sale" ]
hints=$(xprop -id "$win" WM_NORMAL_HINTS)
check "the window asks for a minimum of 900 x 650" grep -q "minimum size: 900 by 650" <<<"$hints"
check "the window sets no maximum size" bash -c '! grep -q "maximum size" <<<"$1"' _ "$hints"
check "the window carries a 32 x 32 icon" bash -c 'xprop -id "$1" _NET_WM_ICON | grep -q "Icon (32 x 32)"' _ "$win"
kill -TERM "$pid"
check "SIGTERM quits" exit_status_within 30
check "SIGTERM ends the process with status 0 (got $status)" [ "$status" -eq 0 ]
mode=$(stat -c %a "$XDG_DATA_HOME/com.tarvikpos.pointofsale" 2>/dev/null)
check "the storage directory is private (mode $mode)" [ "$mode" = 700 ]

# --- With a window manager: minimum size enforced, closing through WM_DELETE_WINDOW.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 1 200); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
check "the window manager is up" wmctrl -m
check "the main window opens under a window manager" start_shell
sleep 0.5
xdotool windowsize --sync "$win" 600 400 2>/dev/null || xdotool windowsize "$win" 600 400
sleep 0.5
read -r x y w h <<<"$(geometry "$win")"
check "shrinking below 900 x 650 is refused (now ${w}x${h})" [ "$w" -ge 900 -a "$h" -ge 650 ]
xdotool windowsize "$win" 1800 1000
sleep 0.5
read -r x y w h <<<"$(geometry "$win")"
check "growing to 1800 x 1000 is allowed (now ${w}x${h})" [ "$w" -eq 1800 -a "$h" -eq 1000 ]
# Close the way the window manager's close button does: WM_DELETE_WINDOW.
# Sent directly, so a window manager slow to take the window over on a busy
# machine cannot lose the request.
"$SEND_CLOSE" "$win"
check "closing the window quits" exit_status_within 30
check "closing the window ends the process with status 0 (got $status)" [ "$status" -eq 0 ]
check "the shell reported no failure" \
  bash -c '! grep -qi "tarvik-pos:" "$1"' _ "$WORK/stderr"

# --- A screen smaller than the window: it keeps its size and stays reachable.
read -r x y w h <<<"$(TARVIK_WINDOW_TEST_GEOMETRY_ONLY=1 xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$BIN" "$SEND_CLOSE")"
check "on a 1024 x 768 screen the window is still 1280 x 800 (got ${w}x${h})" [ "$w" = 1280 -a "$h" = 800 ]
check "on a 1024 x 768 screen its top-left corner stays on screen (at $x,$y)" [ "$x" = 0 -a "$y" = 0 ]

echo "$failures failed"
[ "$failures" -eq 0 ]
