#!/usr/bin/env bash
# AddressSanitizer + UndefinedBehaviorSanitizer: the library, the example
# hosts and the whole test suite built with clang in build/asan and run under
# ctest.  Every UBSan check is fatal (-fno-sanitize-recover=all), the check of
# double-to-integer conversions (float-cast-overflow) included, and leaks are
# reported at exit.  Reports also go to files; any report fails the stage,
# whatever the exit status of the process that made it.
#
# Not enabled: float-divide-by-zero (an IEEE division by zero is part of the
# results, e.g. a single-bin layer coefficient) and unsigned-integer-overflow
# (the background window's end wraps by design).
#
# The shared library is linked against the shared sanitizer runtime
# (-shared-libsan), so its -Wl,--no-undefined link still holds and the dlopen
# host test loads it like any host.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/packages.sh

if ! kavo_require_packages clang libclang-rt-14-dev llvm-14 googletest; then
  echo "== sanitizers: SKIPPED (packages missing)"
  exit 0
fi

jobs=$(nproc 2>/dev/null || echo 2)
build=build/asan
runtime_dir=$(dirname "$(clang -print-file-name=libclang_rt.asan-x86_64.so)")
san="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all"
san="$san -fno-omit-frame-pointer -g"
link="$san -shared-libsan -Wl,-rpath,$runtime_dir"

# GoogleTest is built from its sources with the same compiler and flags
# (Debian's prebuilt one comes from g++).
CC=clang CXX=clang++ cmake -S . -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVO_WERROR=ON -DKAVO_BUILD_BENCH=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  "-DCMAKE_C_FLAGS=$san" "-DCMAKE_CXX_FLAGS=$san" \
  "-DCMAKE_EXE_LINKER_FLAGS=$link" "-DCMAKE_SHARED_LINKER_FLAGS=$link" \
  -DCMAKE_MODULE_LINKER_FLAGS="$link" >/dev/null
cmake --build "$build" -j "$jobs"

reports="$PWD/$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1:halt_on_error=1:log_path=$reports/asan"
# Fontconfig's caches, kept for the life of the process, are not leaks.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lib/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:report_error_type=1:log_path=$reports/ubsan"

# Left to the release build: the export table (the sanitized library also
# exports the runtime's type descriptors) and the formatting.
status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure -E '^(exports|format)\.' || status=$?

if compgen -G "$reports/*" >/dev/null; then
  echo "== sanitizer reports:"
  for f in "$reports"/*; do
    echo "---- $(basename "$f")"
    head -c 20000 "$f"
  done
  status=1
fi
if [ "$status" != 0 ]; then
  echo "== sanitizers: FAILED"
  exit 1
fi
echo "== sanitizers: clean ($(ctest --test-dir "$build" -N -E '^(exports|format)\.' | sed -n 's/^Total Tests: //p') tests)"
