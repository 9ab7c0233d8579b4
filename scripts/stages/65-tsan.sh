#!/usr/bin/env bash
# ThreadSanitizer: the library and the test suite built with clang
# -fsanitize=thread in build/tsan.  The thread test (tests/robustness) calls
# every export from 8 threads at once; kavo-retrieve retrieves a series on 8
# threads; the rest of the suite runs too, so a
# race anywhere in the library is reported.  Any report fails the stage.
#
# The shared ThreadSanitizer runtime does not start before the C++ runtime's
# initialisers, so the executables carry the static one and the shared
# library leaves the runtime's symbols to them: -z undefs, at the end of the
# link line, lifts the library's -Wl,--no-undefined for this build only.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/packages.sh

if ! kavo_require_packages clang libclang-rt-14-dev llvm-14 googletest; then
  echo "== tsan: SKIPPED (packages missing)"
  exit 0
fi

jobs=$(nproc 2>/dev/null || echo 2)
build=build/tsan
san="-fsanitize=thread -fno-omit-frame-pointer -g"

CC=clang CXX=clang++ cmake -S . -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVO_WERROR=ON -DKAVO_BUILD_BENCH=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  "-DCMAKE_C_FLAGS=$san" "-DCMAKE_CXX_FLAGS=$san" \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
  "-DCMAKE_EXE_LINKER_FLAGS=$san" "-DCMAKE_SHARED_LINKER_FLAGS=$san" \
  "-DCMAKE_CXX_STANDARD_LIBRARIES=-Wl,-z,undefs" >/dev/null
cmake --build "$build" -j "$jobs"

reports="$PWD/$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
[ -x "$symbolizer" ] && export TSAN_SYMBOLIZER_PATH="$symbolizer"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=66:log_path=$reports/tsan"

# Left to the release build: the export table and the formatting.
status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure -E '^(exports|format)\.' || status=$?
# The thread test on its own, repeated, so its threads meet in many orders.
"$build"/tests/kavo_tests --gtest_filter='Threads.*' --gtest_repeat=5 --gtest_brief=1 || status=$?
# kavo-retrieve's series path on 8 threads: reading, retrieval and the
# ordered hand-over to the netCDF writer.
night="$build/tsan-night"
rm -rf "$night"
"$build"/apps/kavo-retrieve --write-synthetic-series "$night" --count 32 --bins 2000 >/dev/null ||
  status=$?
"$build"/apps/kavo-retrieve "$night" -j 8 --z-low 0.8 --netcdf "$night.nc" --quiet >/dev/null \
  2>&1 || status=$?

if compgen -G "$reports/*" >/dev/null; then
  echo "== ThreadSanitizer reports:"
  for f in "$reports"/*; do
    echo "---- $(basename "$f")"
    head -c 20000 "$f"
  done
  status=1
fi
if [ "$status" != 0 ]; then
  echo "== tsan: FAILED"
  exit 1
fi
echo "== tsan: clean"
