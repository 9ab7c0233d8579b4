#!/usr/bin/env bash
# The library's own exp and log against the C library's, every table of
# bench/README.md's "exp and log" in one go, from the top of the checkout:
#
#   bench/compare_math.sh [BUILD_DIR]        (default build/compare-math)
#
# 1. Configures BUILD_DIR with the benchmarks (KAVO_SYSTEM_MATH off: the
#    library's own exp and log) and builds libKavo.so, its frozen baseline
#    libKavo_system_math.so (the same sources with the C library's exp, log
#    and pow) and the benchmarks; says which exp and log each library calls.
# 2. kavo_system_math_bench: the whole road and the exports bound by exp and
#    log through both libraries, alternately in one process (CSV in
#    BUILD_DIR/compare-math-road.csv).
#    Then the same against the library of KAVO_COMPARE_FROZEN (fe0ed06: the
#    last revision before the library had its own exp and log), built from
#    that revision's sources (needs the git history).
# 3. kavo_math_bench (medians of 5, the repetitions of all its benchmarks
#    interleaved at random) and kavo_math_call_bench: ns per call of the
#    own and the C library's exp and log, and per value of the array forms,
#    on x64.
# 4. The 32-bit x86 SSE2 path: kavo_math_call_bench built with g++ -m32
#    -msse2 -mfpmath=sse (against the 32-bit C library; needs g++-multilib)
#    and with MinGW-w64 i686 (against the MinGW runtime, run under Wine; the
#    Windows x86 DLL's case).
# 5. bench/road_numpy.py: the road in NumPy against the library (through
#    the kavo module, and the C++ road's time from step 2) at 16,000 bins.
#
# Missing optional tools (multilib, MinGW, Wine, NumPy) skip their step,
# visibly; as root the script installs them.  KAVO_COMPARE_ROUNDS (15) sets
# the rounds of step 2.  Timings jitter on a shared machine: every step
# interleaves its variants and reports medians.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh

build=${1:-build/compare-math}
rounds=${KAVO_COMPARE_ROUNDS:-15}
jobs=$(nproc 2>/dev/null || echo 2)

kavo_require_packages g++ cmake make libgtest-dev libbenchmark-dev binutils ||
  { echo "== compare_math.sh needs the packages named above"; exit 1; }

echo "== 1. build ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVO_BUILD_BENCH=ON -DKAVO_WERROR=ON \
  -DKAVO_SYSTEM_MATH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target Kavo Kavo_system_math kavo_system_math_bench \
  kavo_math_bench kavo_math_call_bench >/dev/null
for lib in "$build"/libKavo.so "$build"/bench/libKavo_system_math.so; do
  calls=$(nm -D --undefined-only "$lib" | awk '$2 ~ /^(exp|log|pow)(@|$)/ { print $2 }' |
    tr '\n' ' ')
  echo "$lib: ${calls:-no exp, log or pow of the C library}"
done
echo "CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)," \
  "$(nproc) cores; $(g++ --version | head -n 1); load average $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "== 2. whole road and exports, own math against system math"
csv=$build/compare-math-road.csv
"$build"/bench/kavo_system_math_bench --rounds "$rounds" --csv "$csv"

# The same road against the library as it was before it had its own exp and
# log (KAVO_COMPARE_FROZEN, a revision of this checkout): its own sources,
# the C library's functions.
frozen=${KAVO_COMPARE_FROZEN:-fe0ed06}
echo
echo "== 2b. whole road and exports, own math against the library of $frozen"
if git rev-parse -q --verify "$frozen^{commit}" >/dev/null 2>&1; then
  rm -rf "$build/frozen-src" && mkdir -p "$build/frozen-src"
  git archive "$frozen" | tar -x -C "$build/frozen-src"
  cmake -S "$build/frozen-src" -B "$build/frozen" -DCMAKE_BUILD_TYPE=Release \
    -DKAVO_BUILD_TESTS=OFF -DKAVO_BUILD_APPS=OFF >/dev/null
  cmake --build "$build/frozen" -j "$jobs" --target Kavo >/dev/null
  "$build"/bench/kavo_system_math_bench --rounds "$rounds" --system "$build/frozen/libKavo.so"
