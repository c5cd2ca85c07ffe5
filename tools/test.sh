#!/usr/bin/env bash
# Builds everything with AddressSanitizer, UndefinedBehaviorSanitizer and the
# libFuzzer targets (clang), then runs every test, fuzz target included.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$ORQ_ROOT/tools/setup.sh"

BUILD="$ORQ_ROOT/build/test"
cmake -S "$ORQ_ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
  -DORQ_TESTS=ON -DORQ_SANITIZE=ON -DORQ_FUZZ=ON "$@" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
ccache --show-stats 2>/dev/null | grep -iE "hit|miss" | head -n 3 || true

export ORQ_REQUIRE_GL=1
cd "$BUILD"
ctest -j "$JOBS" --output-on-failure --timeout 600
