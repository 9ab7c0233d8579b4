#!/usr/bin/env bash
# Builds the library and runs every test.  On a fresh Debian 12 machine it
# installs what it needs when run as root.  Exits non-zero on any failure.
#
# First the Linux suite: the ci preset (warnings are errors, benchmarks
# built) in build/ci, configured, built and run by ctest.  Then every stage,
# scripts/stages/NN-name.sh, in the order of NN, each in a bash of its own
# from the top of the checkout; the header of each says what it checks.  A
# stage installs its own Debian packages when run as root; without them it
# names them and skips what needs them, saying SKIPPED.  The first
# stage that fails stops the run.  A stage can also be run alone, bash
# scripts/stages/NN-name.sh, once this script has made build/ci (the stages
# that test the ci build expect it).  CI runs this script through .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh

# libmpfr-dev before the build is configured: the MPFR comparisons of
# src/math (label math_mpfr) are built only where MPFR is found.
kavo_require_packages g++ cmake make libgtest-dev libbenchmark-dev pkg-config binutils clang-format \
  libcairo2-dev libnetcdf-dev netcdf-bin libtomlplusplus-dev nettle-dev libmpfr-dev

jobs=$(nproc 2>/dev/null || echo 2)
start=$(date +%s)
echo "== Linux build and test suite"
cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"

for stage in scripts/stages/*.sh; do
  echo "== stage $(basename "$stage" .sh)"
  t0=$(date +%s)
  bash "$stage"
  echo "== stage $(basename "$stage" .sh) done in $(( $(date +%s) - t0 )) s"
done
echo "== all tests passed in $(( $(date +%s) - start )) s"
