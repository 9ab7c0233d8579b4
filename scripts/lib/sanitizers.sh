# shellcheck shell=bash
# Sourced by the two sanitizer stages, scripts/stages/10-sanitizers.sh
# (AddressSanitizer with UndefinedBehaviorSanitizer) and 65-tsan.sh
# (ThreadSanitizer), from the top of the checkout: one clang build of the
# library, the example hosts and the whole suite, and one verdict.
#
#   kavo_san_begin NAME        needs clang, its runtimes, llvm-symbolizer and
#                              GoogleTest's sources; without them says
#                              "NAME: SKIPPED" and ends the stage (status 0)
#   kavo_san_build DIR CFLAGS LDFLAGS [CMAKE_ARG]...
#                              configures and builds in DIR, CFLAGS for every
#                              compile, LDFLAGS for every executable and
#                              shared-library link; empties the report
#                              directory $kavo_san_reports (DIR/sanitizer-reports),
#                              for the runtimes' log_path
#   kavo_san_ctest             the suite under ctest
#   kavo_san_end               prints every report; any report, or any run
#                              that set kavo_san_status, fails the stage
#
# $kavo_san_symbolizer is the llvm-symbolizer for the runtimes' reports.
# A report fails the stage whatever the exit status of the process that made
# it.
. scripts/lib/packages.sh

kavo_san_status=0
# shellcheck disable=SC2034 # read by the stages
kavo_san_symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
kavo_san_jobs=$(nproc 2>/dev/null || echo 2)
# Left to the release build: the export table (a sanitized library also
# exports its runtime's symbols) and the formatting.
kavo_san_skip='^(exports|format)\.'

kavo_san_begin() {
  kavo_san_name=$1
  if ! kavo_require_packages clang libclang-rt-14-dev llvm-14 googletest; then
    echo "== $kavo_san_name: SKIPPED (packages missing)"
    exit 0
  fi
}

kavo_san_build() {
  kavo_san_dir=$1
  local cflags=$2 ldflags=$3
  shift 3
  # GoogleTest is built from its sources with the same compiler and flags
  # (Debian's prebuilt one comes from g++).
  CC=clang CXX=clang++ cmake -S . -B "$kavo_san_dir" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVO_WERROR=ON -DKAVO_BUILD_BENCH=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    "-DCMAKE_C_FLAGS=$cflags" "-DCMAKE_CXX_FLAGS=$cflags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" \
    "$@" >/dev/null
  cmake --build "$kavo_san_dir" -j "$kavo_san_jobs"

  kavo_san_reports="$PWD/$kavo_san_dir/sanitizer-reports"
  rm -rf "$kavo_san_reports"
  mkdir -p "$kavo_san_reports"
}

kavo_san_ctest() {
  ctest --test-dir "$kavo_san_dir" -j "$kavo_san_jobs" --output-on-failure -E "$kavo_san_skip" ||
    kavo_san_status=$?
}

kavo_san_end() {
  if compgen -G "$kavo_san_reports/*" >/dev/null; then
    echo "== $kavo_san_name reports:"
    local f
    for f in "$kavo_san_reports"/*; do
      echo "---- $(basename "$f")"
      head -c 20000 "$f"
    done
    kavo_san_status=1
  fi
  if [ "$kavo_san_status" != 0 ]; then
    echo "== $kavo_san_name: FAILED"
    exit 1
  fi
  local count
  count=$(ctest --test-dir "$kavo_san_dir" -N -E "$kavo_san_skip" | sed -n 's/^Total Tests: //p')
  echo "== $kavo_san_name: clean ($count tests)"
}
