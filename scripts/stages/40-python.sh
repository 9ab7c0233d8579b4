#!/usr/bin/env bash
# The kavo Python module's tests (unittest), with Debian's python3 and
# python3-numpy, against the library of the ci build.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/packages.sh

if ! kavo_require_packages python3 python3-numpy; then
  echo "== SKIPPED: the Python module's tests need python3 and python3-numpy"
  exit 0
fi
lib=$PWD/build/ci/libKavo.so
if [ ! -f "$lib" ]; then
  echo "no $lib: build the ci preset first (scripts/test.sh does)" >&2
  exit 1
fi
# The module's retrieval, reference search and Monte-Carlo uncertainty are
# compared with the host program's on the same files (skipped without it).
program=$PWD/build/ci/apps/kavo-retrieve
if [ ! -x "$program" ]; then
  echo "note: no $program: the comparisons with kavo-retrieve are skipped" >&2
fi
# Debian's interpreter, whatever python3 comes first on PATH.
KAVO_LIBRARY=$lib KAVO_RETRIEVE=$program /usr/bin/python3 -m unittest discover -s python/tests \
  -v 2>&1
