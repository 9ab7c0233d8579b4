#!/usr/bin/env bash
# Stage: Kavo.dll for 32-bit and 64-bit Windows, cross-built with MinGW-w64
# and tested under Wine: the whole GoogleTest suite against the real DLL,
# the LoadLibrary/GetProcAddress host, a host built the MSVC way (clang's
# MSVC target and lld-link), the Delphi-like and MSVC-like floating-point
# hosts, the export-table, imports and decorated-name checks, and the
# agreement of every export's results with the Linux build; and
# KavoRetrieve.dll, the retrieval core's C API: its export table against
# its .def file, its imports, and the plain C host of tests/c_api; and the
# bits of the core's results (tests/c_api/bits_host.c: the built-in profile
# and a raw file at zenith 0, a fixed and a searched reference, the
# Monte-Carlo) from both DLLs, on the Linux build's input files, compared
# with the Linux build's, bit for bit.
#
# Needs the MinGW-w64 compilers, Wine (32- and 64-bit), GoogleTest's sources,
# clang, LLVM and lld.  As root on Debian it installs them (wine32 after enabling
# the i386 architecture); otherwise it names what is missing and skips,
# visibly.  One private Wine prefix, build/wine-prefix, serves every Wine run.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/packages.sh

packages=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine32:i386 wine64 googletest clang llvm lld)
if [ "$(id -u)" = 0 ] && command -v dpkg >/dev/null 2>&1 &&
  ! dpkg --print-foreign-architectures | grep -qx i386 &&
  [ -n "$(kavo_missing_packages "${packages[@]}")" ]; then
  echo "== enabling the i386 architecture (for wine32)"
  dpkg --add-architecture i386
  kavo_apt_updated=0
fi
if ! kavo_require_packages "${packages[@]}"; then
  echo "== SKIPPED: Windows build and Wine tests (missing packages named above)"
  exit 0
fi

jobs=$(nproc 2>/dev/null || echo 2)
prefix=$PWD/build/wine-prefix
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

stop_wine() { WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT

t=$(now)
fresh=$([ -f "$prefix/system.reg" ] && echo reused || echo created)
windows/wine-run.sh "$prefix" --init
echo "== Wine prefix $fresh in $(since "$t") s"

for arch in x86 x64; do
  t=$(now)
  cmake --preset "windows-$arch" >/dev/null
  cmake --build --preset "windows-$arch" -j "$jobs"
  echo "== windows-$arch built in $(since "$t") s"
done

for arch in x86 x64; do
  t=$(now)
  ctest --preset "windows-$arch" -j "$jobs"
  echo "== windows-$arch tests under Wine: $(since "$t") s"
done

# kavo-retrieve.exe writes an output under a temporary name and moves it
# over the final one (MoveFileEx, replacing): an existing output is
# replaced, and a run stopped by SIGTERM once its temporary exists (the
# program's test hook) leaves the previous file and no temporary.
for arch in x86 x64; do
  t=$(now)
  exe=$PWD/build/windows-$arch/bin/kavo-retrieve.exe
  dir=build/windows-$arch/replace-check
  rm -rf "$dir"
  mkdir -p "$dir"
  (
    cd "$dir"
    run() { "$OLDPWD/windows/wine-run.sh" "$prefix" "$exe" "$@" >/dev/null 2>&1; }
    fail() { echo "== FAILED: windows-$arch kavo-retrieve.exe: $*" >&2; exit 1; }
    run --csv out.csv || fail "the first run"
    run --csv out.csv --ratio-ref 1.1 || fail "the second run, over out.csv"
    run --csv fresh.csv --ratio-ref 1.1 || fail "the run to fresh.csv"
    cmp -s out.csv fresh.csv || fail "out.csv was not replaced"
    if KAVO_RETRIEVE_TEST_SIGTERM=out.csv run --csv out.csv --ratio-ref 1.2; then
      fail "the run stopped by SIGTERM exited 0"
    fi
    cmp -s out.csv fresh.csv || fail "SIGTERM changed out.csv"
    [ "$(ls -A | sort | tr '\n' ' ')" = "fresh.csv out.csv " ] || fail "left behind: $(ls -A)"
  )
  echo "== windows-$arch kavo-retrieve.exe replaces an existing output, SIGTERM keeps it: $(since "$t") s"
done

for arch in x86 x64; do
  objdump=$([ $arch = x86 ] && echo i686 || echo x86_64)-w64-mingw32-objdump
  for name in Kavo KavoRetrieve; do
    dll=build/windows-$arch/bin/$name.dll
    [ -f "$dll" ] || continue
    imports=$($objdump -p "$dll" | sed -n 's/^\tDLL Name: //p' | tr '\n' ' ')
    echo "== $arch $name.dll: $(stat -c %s "$dll") bytes, imports: $imports"
  done
done

# The Linux side of the agreement comes from the Linux build of the suite.
t=$(now)
[ -f build/ci/CMakeCache.txt ] || cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs" --target kavo_agreement kavo_compare_agreement >/dev/null
build/ci/tests/kavo_agreement build/agreement-linux.txt
build/ci/tests/kavo_compare_agreement linux=build/agreement-linux.txt \
  x86=build/windows-x86/agreement-x86.txt x64=build/windows-x64/agreement-x64.txt
build/ci/tests/kavo_compare_agreement x86=build/windows-x86/agreement-x86.txt \
  x64=build/windows-x64/agreement-x64.txt | tail -n 1
echo "== agreement compared in $(since "$t") s"

# The retrieval core's bits: the same host, the same input files (written
# by the Linux kavo-retrieve), on Linux and under Wine for x86 and x64.
t=$(now)
cmake --build --preset ci -j "$jobs" --target kr_bits_host kavo-retrieve >/dev/null
work=build/retrieve-bits
mkdir -p "$work"
cmake -DPROGRAM=build/ci/apps/kavo-retrieve -DWORK="$PWD/$work" \
  -P tests/c_api/make_inputs.cmake
inputs=("$work/builtin.csv" "$work/night/a26122318.0000")
build/ci/tests/c_api/kr_bits_host "${inputs[@]}" >"$work/linux.txt"
for arch in x86 x64; do
  windows/wine-run.sh "$prefix" "build/windows-$arch/bin/kr_bits_host.exe" "${inputs[@]}" \
    >"$work/$arch.txt"
done
tests/windows/retrieve_bits/compare.sh linux="$work/linux.txt" x86="$work/x86.txt" \
  x64="$work/x64.txt"
echo "== retrieval bits compared in $(since "$t") s"
