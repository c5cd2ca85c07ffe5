#!/usr/bin/env bash
# Builds libORQ.so (Release), the host demo and kterra-run (the engine's
# scene runner, see README), and starts the main program: the host demo,
# which measures a synthetic scene through the C API and exports the results.
# Its output goes into the folder given as argument (default
# build/release/orq-demo-output, made afresh on every run).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$ORQ_ROOT/tools/setup.sh"

BUILD="$ORQ_ROOT/build/release"
started=$(date +%s)
cmake -S "$ORQ_ROOT" -B "$BUILD" -G Ninja \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DCMAKE_BUILD_TYPE=Release -DORQ_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target orq-demo kterra-run
echo "run.sh: the Release build took $(( $(date +%s) - started )) s"
if [ $# -eq 0 ]; then
  OUT="$BUILD/orq-demo-output"
  rm -rf "$OUT"
  set -- "$OUT"
fi
# Qt keeps its runtime folder in XDG_RUNTIME_DIR, as a user's session sets
# it; without one (a headless machine, CI) it says so and leaves
# runtime-<user> in /tmp. The demo then gets one of its own beside its
# output, which Qt makes itself, owner only.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$BUILD/orq-demo-runtime"
fi
exec "$BUILD/tools/orq-demo/orq-demo" "$@"
