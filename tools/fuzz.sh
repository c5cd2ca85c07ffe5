#!/usr/bin/env bash
# Grows a fuzz target's stored corpus: builds the target in the fuzzing build
# (build/fuzz: AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer with
# coverage feedback; the test build only replays the corpora), fuzzes it for
# SECONDS from its stored corpus and whatever the test runs found, then
# minimises all of it back into the stored corpus folder and prints the
# coverage the stored corpus reaches. Commit the corpus folder afterwards.
#
#   bash tools/fuzz.sh TARGET SECONDS     e.g. bash tools/fuzz.sh zeph_exchange_fuzz 600
#   bash tools/fuzz.sh --list
#
# FORK=N runs N fuzzing processes at once (libFuzzer's -fork). NO_BUILD=1
# takes the target as it is built (while another build works in the folder).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

BUILD="${ORQ_FUZZ_BUILD:-$ORQ_ROOT/build/fuzz}"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  bash "$ORQ_ROOT/tools/setup.sh"
  cmake -S "$ORQ_ROOT" -B "$BUILD" "${ORQ_FUZZ_CMAKE_ARGS[@]}" >/dev/null
fi

if [ "${1:-}" = "--list" ]; then
  ls "$BUILD/fuzz" | sed -n 's/\.conf$//p'
  exit 0
fi
if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: tools/fuzz.sh TARGET SECONDS | --list" >&2
  exit 2
fi
TARGET="$1"
SECONDS_TO_RUN="$2"

[ -n "${NO_BUILD:-}" ] || cmake --build "$BUILD" --target "$TARGET" -j "$JOBS" >/dev/null
CONF="$BUILD/fuzz/$TARGET.conf"
if [ ! -f "$CONF" ]; then
  echo "fuzz.sh: $TARGET is no fuzz target (tools/fuzz.sh --list)" >&2
  exit 2
fi
FUZZ_PROGRAM="" FUZZ_CORPUS="" FUZZ_WORK="" FUZZ_OPTIONS=""
source "$CONF"
read -r -a options <<<"$FUZZ_OPTIONS"

coverage() {
  # libFuzzer's line after reading a corpus: "INITED cov: N ft: N corp: N/size ..."
  "$FUZZ_PROGRAM" "${options[@]}" -runs=0 "$1" 2>&1 | grep -m1 -E "INITED|DONE" |
    sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [0-9]+\/[0-9]+[a-zA-Z]*).*/\1/'
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$TMP/new" "$TMP/min" "$FUZZ_WORK"
echo "fuzz.sh: $TARGET: stored corpus before: $(coverage "$FUZZ_CORPUS")"

fork=()
[ -n "${FORK:-}" ] && fork=(-fork="$FORK" -ignore_crashes=0)
# Crashes land in the temporary folder's artifacts; they stop the script.
if ! "$FUZZ_PROGRAM" "${options[@]}" "${fork[@]}" -max_total_time="$SECONDS_TO_RUN" -print_final_stats=1 \
     -artifact_prefix="$ORQ_ROOT/build/" "$TMP/new" "$FUZZ_CORPUS" "$FUZZ_WORK" >"$TMP/log" 2>&1; then
  tail -n 60 "$TMP/log" >&2
  echo "fuzz.sh: $TARGET found a fault; the reproducer is under build/ (crash-*, leak-*, timeout-*)" >&2
  exit 1
fi

# How much ran: libFuzzer's final statistics, or in fork mode its last report
# ("#RUNS: cov: ... exec/s ...").
runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$TMP/log" | tail -n 1)"
[ -z "$runs" ] && runs="$(grep -E '^#[0-9]+' "$TMP/log" | tail -n 1 | sed -E 's/^#([0-9]+).*/\1/')"
echo "fuzz.sh: $TARGET: ${runs:-?} executions in $SECONDS_TO_RUN s"

# Minimise everything into one set that keeps the coverage of all of it.
"$FUZZ_PROGRAM" "${options[@]}" -merge=1 "$TMP/min" "$FUZZ_CORPUS" "$TMP/new" "$FUZZ_WORK" >"$TMP/merge.log" 2>&1
if [ -z "$(ls -A "$TMP/min")" ]; then
  tail -n 20 "$TMP/merge.log" >&2
  echo "fuzz.sh: $TARGET: minimising left nothing; the stored corpus is unchanged" >&2
  exit 1
fi
find "$FUZZ_CORPUS" -maxdepth 1 -type f -delete
cp "$TMP/min"/* "$FUZZ_CORPUS"/
echo "fuzz.sh: $TARGET: stored corpus after:  $(coverage "$FUZZ_CORPUS") ($(find "$FUZZ_CORPUS" -type f | wc -l) files, $(du -sk "$FUZZ_CORPUS" | cut -f1) KB)"
