#!/usr/bin/env bash
# The main job: builds the library and kavo-retrieve, then runs it on the
# built-in synthetic lidar profile (out/kavo-retrieve.csv and
# out/kavo-retrieve.svg), writes a synthetic night of raw recorder files
# (out/night/) and retrieves it as a series to out/night.nc with its
# quicklook out/night.png.  On a fresh Debian 12 machine it installs what the
# build needs when run as root.
#
#   scripts/run.sh                       the built-in profile and the night
#   scripts/run.sh my-profile.csv --z-ref 6 --layer 1,2    a profile of yours
#   scripts/run.sh /data/night/ --netcdf night.nc          raw files of yours
#
# Arguments go to kavo-retrieve (scripts/run.sh --help lists them); file
# names are taken relative to the directory it is run from.  KAVO_RUN_OUT
# sets the output directory (default: out/ at the top of the checkout).
set -euo pipefail
here=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/packages.sh

if ! kavo_require_packages g++ cmake make pkg-config libcairo2-dev libnetcdf-dev \
  libtomlplusplus-dev nettle-dev; then
  echo "run.sh: the packages above are needed to build" >&2
  exit 1
fi

build=build/run
out=${KAVO_RUN_OUT:-$root/out}
case $out in /*) ;; *) out=$here/$out ;; esac
jobs=$(nproc 2>/dev/null || echo 2)
echo "== building kavo-retrieve in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVO_BUILD_TESTS=OFF -DKAVO_BUILD_APPS=ON \
  -DKAVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target kavo-retrieve >/dev/null
mkdir -p "$out"
program=$root/$build/apps/kavo-retrieve
cd "$here"
if [ $# -gt 0 ]; then
  echo "== kavo-retrieve $*"
  exec "$program" --out "$out/kavo-retrieve" "$@"
fi
echo "== kavo-retrieve: the built-in profile"
"$program" --out "$out/kavo-retrieve"
echo "== kavo-retrieve: a synthetic night of raw files, retrieved as a series"
rm -rf "$out/night"
"$program" --write-synthetic-series "$out/night" --count 120 --bins 4000
"$program" "$out/night" --average 10min --z-low 0.8 --netcdf "$out/night.nc" --quicklook "$out/night.png" \
  --quiet | tail -n 3
