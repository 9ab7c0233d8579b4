#!/usr/bin/env python3
"""Tables of kr_series_bench runs: kavo-retrieve's series path.

    kr_series_bench --heap=default --benchmark_repetitions=5 \\
        --benchmark_report_aggregates_only=true \\
        --benchmark_out=default.json --benchmark_out_format=json
    kr_series_bench --heap=keep ... --benchmark_out=keep.json ...
    python3 bench/series_table.py default.json [keep.json]

Prints, in Markdown, the time of each piece for one 16,000-bin profile
(reading and converting a file, retrieving it, writing it to netCDF) with
the profiles a second one core gets from it, one pair of columns a run;
then, for each run, the whole night through the ordered pool at each
number of worker threads: reading and retrieval alone, and the whole path
with the netCDF writer on the sinking thread, each with its speed-up over
one thread, the fraction of linear scaling and the cores the process kept
busy (its CPU time over the wall time), and beside the pool the same work
on plain threads, the ceiling the machine sets.  Medians where a run has
repetitions, its single result otherwise.
"""
import json
import sys

PIECES = [  # (benchmark, what it times)
    ("BM_read_file", "read a file, convert its channel (`read_licel_file`, `physical_values`)"),
    ("BM_read_group", "the same as a worker does it (`read_group` of one file)"),
    ("BM_retrieve", "retrieve the profile (`retrieve`)"),
    ("BM_write_profile", "write it to netCDF (`SeriesProfile`, `SeriesWriter::append`)"),
]
JOBS = [1, 2, 4, 8]
SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
HEAP = {"default": "glibc's heap as it comes", "keep": "freed memory kept (--heap=keep)"}


def load(path):
    with open(path) as f:
        run = json.load(f)
    runs = {}
    for b in run["benchmarks"]:
        aggregate = b.get("aggregate_name")
        if aggregate not in (None, "median"):
            continue
        name = b.get("run_name", b["name"])
        if aggregate is None and name in runs:
            continue  # repetitions without aggregates: keep the first
        unit = SCALE[b.get("time_unit", "ns")]
        # profiles_per_s: the profiles of an iteration over its time (real
        # time for the pool).
        runs[name] = (b["real_time"] * unit, b["cpu_time"] * unit, b.get("profiles_per_s"))
    context = run.get("context", {})
    return HEAP.get(context.get("heap"), context.get("heap", path)), context, runs


def fmt(v):
    return f"{v:.3g}" if v < 1000 else f"{v:,.0f}"


def pieces(loaded):
    print("| Piece, one 16,000-bin profile | " +
          " | ".join(f"ms ({label}) | profiles/s a core" for label, _, _ in loaded) + " |")
    print("|---|" + "---|---|" * len(loaded))
    for key, text in PIECES:
        cells = []
        for _, _, runs in loaded:
            t = runs.get(key)
            cells += [fmt(t[0] * 1e3), fmt(1 / t[0])] if t else ["–", "–"]
        print(f"| {text} | " + " | ".join(cells) + " |")
    for label, _, runs in loaded:
        read, retrieve = runs.get("BM_read_group"), runs.get("BM_retrieve")
        if read and retrieve:
            print(f"\nReading costs {read[0] / retrieve[0]:.2f} × retrieving ({label}).")


def pool(label, context, runs):
    print(f"\nThe night of {context.get('night_files', '?')} profiles, {label}:\n")
    print("| -j | read + retrieve in the pool, profiles/s | speed-up | ÷ linear | busy cores "
          "| on plain threads, profiles/s | pool ÷ plain "
          "| whole path to netCDF, profiles/s | speed-up | busy cores |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    base = {}

    def get(key):
        return runs.get(key + "/process_time/real_time")

    for j in JOBS:
        cells = [str(j)]
        pool_run, plain, whole = (get(f"BM_series/jobs:{j}/netcdf:0"),
                                  get(f"BM_threads_alone/jobs:{j}"),
                                  get(f"BM_series/jobs:{j}/netcdf:1"))
        if pool_run:
            real, cpu, rate = pool_run
            up = rate / base.setdefault("pool", rate)
            cells += [fmt(rate), f"{up:.2f}×", f"{up / j:.2f}", f"{cpu / real:.2f}"]
        else:
            cells += ["–"] * 4
        if plain:
            cells += [fmt(plain[2]), f"{pool_run[2] / plain[2]:.2f}" if pool_run else "–"]
        else:
            cells += ["–"] * 2
        if whole:
            real, cpu, rate = whole
            up = rate / base.setdefault("whole", rate)
            cells += [fmt(rate), f"{up:.2f}×", f"{cpu / real:.2f}"]
        else:
            cells += ["–"] * 3
        print("| " + " | ".join(cells) + " |")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    loaded = [load(path) for path in sys.argv[1:]]
    context = loaded[0][1]
    print(f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz, "
          f"load average {', '.join(f'{x:.1f}' for x in context.get('load_avg', []))}.\n")
    pieces([(label, ctx, runs) for label, ctx, runs in loaded])
    for label, ctx, runs in loaded:
        pool(label, ctx, runs)


if __name__ == "__main__":
    main()
