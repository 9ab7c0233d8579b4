#!/bin/sh
# kavo-retrieve's whole series path timed from outside, as a user runs it: a
# synthetic night of raw recorder files (256 files of 16,000 bins by default)
# read, retrieved with -j N and written as netCDF by
#
#   kavo-retrieve NIGHT --z-low 0.8 --netcdf NIGHT.nc -j N --quiet
#
# for N = 1, 2, 4 and 8 (those above the number of cores are still run, and
# marked), the best of 3 wall-clock times each.  Prints a Markdown table:
# profiles a second, per job, and the speed-up over -j 1.  The time includes
# starting the program, ordering the files and writing the file's
# definitions; the night is read once before timing, so it comes from the
# page cache.
#
#   [RUNS=3] [REPLACE=1] bench/series_bench.sh [PROGRAM [FILES [BINS]]]
#
# PROGRAM defaults to build/ci/apps/kavo-retrieve.
set -eu

prog=${1:-build/ci/apps/kavo-retrieve}
files=${2:-256}
bins=${3:-16000}
runs=${RUNS:-3}
cores=$(nproc 2>/dev/null || echo 1)

if [ ! -x "$prog" ]; then
    echo "series_bench.sh: $prog: no such program (build the kavo-retrieve target)" >&2
    exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

"$prog" --write-synthetic-series "$work/night" --count "$files" --bins "$bins" >/dev/null
cat "$work"/night/* >/dev/null

# Seconds of one run; fails unless every profile was retrieved.  Each run
# writes a new file, as a station's daily run does: replacing the file of
# the run before would add ext4's flush of the new file at the rename
# (REPLACE=1 times that instead).
run() {
    [ "${REPLACE:-0}" = 1 ] || rm -f "$work/night.nc"
    t0=$(date +%s%N)
    "$prog" "$work/night" --z-low 0.8 --netcdf "$work/night.nc" -j "$1" --quiet \
        >"$work/out.txt" 2>"$work/err.txt"
    t1=$(date +%s%N)
    if ! grep -q "^series: $files profiles from $files files, $files retrieved, 0 not" \
        "$work/out.txt"; then
        echo "series_bench.sh: -j $1 did not retrieve every profile:" >&2
        tail -n 3 "$work/out.txt" "$work/err.txt" >&2
        exit 1
    fi
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'
}

echo "kavo-retrieve, $files files of $bins bins to netCDF; best of $runs runs;" \
    "$cores cores ($(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1))"
echo
echo "| -j | wall time (s) | profiles/s | profiles/s per job | speed-up over -j 1 |"
echo "|---|---|---|---|---|"
base=
for j in 1 2 4 8; do
    best=
    i=0
    while [ "$i" -lt "$runs" ]; do
        t=$(run "$j")
        best=$(awk -v a="${best:-$t}" -v b="$t" 'BEGIN { print (b < a ? b : a) }')
        i=$((i + 1))
    done
    base=${base:-$best}
    note=
    [ "$j" -gt "$cores" ] && note=" (more jobs than cores)"
    awk -v j="$j" -v t="$best" -v n="$files" -v b="$base" -v note="$note" 'BEGIN {
        printf "| %d%s | %.3f | %.0f | %.0f | %.2f× |\n", j, note, t, n / t, n / t / j, b / t }'
done
