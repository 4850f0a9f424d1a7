#!/usr/bin/env bash
# The .deb as a shop gets it: lintian finds no error, apt installs it with
# its dependencies, the menu entry and metainfo validate, the installed
# program opens its window under Xvfb, and apt removes it again. Needs root
# (it installs a package on this machine); `make package-test` runs it.
#
#   package_test.sh BUILD_DIR
set -uo pipefail
BUILD=$(realpath "${1:-build}")
APP_ID=com.tarvikpos.pointofsale
SUDO=$([ "$(id -u)" = 0 ] || echo sudo)

if [ -z "${TARVIK_PACKAGE_TEST_SESSION:-}" ]; then
  export TARVIK_PACKAGE_TEST_SESSION=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash "$0" "$@"
fi

DEB=$(ls -t "$BUILD"/tarvik-pos_*.deb 2>/dev/null | head -1)
if [ -z "$DEB" ]; then
  echo "package_test: no tarvik-pos_*.deb in $BUILD (make package builds it)" >&2
  exit 1
fi
WORK=$(mktemp -d)
export XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache XDG_CONFIG_HOME=$WORK/config
failures=0
pid=""
installed=""
# apt waits for a dpkg lock held by someone else instead of failing.
apt_get() { DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@" >>"$WORK/apt.log" 2>&1 || { cat "$WORK/apt.log" >&2; return 1; }; }
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$installed" ] && apt_get purge tarvik-pos >/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

check() { # description, command...
  local what=$1; shift
  if "$@"; then echo "ok - $what"; else echo "not ok - $what"; failures=$((failures + 1)); fi
}

lintian_report=$(lintian --no-tag-display-limit "$DEB" 2>&1)
echo "$lintian_report" | grep -v '^running with root' | sed 's/^/lintian: /'
check "lintian reports no error" bash -c '! grep -q "^E:" <<<"$1"' _ "$lintian_report"

if dpkg-query -W -f='${Status}' tarvik-pos 2>/dev/null | grep -q 'install ok installed'; then
  echo "package_test: tarvik-pos is already installed here; not touching it" >&2
  exit 1
fi
check "apt installs the package" apt_get install --no-install-recommends "$DEB"
installed=1
check "tarvik-pos is on the PATH in /usr/bin" [ "$(command -v tarvik-pos)" = /usr/bin/tarvik-pos ]
check "tarvik-backoffice is installed" [ -x /usr/bin/tarvik-backoffice ]
unit=/usr/lib/systemd/system/tarvik-backoffice.service
check "its service unit starts the installed program" \
  grep -q '^ExecStart=/usr/bin/tarvik-backoffice ' "$unit"
desktop=/usr/share/applications/$APP_ID.desktop
check "the desktop entry validates" desktop-file-validate "$desktop"
check "its StartupWMClass is the application id" grep -qx "StartupWMClass=$APP_ID" "$desktop"
check "the metainfo validates" appstreamcli validate --no-net "/usr/share/metainfo/$APP_ID.metainfo.xml"
for size in 32x32 128x128 256x256; do
  check "a $size icon is in the hicolor theme" [ -f "/usr/share/icons/hicolor/$size/apps/$APP_ID.png" ]
done

# Started the way the menu does: the desktop entry's Exec line.
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
$exec_line 2>"$WORK/stderr" &
pid=$!
win=""
for _ in $(seq 1 300); do
  win=$(xdotool search --onlyvisible --name '^POS-Tarvik \| Point of Sale$' 2>/dev/null | head -1) && [ -n "$win" ] && break
  sleep 0.1
done
check "the installed program opens its window" [ -n "$win" ]
if [ -n "$win" ]; then
  check "the window's class matches the desktop entry" \
    bash -c 'xprop -id "$1" WM_CLASS | grep -q "\"$2\", \"$2\""' _ "$win" "$APP_ID"
fi
kill -TERM "$pid"
status=""
for _ in $(seq 1 300); do
  if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; status=$?; pid=""; break; fi
  sleep 0.1
done
check "it quits with status 0 (got $status)" [ "$status" = 0 ]

check "apt removes the package" apt_get purge tarvik-pos
installed=""
check "and its files are gone" bash -c '[ ! -e /usr/bin/tarvik-pos ] && [ ! -e "$1" ]' _ "$desktop"

echo "$failures failed"
[ "$failures" -eq 0 ]
