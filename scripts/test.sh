#!/usr/bin/env bash
# Builds the library and runs every test: the Linux suite first, then each
# further stage in scripts/stages/ in order.  On a fresh Debian 12 machine it
# installs what it needs when run as root.  Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/packages.sh

kavo_require_packages g++ cmake make libgtest-dev libbenchmark-dev pkg-config binutils clang-format \
  libcairo2-dev libnetcdf-dev netcdf-bin

jobs=$(nproc 2>/dev/null || echo 2)
start=$(date +%s)
echo "== Linux build and test suite"
cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"

for stage in scripts/stages/*.sh; do
  [ -e "$stage" ] || continue
  echo "== stage $(basename "$stage" .sh)"
  t0=$(date +%s)
  bash "$stage"
  echo "== stage $(basename "$stage" .sh) done in $(( $(date +%s) - t0 )) s"
done
echo "== all tests passed in $(( $(date +%s) - start )) s"
