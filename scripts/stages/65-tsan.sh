#!/usr/bin/env bash
# ThreadSanitizer: the library, the example hosts and the whole test suite
# built with clang -fsanitize=thread in build/tsan and run under ctest.  The
# thread test (tests/robustness) calls every export from 8 threads at once
# and runs again on its own, repeated, so its threads meet in many orders;
# the C API's C host runs two retrievals on two threads at once, repeated;
# kavo-retrieve retrieves a series on 8 threads.  A race anywhere in the
# library is reported; any report fails the stage, whatever the exit status
# of the process that made it.
#
# The shared ThreadSanitizer runtime does not start before the C++ runtime's
# initialisers, so the executables carry the static one and the shared
# library leaves the runtime's symbols to them: -z undefs, at the end of the
# link line, lifts the library's -Wl,--no-undefined for this build only.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/sanitizers.sh

kavo_san_begin tsan

san="-fsanitize=thread -fno-omit-frame-pointer -g"
kavo_san_build build/tsan "$san" "$san" \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
  "-DCMAKE_CXX_STANDARD_LIBRARIES=-Wl,-z,undefs"

export TSAN_SYMBOLIZER_PATH=$kavo_san_symbolizer
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:exitcode=66:log_path=$kavo_san_reports/tsan"

kavo_san_ctest
# The thread test on its own, repeated.
build/tsan/tests/kavo_tests --gtest_filter='Threads.*' --gtest_repeat=5 --gtest_brief=1 ||
  kavo_san_status=$?
# The C API's host: two retrievals on two threads at once, each with
# handles of its own, repeated (ctest ran the host's other checks).
host_work=build/tsan/tests/c_api/work
for _ in 1 2 3 4 5; do
  build/tsan/tests/c_api/kr_c_host "$host_work/builtin.csv" "$host_work/night/a26122318.0000" \
    "$host_work" --threads-only >/dev/null || kavo_san_status=$?
done
# kavo-retrieve's series path on 8 threads: reading, retrieval and the
# ordered hand-over to the netCDF writer.
night=build/tsan/tsan-night
rm -rf "$night"
build/tsan/apps/kavo-retrieve --write-synthetic-series "$night" --count 32 --bins 2000 >/dev/null ||
  kavo_san_status=$?
build/tsan/apps/kavo-retrieve "$night" -j 8 --z-low 0.8 --netcdf "$night.nc" --quiet >/dev/null 2>&1 ||
  kavo_san_status=$?

kavo_san_end
