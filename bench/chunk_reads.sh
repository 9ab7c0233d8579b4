#!/bin/sh
# The netCDF series' chunk shapes against the reads users make of a night:
# a synthetic night of raw files (1,440 one-minute files of 16,000 bins by
# default) retrieved by kavo-retrieve once in each chunk shape
# (--chunk-profiles x --chunk-bins; 1 x 16000 is one profile a chunk, the
# writer's shape before 60 x 1000), then bench/chunk_reads.py times the
# time-height picture, its lowest 15 km, one profile and one height over
# the night, for the noisy range-corrected signal and for the backscatter
# (NaN above the reference), through netCDF4-python (python3-netcdf4).
#
#   bench/chunk_reads.sh [PROGRAM [FILES [BINS]]]
#
# PROGRAM defaults to build/ci/apps/kavo-retrieve; JOBS (default 4) are its
# threads.  Prints the Markdown tables of bench/README.md.
set -eu

prog=${1:-build/ci/apps/kavo-retrieve}
files=${2:-1440}
bins=${3:-16000}
jobs=${JOBS:-4}
here=$(cd "$(dirname "$0")" && pwd)
python=${PYTHON:-/usr/bin/python3}

if [ ! -x "$prog" ]; then
    echo "chunk_reads.sh: $prog: no such program (build the kavo-retrieve target)" >&2
    exit 2
fi
if ! "$python" -c "import netCDF4" 2>/dev/null; then
    echo "chunk_reads.sh: $python has no netCDF4 (Debian: python3-netcdf4)" >&2
    exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

"$prog" --write-synthetic-series "$work/night" --count "$files" --bins "$bins" >/dev/null
set --
for shape in 1x16000 1x1000 10x4000 30x2000 60x1000 60x2000 120x1000; do
    p=${shape%x*}
    b=${shape#*x}
    "$prog" "$work/night" --z-low 0.8 --netcdf "$work/c$shape.nc" --chunk-profiles "$p" \
        --chunk-bins "$b" -j "$jobs" --quiet >/dev/null 2>&1
    set -- "$@" "$work/c$shape.nc"
done
for var in range_corrected_signal backscatter; do
    echo
    echo "$var, $files profiles of $bins bins: ms, best of 5"
    echo
    "$python" "$here/chunk_reads.py" "$var" "$@"
done
