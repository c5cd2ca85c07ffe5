#!/usr/bin/env bash
# Builds libORQ.so (Release) and starts the main program.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$ORQ_ROOT/tools/setup.sh"

BUILD="$ORQ_ROOT/build/release"
cmake -S "$ORQ_ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DCMAKE_BUILD_TYPE=Release -DORQ_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target orq_info
exec "$BUILD/tools/orq_info/orq_info" "$@"
