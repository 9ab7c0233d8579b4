#!/usr/bin/env bash
# The kavo Python module's tests (unittest), with Debian's python3 and
# python3-numpy, against the library and the retrieval core of the ci build;
# python3-netcdf4 for the comparison with kavo-retrieve's netCDF (skipped,
# saying so, without it).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/packages.sh

if ! kavo_require_packages python3 python3-numpy; then
  echo "== SKIPPED: the Python module's tests need python3 and python3-numpy"
  exit 0
fi
if ! kavo_require_packages python3-netcdf4; then
  echo "note: no python3-netcdf4: the comparison with kavo-retrieve's netCDF is skipped" >&2
fi
lib=$PWD/build/ci/libKavo.so
core=$PWD/build/ci/core/libKavoRetrieve.so.1
for f in "$lib" "$core"; do
  if [ ! -f "$f" ]; then
    echo "no $f: build the ci preset first (scripts/test.sh does)" >&2
    exit 1
  fi
done
# The module's retrieval, reference search and Monte-Carlo uncertainty (the
# core's) and the independent implementation of the tests are compared with
# the host program's on the same files (skipped without it).
program=$PWD/build/ci/apps/kavo-retrieve
if [ ! -x "$program" ]; then
  echo "note: no $program: the comparisons with kavo-retrieve are skipped" >&2
fi
# Debian's interpreter, whatever python3 comes first on PATH.
KAVO_LIBRARY=$lib KAVO_RETRIEVE_LIBRARY=$core KAVO_RETRIEVE=$program /usr/bin/python3 -m unittest discover -s python/tests \
  -v 2>&1
