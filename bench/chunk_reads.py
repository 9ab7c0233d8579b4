#!/usr/bin/env python3
"""Read times of kavo-retrieve's netCDF series in several chunk shapes.

    chunk_reads.py VARIABLE FILE...

For each FILE (a series written with --chunk-profiles and --chunk-bins) and
each read of VARIABLE that a user makes of a night (the time-height picture,
whole and of the lowest 2,000 bins, 15 km at 7.5 m; the profile in the
middle of the night; bin 500, 3.75 km, over the night), the best of 5 wall
times, each of the file opened afresh (netCDF's chunk cache empty; the file
itself in the page cache), through netCDF4-python as xarray reads it.
Prints a Markdown table, ms.
"""
import os
import sys
import time

import netCDF4

READS = [
    ("picture", lambda nt: (slice(None), slice(None))),
    ("picture, lowest 2000 bins", lambda nt: (slice(None), slice(0, 2000))),
    ("one profile", lambda nt: (nt // 2, slice(None))),
    ("one height over the night", lambda nt: (slice(None), 500)),
]


def best_ms(path, var, index, runs=5):
    best = float("inf")
    for _ in range(runs):
        t0 = time.perf_counter()
        with netCDF4.Dataset(path) as ds:
            ds.variables[var][index]
        best = min(best, time.perf_counter() - t0)
    return best * 1e3


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    var, paths = sys.argv[1], sys.argv[2:]
    print("| chunks (profiles x bins) | file MB | " + " | ".join(r for r, _ in READS) + " |")
    print("|---" * (len(READS) + 2) + "|")
    for path in paths:
        with netCDF4.Dataset(path) as ds:
            nt = len(ds.dimensions["time"])
            chunks = ds.variables[var].chunking()
        size = os.path.getsize(path) / 1e6
        cells = ["%.1f" % best_ms(path, var, index(nt)) for _, index in READS]
        print("| %d x %d | %.0f | %s |" % (chunks[0], chunks[1], size, " | ".join(cells)),
              flush=True)


if __name__ == "__main__":
    main()
