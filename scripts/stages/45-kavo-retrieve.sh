#!/usr/bin/env bash
# kavo-retrieve: its CTest cases again with the tools that read its outputs
# back at hand (rsvg-convert, of librsvg2-bin, for the SVG plots; ncdump,
# h5dump (hdf5-tools) and xarray for the netCDF series; the checks that
# need them skip without them), then the README's main command, scripts/run.sh, into a scratch
# directory: the built-in profile's CSV and plot, and a synthetic night of
# raw files retrieved to netCDF with its quicklook, and that night again
# under --strict, which must come out clean.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/packages.sh

render=1
if ! kavo_require_packages librsvg2-bin netcdf-bin hdf5-tools python3 python3-numpy \
  python3-xarray python3-netcdf4; then
  echo "== SKIPPED: some read-back checks need the packages above"
  render=0
fi
ctest --preset ci -L kavo-retrieve

out=build/run-check
rm -rf "$out"
KAVO_RUN_OUT=$out scripts/run.sh
for f in "$out/kavo-retrieve.csv" "$out/kavo-retrieve.svg" "$out/night.nc" "$out/night.png"; do
  [ -s "$f" ] || { echo "scripts/run.sh did not write $f" >&2; exit 1; }
done
# Its night under --strict: every 10-minute average comes out clean (exit
# 0), as docs/kavo-retrieve.md says.
if ! build/run/apps/kavo-retrieve "$out/night" --average 10min --z-low 0.8 --strict --quiet \
  --csv "$out/night-strict.csv" >/dev/null; then
  echo "scripts/run.sh's night warns under --strict" >&2
  exit 1
fi
echo "== scripts/run.sh's night: clean under --strict"
if [ "$render" = 1 ]; then
  rsvg-convert --format=png --output="$out/kavo-retrieve.png" "$out/kavo-retrieve.svg"
  ncdump -h "$out/night.nc" >"$out/night.cdl"
  grep -q "backscatter(time, range)" "$out/night.cdl"
  # The filters HDF5 lists on a data variable, with the deflate's level.
  h5dump -p -H -d backscatter "$out/night.nc" | tr -s ' \n' ' ' |
    grep -q "FILTERS { PREPROCESSING SHUFFLE COMPRESSION DEFLATE { LEVEL 2 } }"
  echo "== rendered $out/kavo-retrieve.png; $out/night.nc read back by ncdump and h5dump"
fi
