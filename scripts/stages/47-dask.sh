#!/usr/bin/env bash
# The series as xarray Datasets and the archive on Dask: Debian's
# python3-xarray, python3-dask, python3-distributed and python3-netcdf4,
# installed here (the stage fails, never skips, without them).  The
# Datasets' tests (open_raw, retrieve_dataset, to_netcdf: the file equals
# kavo-retrieve's netCDF of the same files and settings) and the archive's
# (python/tests/test_archive.py), then python/tests/archive_run.py: a
# synthetic archive of 2 stations x 3 days x 4 files on a LocalCluster of
# 2 workers against kavo-retrieve run once a station-day, and its restarts.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/packages.sh

if ! kavo_require_packages python3 python3-numpy python3-xarray python3-dask \
  python3-distributed python3-netcdf4; then
  echo "== FAILED: the Datasets and the archive need the packages above" >&2
  exit 1
fi
lib=$PWD/build/ci/libKavo.so
core=$PWD/build/ci/core/libKavoRetrieve.so.1
program=$PWD/build/ci/apps/kavo-retrieve
for f in "$lib" "$core" "$program"; do
  if [ ! -f "$f" ]; then
    echo "no $f: build the ci preset first (scripts/test.sh does)" >&2
    exit 1
  fi
done
export KAVO_LIBRARY=$lib KAVO_RETRIEVE_LIBRARY=$core KAVO_RETRIEVE=$program
# Debian's interpreter, whatever python3 comes first on PATH; every module
# there, so that no test below skips for want of one.
/usr/bin/python3 -c "import xarray, dask, distributed, netCDF4"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
PYTHONPATH=python /usr/bin/python3 -m unittest discover -s python/tests -p 'test_[da][ar]*.py' \
  -v 2>&1 | tee "$out/unittest.log"
if grep -q "skipped" "$out/unittest.log"; then
  echo "== FAILED: a test of the Datasets or the archive skipped" >&2
  exit 1
fi
PYTHONPATH=python /usr/bin/python3 python/tests/archive_run.py "$out/archive"
