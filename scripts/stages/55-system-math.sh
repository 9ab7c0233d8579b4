#!/usr/bin/env bash
# The KAVO_SYSTEM_MATH build: the library with the C library's exp, log and
# pow instead of its own, as -DKAVO_SYSTEM_MATH=ON gives it to a user who
# wants them.  Configured in build/sysmath (warnings are errors, no host
# programs), built, and its whole test suite run by ctest: the bit-identity
# tests against the literal forms (which then call the C library's functions
# too), and the imports check, which then expects exactly exp, log and pow
# from libm.  Then the agreement program of this build is compared with the
# ci build's (own exp, log and pow): within the C libraries' bounds.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/packages.sh

kavo_require_packages g++ cmake make libgtest-dev binutils

jobs=$(nproc 2>/dev/null || echo 2)
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

t=$(now)
cmake -S . -B build/sysmath -DCMAKE_BUILD_TYPE=Release -DKAVO_SYSTEM_MATH=ON -DKAVO_WERROR=ON \
  -DKAVO_BUILD_APPS=OFF >/dev/null
cmake --build build/sysmath -j "$jobs" >/dev/null
echo "== system-math build in $(since "$t") s"

t=$(now)
log=build/sysmath/ctest.log
if ctest --test-dir build/sysmath -j "$jobs" --output-on-failure >"$log" 2>&1; then
  grep -E "tests passed" "$log"
else
  grep -vE "^ *(Start|[0-9]+/[0-9]+ Test .* Passed)" "$log" | tail -n 80
  echo "== system-math tests: FAILED (all of it in $log)"
  exit 1
fi
echo "== system-math tests in $(since "$t") s"

# The ci build's side, as stage 20-windows makes it.
t=$(now)
[ -f build/ci/CMakeCache.txt ] || cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs" --target kavo_agreement kavo_compare_agreement >/dev/null
build/ci/tests/kavo_agreement build/sysmath/agreement-ci.txt
build/sysmath/tests/kavo_agreement build/sysmath/agreement-sysmath.txt
if ! build/ci/tests/kavo_compare_agreement ci=build/sysmath/agreement-ci.txt \
  sysmath=build/sysmath/agreement-sysmath.txt >build/sysmath/agreement.txt; then
  cat build/sysmath/agreement.txt
  exit 1
fi
sed -n '1p;$p' build/sysmath/agreement.txt
echo "== agreement with the ci build compared in $(since "$t") s"
