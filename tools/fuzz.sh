#!/usr/bin/env bash
# Grows a fuzz target's stored corpus: builds the target in the fuzzing build
# (build/fuzz: AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer with
# coverage feedback; the test build only replays the corpora), fuzzes it for
# SECONDS from its stored corpus and whatever earlier runs found, then adds
# to the stored corpus folder the fewest new inputs that keep the coverage
# found and prints the coverage the stored corpus reaches. Commit the corpus
# folder afterwards.
#
#   bash tools/fuzz.sh TARGET SECONDS     e.g. bash tools/fuzz.sh zeph_exchange_fuzz 600
#   bash tools/fuzz.sh --all SECONDS      every target in turn, then a table
#   bash tools/fuzz.sh --list
#
# FORK=N runs N fuzzing processes at once (libFuzzer's -fork). NO_BUILD=1
# takes the target as it is built (while another build works in the folder).
# With --all, PARALLEL=N fuzzes N targets at once (default 1); a target that
# finds a fault does not stop the others. The table lists per target the
# executions, the stored corpus's coverage before and after and the fault's
# reproducer; it is also written to build/fuzz-all.txt.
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
if [ "${1:-}" = "--all" ]; then
  if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
    echo "usage: tools/fuzz.sh --all SECONDS" >&2
    exit 2
  fi
  mapfile -t targets < <(ls "$BUILD/fuzz" | sed -n 's/\.conf$//p')
  [ -n "${NO_BUILD:-}" ] || cmake --build "$BUILD" --target "${targets[@]}" -j "$JOBS" >/dev/null
  LOGS="$ORQ_ROOT/build/fuzz-all"
  rm -rf "$LOGS"
  mkdir -p "$LOGS"
  running=0
  for t in "${targets[@]}"; do
    NO_BUILD=1 bash "${BASH_SOURCE[0]}" "$t" "$2" >"$LOGS/$t.log" 2>&1 &
    running=$((running + 1))
    if [ "$running" -ge "${PARALLEL:-1}" ]; then
      wait -n || true
      running=$((running - 1))
    fi
  done
  wait || true
  # One line per target from its log (the lines the single-target run prints).
  {
    faults=0
    printf '%-46s %12s  %-28s %-28s %s\n' target executions "before (cov ft corp)" "after" result
    for t in "${targets[@]}"; do
      log="$LOGS/$t.log"
      runs="$(sed -n 's/.*: \([0-9?]*\) executions in .*/\1/p' "$log")"
      before="$(sed -n 's/.*stored corpus before: cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\).*/\1 \2 \3/p' "$log")"
      after="$(sed -n 's/.*stored corpus after:  cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\).*/\1 \2 \3/p' "$log")"
      if grep -q "found a fault" "$log"; then
        result="FAULT: $(grep -m1 -o "artifact_prefix='[^']*'; Test unit written to [^ ]*" "$log" | sed 's/.*written to //')"
        faults=$((faults + 1))
      elif [ -n "$after" ]; then
        result=ok
      else
        result="failed (see build/fuzz-all/$t.log)"
        faults=$((faults + 1))
      fi
      printf '%-46s %12s  %-28s %-28s %s\n' "$t" "${runs:--}" "${before:--}" "${after:--}" "$result"
    done
    echo "fuzz.sh: ${#targets[@]} targets, $2 s each, $faults with a fault"
  } >"$ORQ_ROOT/build/fuzz-all.txt"
  cat "$ORQ_ROOT/build/fuzz-all.txt"
  grep -q " 0 with a fault$" "$ORQ_ROOT/build/fuzz-all.txt"
  exit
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
# Crashes land under build/, named after the target; they stop the script.
if ! "$FUZZ_PROGRAM" "${options[@]}" "${fork[@]}" -max_total_time="$SECONDS_TO_RUN" -print_final_stats=1 \
     -artifact_prefix="$ORQ_ROOT/build/$TARGET-" "$TMP/new" "$FUZZ_CORPUS" "$FUZZ_WORK" >"$TMP/log" 2>&1; then
  tail -n 60 "$TMP/log" >&2
  echo "fuzz.sh: $TARGET found a fault; the reproducer is under build/ ($TARGET-crash-*, -leak-*, -timeout-*)" >&2
  exit 1
fi

# How much ran: libFuzzer's final statistics, or in fork mode its last report
# ("#RUNS: cov: ... exec/s ...").
runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$TMP/log" | tail -n 1)"
[ -z "$runs" ] && runs="$(grep -E '^#[0-9]+' "$TMP/log" | tail -n 1 | sed -E 's/^#([0-9]+).*/\1/')"
echo "fuzz.sh: $TARGET: ${runs:-?} executions in $SECONDS_TO_RUN s"

# The stored inputs stay (the named ones record faults found before); of the
# new inputs only the fewest that reach coverage the stored ones lack are
# added, so the corpus CI replays grows by what is needed and no more.
find "$FUZZ_CORPUS" -maxdepth 1 -type f -exec cp {} "$TMP/min"/ \;
stored="$(find "$TMP/min" -type f | wc -l)"
if ! "$FUZZ_PROGRAM" "${options[@]}" -merge=1 "$TMP/min" "$TMP/new" "$FUZZ_WORK" >"$TMP/merge.log" 2>&1; then
  tail -n 20 "$TMP/merge.log" >&2
  echo "fuzz.sh: $TARGET: minimising failed; the stored corpus is unchanged" >&2
  exit 1
fi
echo "fuzz.sh: $TARGET: $(($(find "$TMP/min" -type f | wc -l) - stored)) inputs added"
find "$TMP/min" -type f -exec cp -n {} "$FUZZ_CORPUS"/ \;
echo "fuzz.sh: $TARGET: stored corpus after:  $(coverage "$FUZZ_CORPUS") ($(find "$FUZZ_CORPUS" -type f | wc -l) files, $(du -sk "$FUZZ_CORPUS" | cut -f1) KB)"
