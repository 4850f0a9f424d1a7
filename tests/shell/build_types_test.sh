#!/usr/bin/env bash
# Every CMake build type builds with the release preset (what a user builds:
# warnings stay warnings), and its shell unit tests pass. The page is taken
# from BUILD_DIR/page, already built, so only native code is compiled.
#
#   build_types_test.sh BUILD_DIR [TYPE...]   (default: all four types)
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD=$(realpath "${1:-build}")
shift || true
TYPES=("$@")
[ ${#TYPES[@]} -gt 0 ] || TYPES=(Debug Release RelWithDebInfo MinSizeRel)
if [ ! -f "$BUILD/page/index.html" ]; then
  echo "build_types_test: $BUILD/page holds no built page; build first" >&2
  exit 1
fi
# The release preset leaves the back office's test hooks out: the option is
# refused as unknown, before anything is opened.
refuses_test_hooks() {
  local out status help
  out=$("$1" --test-hooks --db :memory: 2>&1)
  status=$?
  help=$("$1" --help)
  echo "$out"
  [ "$status" -eq 2 ] && grep -q "unknown option: --test-hooks" <<<"$out" && ! grep -q -- --test-hooks <<<"$help"
}
failures=0
for type in "${TYPES[@]}"; do
  dir=$BUILD/build-types/$type
  log=$dir.log
  mkdir -p "$dir"
  if cmake --preset release -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DTARVIK_PREBUILT_PAGE="$BUILD/page" -DTARVIK_PREBUILT_ADMIN_PAGE="$BUILD/admin-page" >"$log" 2>&1 &&
     cmake --build "$dir" -j2 >>"$log" 2>&1 &&
     "$dir/tests/shell/shell_unit_tests" --gtest_brief=1 >>"$log" 2>&1 &&
     refuses_test_hooks "$dir/tarvik-backoffice" >>"$log" 2>&1; then
    echo "ok - $type builds, its shell unit tests pass and its back office has no test hooks"
  else
    echo "not ok - $type (log: $log)"; tail -20 "$log"
    failures=$((failures + 1))
  fi
done
echo "$failures failed"
[ "$failures" -eq 0 ]
