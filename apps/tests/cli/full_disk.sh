#!/bin/sh
# A full disk: each output (netCDF, CSV, quicklook, profile CSV and plot)
# written to a file system with no space left fails as "no space left on
# the device", never as "Permission denied" or "HDF error", exits 1 and
# leaves the previous file byte for byte as it was, with no temporary
# beside it.  The file system is a 2 MiB tmpfs in a mount namespace of the
# test's own (unshare; as root, or as a user where user namespaces are
# allowed); without one the test says SKIPPED.
#
#   full_disk.sh PROGRAM WORK
set -eu
program=$1
work=$2
rm -rf "$work"
mkdir -p "$work/disk"
cd "$work"
"$program" --write-synthetic-series night --count 4 --bins 2000 --noise-seed 2 >/dev/null

if ! command -v unshare >/dev/null 2>&1 ||
  ! unshare -rm sh -c "mount -t tmpfs -o size=2m tmpfs '$work/disk'" 2>/dev/null; then
  echo "SKIPPED: no mount namespace with a tmpfs here (unshare -rm)"
  exit 0
fi

exec unshare -rm sh -eu -c '
program=$1
mount -t tmpfs -o size=2m tmpfs disk
fail() { echo "FAILED: $*" >&2; exit 1; }
"$program" night --netcdf disk/s.nc --csv disk/s.csv --quicklook disk/s.png --quiet >/dev/null 2>&1 ||
  fail "the first series did not write"
"$program" --csv disk/p.csv --plot disk/p.svg >/dev/null || fail "the first profile did not write"
sums() { (cd disk && ls -A && sha256sum s.nc s.csv s.png p.csv p.svg); }
sums >before.txt
# Fill the disk to its last block.
dd if=/dev/zero of=disk/fill bs=4096 2>/dev/null || true
check() { # WHAT ARGS...: a run that must fail with a full disk
  what=$1
  shift
  status=0
  "$program" "$@" >/dev/null 2>err.txt || status=$?
  [ "$status" = 1 ] || fail "$what: exit $status, expected 1: $(cat err.txt)"
  grep -q "no space left on the device" err.txt || fail "$what: not told as a full disk: $(cat err.txt)"
  if grep -q -e "Permission denied" -e "HDF error" err.txt; then fail "$what: $(cat err.txt)"; fi
  sums | sed "/^fill$/d" >after.txt
  sed "/^fill$/d" before.txt | cmp -s - after.txt || fail "$what changed the disk: $(diff before.txt after.txt)"
  echo "$what: $(grep -m1 "no space" err.txt)"
}
check netCDF night --z-ref 5 --netcdf disk/s.nc --quiet
check "series CSV" night --z-ref 5 --csv disk/s.csv --quiet
check quicklook night --z-ref 5 --quicklook disk/s.png --quiet
check "profile CSV" --ratio-ref 1.2 --csv disk/p.csv
check "profile plot" --ratio-ref 1.2 --plot disk/p.svg
# Room for the netCDF file'"'"'s definitions and a profile or two, not for the
# night: the disk fills while profiles are appended.  (netCDF and HDF5
# crash when they clean up after such a write; the program must not.)
rm disk/fill
free=$(df -k disk | awk "NR == 2 { print \$4 }")
dd if=/dev/zero of=disk/fill bs=1024 count=$((free - 150)) 2>/dev/null || true
check "netCDF midway" night --z-ref 5 --netcdf disk/s.nc --quiet -j 1
' sh "$program"
