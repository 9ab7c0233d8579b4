#!/usr/bin/env bash
# Valgrind memcheck over the test binaries of the release build (build/ci):
# no invalid read or write, no use of an uninitialised value, no leak, no
# mismatched free.  Any error fails the stage.
#
# Left out: the host floating-point environment tests (HostEnvironment.*):
# valgrind keeps neither the exception flags nor the exception masks of
# MXCSR, so those tests would measure valgrind rather than the library (they
# run natively and under the sanitizers).  Also left out, for time: the
# exhaustive density draws against the literal form (about 14 s natively,
# over ten minutes under memcheck); the other density tests run the same
# code.  The thread test makes one round (valgrind runs one thread at a
# time).  KAVO_VALGRIND_FILTER replaces the filter.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/packages.sh

if ! kavo_require_packages valgrind; then
  echo "== valgrind: SKIPPED (packages missing)"
  exit 0
fi

jobs=$(nproc 2>/dev/null || echo 2)
# The release build of the main suite; configured and built here if the
# stage runs on its own.
[ -f build/ci/CMakeCache.txt ] || cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs" --target kavo_tests kavo_internal_tests >/dev/null

filter=${KAVO_VALGRIND_FILTER:--HostEnvironment.*:Grounds/DensityAgainstLiteral.*}
export KAVO_THREAD_ROUNDS=1
logs=build/ci/valgrind
mkdir -p "$logs"
pids=()
names=()
for t in kavo_tests kavo_internal_tests; do
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
    --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
    --track-origins=yes --num-callers=30 --log-file="$logs/$t.log" \
    "build/ci/tests/$t" --gtest_filter="$filter" --gtest_brief=1 >"$logs/$t.out" 2>&1 &
  pids+=($!)
  names+=("$t")
done
status=0
for i in "${!pids[@]}"; do
  t=${names[$i]}
  if wait "${pids[$i]}"; then
    echo "== valgrind $t: $(grep -o 'ERROR SUMMARY: [0-9]* errors' "$logs/$t.log"), $(sed -n 's/^\[  PASSED  \] //p' "$logs/$t.out")"
  else
    echo "== valgrind $t: FAILED"
    tail -n 40 "$logs/$t.out"
    cat "$logs/$t.log"
    status=1
  fi
done
[ "$status" = 0 ] || { echo "== valgrind: FAILED"; exit 1; }
echo "== valgrind: clean"
