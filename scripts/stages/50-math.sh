#!/usr/bin/env bash
# The library's own exp, log and powers (src/math/): the proofs of the fast
# paths' error bounds (sollya for the polynomials, gappa for the rounding
# errors), and the comparison against MPFR: 10^7 random inputs per function
# over the whole range, every hard-to-round input of tests/math/data/, the
# threshold neighbourhoods and the tables.  Packages: libmpfr-dev, gappa,
# sollya; a part whose packages cannot be installed is skipped, visibly.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/packages.sh

status=0
proof=src/math/proof

if kavo_require_packages sollya; then
  out=$(sollya "$proof/poly.sollya")
  # Every coefficient printed by fpminimax is the one in src/math/core.h.
  for name in exp_c3 exp_c4 exp_c5 exp_c6 log_c3 log_c4 log_c5 log_c6 log_c7 log_c8; do
    fn=${name%%_*}
    c=${name##*_}
    value=$(printf '%s\n' "$out" | sed -n "s/^$fn $c = //p")
    const="k$(tr a-z A-Z <<<"${fn:0:1}")${fn:1}C${c#c}"
    if grep -q "constexpr double $const = $value;" src/math/core.h; then
      echo "== sollya: $fn $c = $value (as in core.h)"
    else
      echo "== sollya: $fn $c = $value differs from core.h's $const"
      status=1
    fi
  done
  printf '%s\n' "$out" | grep "approximation"
else
  echo "== sollya: SKIPPED (packages missing)"
fi

if kavo_require_packages gappa; then
  mkdir -p build
  for g in exp_fast log_fast log_fast_near1; do
    if gappa "$proof/$g.g" >/dev/null 2>"build/gappa-$g.log"; then
      echo "== gappa $g.g: proved"
    else
      grep -v "maximum number of iterations" "build/gappa-$g.log" || true
      echo "== gappa $g.g: NOT PROVED"
      status=1
    fi
  done
else
  echo "== gappa: SKIPPED (packages missing)"
fi

if kavo_require_packages libmpfr-dev; then
  jobs=$(nproc 2>/dev/null || echo 2)
  cmake -S . -B build/math -DCMAKE_BUILD_TYPE=Release -DKAVO_WERROR=ON -DKAVO_BUILD_APPS=OFF >/dev/null
  cmake --build build/math -j "$jobs" --target kavo_math_tests kavo_math_mpfr_tests >/dev/null
  build/math/tests/math/kavo_math_tests --gtest_brief=1
  # Each test prints its counts of inputs, misrounded results and
  # accurate-path runs.
  log=build/math/math-mpfr.log
  if KAVO_MATH_RANDOM_COUNT=${KAVO_MATH_RANDOM_COUNT:-10000000} \
     ctest --test-dir build/math -L math_mpfr -j "$jobs" --output-on-failure -V >"$log" 2>&1; then
    grep -E "inputs, " "$log" | sed 's/^[0-9]*: /== /'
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
