#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang), then runs every test, the fuzz targets over their stored corpora. Then
# builds the test programs that run many threads with ThreadSanitizer and runs
# them again.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$ORQ_ROOT/tools/setup.sh"
export ORQ_REQUIRE_GL=1

# The disk of a folder (the nearest one that exists) in one line, so that a
# full disk is named in the log before the tests that would fail on it.
disk_line() {
  local folder="$1"
  while [ ! -d "$folder" ]; do folder="$(dirname "$folder")"; done
  echo "test.sh: disk of $1: $(df -h --output=size,used,avail,pcent,target "$folder" | tail -n 1 | awk '{print $3 " free of " $1 " (" $4 " used) on " $5}')"
}

# ctest in build folder $1 with the rest as arguments, with a temporary
# folder of its own under the build folder (TMPDIR, emptied first): runs of
# several build folders never share one, and whatever a test leaves behind
# is named at the end (a warning, not a failure), so that a leak is seen.
run_ctest() {
  local build="$1" status=0
  shift
  local tmp="$build/tmp"
  # A test that checks refused writes may leave a folder without write access.
  chmod -R u+rwx "$tmp" 2>/dev/null || true
  rm -rf "$tmp"
  mkdir -p "$tmp"
  disk_line "$build"
  disk_line "$tmp"
  (cd "$build" && TMPDIR="$tmp" ctest "$@") || status=$?
  # Qt makes runtime-<user> there itself when XDG_RUNTIME_DIR is not set.
  local left
  left="$(find "$tmp" -mindepth 1 -maxdepth 1 ! -name "runtime-$(id -un)" -printf '%f\n' | sort)"
  if [ -n "$left" ]; then
    echo "test.sh: warning: the tests left $(printf '%s\n' "$left" | wc -l) entries in $tmp ($(du -sh "$tmp" | cut -f1)):"
    printf '%s\n' "$left" | sed 's/^/  /'
  fi
  return "$status"
}

BUILD="$ORQ_ROOT/build/test"
started=$(date +%s)
cmake -S "$ORQ_ROOT" -B "$BUILD" "${ORQ_TEST_CMAKE_ARGS[@]}" "${ORQ_CI_TEST_ARGS[@]}" "$@" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
ccache --show-stats 2>/dev/null | grep -iE "hit|miss" | head -n 3 || true
echo "test.sh: the test build took $(( $(date +%s) - started )) s"
started=$(date +%s)
run_ctest "$BUILD" -j "$JOBS" --output-on-failure --timeout 600
echo "test.sh: the tests took $(( $(date +%s) - started )) s"

# ThreadSanitizer: only the programs marked TSAN in orq_add_test (target
# tsan_tests, label tsan), so that the second build stays small.
TSAN_BUILD="$ORQ_ROOT/build/tsan"
started=$(date +%s)
cmake -S "$ORQ_ROOT" -B "$TSAN_BUILD" "${ORQ_TSAN_CMAKE_ARGS[@]}" "${ORQ_CI_TEST_ARGS[@]}" "$@" >/dev/null
cmake --build "$TSAN_BUILD" -j "$JOBS" --target tsan_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ORQ_ROOT/tools/tsan.supp ${TSAN_OPTIONS:-}"
run_ctest "$TSAN_BUILD" -j "$JOBS" -L tsan --output-on-failure --timeout 600
echo "test.sh: ThreadSanitizer build and run took $(( $(date +%s) - started )) s"
