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
. scripts/lib/sanitizers.sh

kavo_san_begin sanitizers
# The MPFR comparisons of src/math (label math_mpfr) run here too: the build
# below has them where libmpfr-dev is installed, as the main suite does.
mpfr=1
kavo_require_packages libmpfr-dev || mpfr=0

runtime_dir=$(dirname "$(clang -print-file-name=libclang_rt.asan-x86_64.so)")
san="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all"
san="$san -fno-omit-frame-pointer -g"
kavo_san_build build/asan "$san" "$san -shared-libsan -Wl,-rpath,$runtime_dir"
if [ "$mpfr" = 0 ]; then
  echo "== sanitizers: the MPFR comparisons SKIPPED (packages missing)"
elif [ "$(ctest --test-dir build/asan -N -L math_mpfr | sed -n 's/^Total Tests: //p')" = 0 ]; then
  echo "== sanitizers: libmpfr-dev is installed but build/asan has no MPFR comparisons"
  exit 1
fi

export ASAN_SYMBOLIZER_PATH=$kavo_san_symbolizer
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1:halt_on_error=1:log_path=$kavo_san_reports/asan"
# Fontconfig's caches, kept for the life of the process, are not leaks.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lib/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:report_error_type=1:log_path=$kavo_san_reports/ubsan"

kavo_san_ctest
kavo_san_end
