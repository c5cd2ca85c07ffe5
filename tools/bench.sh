#!/usr/bin/env bash
# Builds the benchmarks under bench/ in Release; run them from build/bench/bench.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$ORQ_ROOT/tools/setup.sh"
BUILD="$ORQ_ROOT/build/bench"
cmake -S "$ORQ_ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DCMAKE_BUILD_TYPE=Release -DORQ_TESTS=OFF -DORQ_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"
