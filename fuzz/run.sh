#!/usr/bin/env bash
# Builds the fuzz targets and runs them: the one script to re-run after any
# change to the library's loops.
#
#   fuzz/run.sh [-t SECONDS] [-j JOBS] [-r RANDOM_INPUTS] [SUBSYSTEM...]
#
# 1. build/fuzz: clang, libFuzzer with AddressSanitizer and
#    UndefinedBehaviorSanitizer (every check fatal), library objects
#    instrumented too.  Each target first replays its seed corpus
#    (fuzz/corpus/<subsystem>) and every input that ever failed
#    (fuzz/regressions/<subsystem>), then fuzzes for SECONDS (default 50;
#    the frame target, a single helper, for at most 20; the series target,
#    whose inputs are files written to disk and read a few times, for at
#    most 30), JOBS targets at a time (default: the number of processors).
#    The targets of kavo-retrieve's file readers (licel, text_profile,
#    sounding, overlap_file, series) run with a memory limit of 512 MB, so
#    that an allocation sized by what a file says shows, and with inputs
#    long enough for their limits (70000 bytes for recorder files and series
#    of them, 200000 for text and soundings, past the 64 KiB line limit);
#    the others with 2048 MB and libFuzzer's lengths.  New inputs collect in
#    build/fuzz/corpus/<subsystem>; a failing input is written to
#    build/fuzz/artifacts/ - add it to fuzz/regressions/<subsystem>/ with
#    the fix.
# 2. build/fuzz-replay: the default compiler with the release flags; every
#    input of the seed corpus, the regressions and the grown corpus runs
#    once more, then RANDOM_INPUTS generated ones (default 20000), against
#    the library as it ships.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${KAVO_FUZZ_SECONDS:-50}
jobs=$(nproc 2>/dev/null || echo 2)
random_inputs=20000
while getopts "t:j:r:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    r) random_inputs=$OPTARG ;;
    *) echo "usage: $0 [-t SECONDS] [-j JOBS] [-r RANDOM_INPUTS] [SUBSYSTEM...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

if [ $# -gt 0 ]; then
  subsystems=("$@")
else
  subsystems=()
  for f in fuzz/*_fuzz.cpp; do
    s=$(basename "$f" _fuzz.cpp)
    subsystems+=("$s")
  done
fi

san="-fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow -fno-sanitize-recover=all"
san="$san -fno-omit-frame-pointer -g"
link="-fsanitize=address,undefined,float-cast-overflow"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKAVO_BUILD_FUZZ=ON -DKAVO_FUZZ_ENGINE=libfuzzer -DKAVO_BUILD_TESTS=OFF \
  -DKAVO_BUILD_APPS=OFF -DKAVO_BUILD_BENCH=OFF -DKAVO_WERROR=ON \
  "-DCMAKE_C_FLAGS=$san" "-DCMAKE_CXX_FLAGS=$san" "-DCMAKE_EXE_LINKER_FLAGS=$link" >/dev/null
cmake -S . -B build/fuzz-replay -DCMAKE_BUILD_TYPE=Release -DKAVO_BUILD_FUZZ=ON \
  -DKAVO_FUZZ_ENGINE=replay -DKAVO_BUILD_TESTS=OFF -DKAVO_BUILD_APPS=OFF \
  -DKAVO_BUILD_BENCH=OFF -DKAVO_WERROR=ON >/dev/null
targets=()
for s in "${subsystems[@]}"; do targets+=("kavo_fuzz_$s"); done
cmake --build build/fuzz -j "$jobs" --target "${targets[@]}"
cmake --build build/fuzz-replay -j "$jobs" --target "${targets[@]}"

symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1"

logs=build/fuzz/logs
mkdir -p "$logs" build/fuzz/artifacts
fuzz_one() {
  local s=$1 t=$seconds
  [ "$s" = frame ] && [ "$t" -gt 20 ] && t=20
  [ "$s" = series ] && [ "$t" -gt 30 ] && t=30
  local bin=build/fuzz/fuzz/kavo_fuzz_$s corpus=build/fuzz/corpus/$s
  local limits=(-rss_limit_mb=2048) asan=$ASAN_OPTIONS
  # The readers: AddressSanitizer keeps 64 MB of freed blocks instead of 256,
  # so that the 512 MB limit measures what the reader holds.
  case $s in
    licel | series) limits=(-rss_limit_mb=512 -max_len=70000) asan="$asan:quarantine_size_mb=64" ;;
    text_profile | sounding | overlap_file) limits=(-rss_limit_mb=512 -max_len=200000) asan="$asan:quarantine_size_mb=64" ;;
  esac
  mkdir -p "$corpus"
  local known=()
  [ -d "fuzz/corpus/$s" ] && known+=("fuzz/corpus/$s")
  [ -d "fuzz/regressions/$s" ] && known+=("fuzz/regressions/$s")
  {
    # Regressions and seeds once each, then the bounded run.
    if [ -d "fuzz/regressions/$s" ] && compgen -G "fuzz/regressions/$s/*" >/dev/null; then
      ASAN_OPTIONS=$asan "$bin" "${limits[@]}" fuzz/regressions/"$s"/*
    fi
    ASAN_OPTIONS=$asan "$bin" -max_total_time="$t" -timeout=10 "${limits[@]}" -print_final_stats=1 \
      -artifact_prefix="build/fuzz/artifacts/$s-" "$corpus" "${known[@]}"
  } >"$logs/$s.log" 2>&1
}

failed=()
pids=()
names=()
for s in "${subsystems[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  echo "== fuzz $s"
  fuzz_one "$s" &
  pids+=($!)
  names+=("$s")
done
for i in "${!pids[@]}"; do
  s=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$s.log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$logs/$s.log" | tail -1)
    echo "== fuzz $s: ${runs:-?} inputs, $cov, corpus $(ls "build/fuzz/corpus/$s" | wc -l) files"
  else
    echo "== fuzz $s: FAILED (log $logs/$s.log)"
    tail -n 60 "$logs/$s.log"
    failed+=("$s")
  fi
done

# The release build replays everything the fuzzer found, and more.
for s in "${subsystems[@]}"; do
  inputs=("build/fuzz/corpus/$s")
  [ -d "fuzz/corpus/$s" ] && inputs+=("fuzz/corpus/$s")
  [ -d "fuzz/regressions/$s" ] && inputs+=("fuzz/regressions/$s")
  if ! build/fuzz-replay/fuzz/kavo_fuzz_"$s" -random="$random_inputs" "${inputs[@]}" \
      2>"$logs/$s-replay.log" | sed 's|^.*/||'; then
    echo "== replay $s: FAILED"
    tail -n 20 "$logs/$s-replay.log"
    failed+=("$s (replay)")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "== fuzz: FAILED: ${failed[*]}; failing inputs in build/fuzz/artifacts/"
  exit 1
fi
echo "== fuzz: clean"