else
  echo "== SKIPPED: $frozen is not in this checkout's history"
fi

echo
echo "== 3. exp and log per call, x64"
"$build"/bench/kavo_math_bench --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  2>/dev/null | awk '/_median/ { sub(/_median$/, "", $1); for (i = 2; i <= NF; ++i)
    if ($i ~ /^ns_per_(call|value)=/) { printf "%-40s %s\n", $1, $i } }' | sort
echo
"$build"/bench/kavo_math_call_bench

echo
echo "== 4. the 32-bit x86 SSE2 path"
# The library's flags (cmake/KavoFlags.cmake, a Release build).
flags=(-std=c++17 -O3 -DNDEBUG -ffp-contract=off -fno-fast-math -msse2 -mfpmath=sse
  -fno-exceptions -fno-rtti -falign-loops=64 -Wall -Wextra -Wpedantic -Werror -Isrc)
x86=$build/x86
mkdir -p "$x86"
# Builds kavo_math_call_bench with compiler $1 and the extra flags that
# follow into $x86/$2, every source with the same flags as in the library
# (the AVX2 path switches its own target).
build_call_bench() {
  local cxx=$1 out=$2
  shift 2
  "$cxx" "${flags[@]}" "$@" bench/math_call_bench.cpp src/math/*.cpp -o "$x86/$out"
}
if ! echo 'int main() {}' | g++ -m32 -x c++ - -o "$x86/probe" 2>/dev/null; then
  kavo_require_packages g++-multilib || true
fi
if echo 'int main() {}' | g++ -m32 -x c++ - -o "$x86/probe" 2>/dev/null; then
  # GCC's i386 Linux default passes a double argument as two 32-bit pushes,
  # which the callee's 64-bit load cannot take from the store buffer; the
  # second build stores it whole (as MinGW does), which shows what the
  # calling sequence costs.
  for variant in default -maccumulate-outgoing-args; do
    extra=(-m32)
    [ "$variant" = default ] || extra+=("$variant")
    build_call_bench g++ kavo_math_call_bench_m32 "${extra[@]}"
    echo "-- g++ -m32 -msse2 -mfpmath=sse ($variant), the 32-bit C library's exp and log"
    "$x86/kavo_math_call_bench_m32"
  done
else
  echo "== SKIPPED: g++ -m32 (no multilib; Debian: g++-multilib)"
fi
mingw=$(command -v i686-w64-mingw32-g++-posix || command -v i686-w64-mingw32-g++ || true)
if [ -n "$mingw" ] && command -v wine >/dev/null 2>&1; then
  build_call_bench "$mingw" kavo_math_call_bench.exe -static
  echo "-- MinGW-w64 i686 under Wine, the MinGW runtime's exp and log"
  windows/wine-run.sh "$build/wine-prefix" "$x86/kavo_math_call_bench.exe"
  WINEPREFIX=$PWD/$build/wine-prefix wineserver -k 2>/dev/null || true
else
  echo "== SKIPPED: MinGW-w64 i686 under Wine (Debian: g++-mingw-w64-i686, wine, wine32)"
fi

echo
echo "== 5. the road in NumPy against the library, 16,000 bins"
python=python3
/usr/bin/python3 -c 'import numpy' 2>/dev/null && python=/usr/bin/python3
if ! "$python" -c 'import numpy' 2>/dev/null; then
  kavo_require_packages python3 python3-numpy && python=/usr/bin/python3
fi
if "$python" -c 'import numpy' 2>/dev/null; then
  cxx=$(awk -F, '$1 == "Whole road" && $2 == 16000 { print $3 }' "$csv")
  KAVO_LIBRARY=$build/libKavo.so PYTHONPATH=python \
    "$python" bench/road_numpy.py --bins 16000 ${cxx:+--cxx-ns-per-bin "$cxx"}
else
  echo "== SKIPPED: the NumPy road (Debian: python3-numpy)"
fi
