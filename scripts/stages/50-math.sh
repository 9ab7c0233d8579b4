#!/usr/bin/env bash
# The library's own exp, log and powers (src/math/): the proofs of the error
# bounds of the quick step and of the fast path (sollya for the polynomials,
# gappa for the rounding errors), and the comparison against MPFR: 10^7
# random inputs per function over the whole range and the library's ranges,
# every hard-to-round input of tests/math/data/, the threshold
# neighbourhoods, the tables, and 10^6 random values per function through
# each array path (one lane, SSE2, AVX2 where the processor has it); then
# every array path bit for bit against the scalar functions, and no fused
# multiply-add in the objects.  Packages:
# libmpfr-dev, gappa, sollya; a part whose packages cannot be installed is
# skipped, visibly.  KAVO_MATH_BUILD_DIR: the build directory (build/math).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/packages.sh

status=0
proof=src/math/proof
build=${KAVO_MATH_BUILD_DIR:-build/math}
mkdir -p "$build"

if kavo_require_packages sollya; then
  out=$(sollya "$proof/poly.sollya")
  # Every coefficient printed by fpminimax is the constant of that name in
  # src/math/core.h (the fast path) or src/math/lanes.h (the quick step).
  while read -r name value; do
    if grep -q "constexpr double $name = $value;" src/math/core.h src/math/lanes.h; then
      echo "== sollya: $name = $value (as in the sources)"
    else
      echo "== sollya: $name = $value differs from the sources"
      status=1
    fi
  done < <(printf '%s\n' "$out" | sed -n 's/^\(k[A-Za-z0-9]*\) = \(.*\)$/\1 \2/p')
  printf '%s\n' "$out" | grep "approximation"
else
  echo "== sollya: SKIPPED (packages missing)"
fi

if kavo_require_packages gappa; then
  for g in exp_fast log_fast log_fast_near1 exp_quick_reduce exp_quick log_quick log_quick_near1 \
    log_quick_near1_neg; do
    if gappa "$proof/$g.g" >/dev/null 2>"$build/gappa-$g.log"; then
      echo "== gappa $g.g: proved"
    else
      grep -v "maximum number of iterations" "$build/gappa-$g.log" || true
      echo "== gappa $g.g: NOT PROVED"
      status=1
    fi
  done
else
  echo "== gappa: SKIPPED (packages missing)"
fi

if kavo_require_packages libmpfr-dev; then
  jobs=$(nproc 2>/dev/null || echo 2)
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVO_WERROR=ON -DKAVO_BUILD_APPS=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target kavo_math_tests kavo_math_mpfr_tests >/dev/null
  # No fused multiply-add anywhere in src/math (the AVX2 file included).  A
  # missing archive, or one objdump cannot read, fails the check rather
  # than counting no instruction.
  archive=$build/libkavo_math.a
  if ! disassembly=$(objdump -d "$archive"); then
    echo "== src/math objects: $archive could not be disassembled"
    status=1
  elif ! grep -q "vector_avx2" <<<"$disassembly"; then
    echo "== src/math objects: $archive holds no vector_avx2 object"
    status=1
  elif fma=$(grep -cE '\bvfn?m(add|sub)' <<<"$disassembly" || true); [ "$fma" = 0 ]; then
    echo "== src/math objects: no fused multiply-add"
  else
    echo "== src/math objects: $fma FUSED MULTIPLY-ADD INSTRUCTIONS"
    status=1
  fi
  # The special cases, the array paths against the scalar functions.
  "$build/tests/math/kavo_math_tests" --gtest_brief=1
  # Each test prints its counts of inputs, misrounded results and how many
  # went on to the fast and the accurate path.
  log=$build/math-mpfr.log
  if KAVO_MATH_RANDOM_COUNT=${KAVO_MATH_RANDOM_COUNT:-10000000} \
     ctest --test-dir "$build" -L math_mpfr -j "$jobs" --output-on-failure -V >"$log" 2>&1; then
    grep -E "inputs, |AVX2 path" "$log" | sed 's/^[0-9]*: /== /'
    grep -E "tests passed" "$log"
  else
    grep -E "inputs, |Failure|correctly rounded|tests failed" "$log" | head -n 60
    status=1
  fi
else
  echo "== math MPFR comparisons: SKIPPED (packages missing)"
fi

[ "$status" = 0 ] || { echo "== math: FAILED"; exit 1; }
echo "== math: passed"
