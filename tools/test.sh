#!/usr/bin/env bash
# Builds everything with AddressSanitizer, UndefinedBehaviorSanitizer and the
# libFuzzer targets (clang), then runs every test, fuzz target included. Then
# builds the test programs that run many threads with ThreadSanitizer and runs
# them again.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$ORQ_ROOT/tools/setup.sh"
export ORQ_REQUIRE_GL=1

BUILD="$ORQ_ROOT/build/test"
started=$(date +%s)
cmake -S "$ORQ_ROOT" -B "$BUILD" "${ORQ_TEST_CMAKE_ARGS[@]}" "${ORQ_CI_TEST_ARGS[@]}" "$@" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
ccache --show-stats 2>/dev/null | grep -iE "hit|miss" | head -n 3 || true
echo "test.sh: the test build took $(( $(date +%s) - started )) s"
started=$(date +%s)
(cd "$BUILD" && ctest -j "$JOBS" --output-on-failure --timeout 600)
echo "test.sh: the tests took $(( $(date +%s) - started )) s"

# ThreadSanitizer: only the programs marked TSAN in orq_add_test (target
# tsan_tests, label tsan), so that the second build stays small.
TSAN_BUILD="$ORQ_ROOT/build/tsan"
started=$(date +%s)
cmake -S "$ORQ_ROOT" -B "$TSAN_BUILD" "${ORQ_TSAN_CMAKE_ARGS[@]}" "${ORQ_CI_TEST_ARGS[@]}" "$@" >/dev/null
cmake --build "$TSAN_BUILD" -j "$JOBS" --target tsan_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ORQ_ROOT/tools/tsan.supp ${TSAN_OPTIONS:-}"
(cd "$TSAN_BUILD" && ctest -j "$JOBS" -L tsan --output-on-failure --timeout 600)
echo "test.sh: ThreadSanitizer build and run took $(( $(date +%s) - started )) s"
