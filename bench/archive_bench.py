"""The series as Datasets and the archive on Dask, timed.

    KAVO_LIBRARY=build/ci/libKavo.so \\
    KAVO_RETRIEVE_LIBRARY=build/ci/core/libKavoRetrieve.so.1 \\
    KAVO_RETRIEVE=build/ci/apps/kavo-retrieve PYTHONPATH=python \\
    /usr/bin/python3 bench/archive_bench.py threads|archive [--dir DIR] [options]

threads: retrieve_dataset of a night of --profiles files of 2,000 bins
(read into memory first, then cut into chunks of --chunk profiles) on
Dask's threaded scheduler with 1 and 4 threads, with and without the
Monte-Carlo (--mc realisations): seconds, profiles a second, speed-up.

archive: process_archive over --stations x --days x --files synthetic
raw files of --bins bins (kavo-retrieve --write-synthetic-series; with
--average and, by --archive-mc, the Monte-Carlo of --mc) on a
LocalCluster of 1, 2, 4 and 8 workers of one thread each, every output
written each time: seconds (the scan and the retrieval; the cluster's
start apart), files a second and the efficiency, the rate on n workers
over n times the rate on one.

Everything runs under __main__: the cluster's workers import this module
again.
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time


def host(*args, cwd):
    program = os.environ["KAVO_RETRIEVE"]
    subprocess.run([program, *args], check=True, cwd=cwd, stdout=subprocess.DEVNULL)


def threads(a, root):
    import dask  # noqa: F401
    import kavo
    folder = os.path.join(root, "night")
    if not os.path.isdir(folder):
        host("--write-synthetic-series", folder, "--count", str(a.profiles), "--bins", "2000",
             cwd=root)
    files = sorted(glob.glob(os.path.join(folder, "*")))
    ds = kavo.open_raw(files, channel="BT0").load().chunk({"time": a.chunk})
    print(f"retrieve_dataset: {len(files)} profiles of 2000 bins, chunks of {a.chunk}, "
          f"best of {a.repeat}")
    print("| settings | 1 thread (s) | 4 threads (s) | profiles/s, 4 threads | speed-up |")
    print("|---|---|---|---|---|")
    for mc in (0, a.mc):
        settings = dict(z_ref=6, **({"mc": mc} if mc else {}))
        t = {}
        for n in (1, 4):
            best = None
            for _ in range(a.repeat):
                r = kavo.retrieve_dataset(ds, **settings)
                t0 = time.perf_counter()
                r.compute(scheduler="threads", num_workers=n)
                dt = time.perf_counter() - t0
                best = dt if best is None else min(best, dt)
            t[n] = best
        what = f"mc {mc}" if mc else "no Monte-Carlo"
        print(f"| z_ref 6, {what} | {t[1]:.3f} | {t[4]:.3f} | {len(files) / t[4]:.0f} | "
              f"{t[1] / t[4]:.2f} |", flush=True)


def archive(a, root):
    import kavo
    from distributed import Client, LocalCluster
    raw = os.path.join(root, "raw")
    n_files = a.stations * a.days * a.files
    if len(glob.glob(os.path.join(raw, "*", "*", "*"))) != n_files:
        shutil.rmtree(raw, ignore_errors=True)
        for s in range(a.stations):
            for d in range(a.days):
                host("--write-synthetic-series", os.path.join(raw, f"S{s:02d}", f"d{d:02d}"),
                     "--site", f"S{s:02d}", "--altitude", str(100 + 50 * s), "--start",
                     f"2026-11-{d + 1:02d}T00:00:00Z", "--count", str(a.files), "--bins",
                     str(a.bins), "--noise-seed", str(1 + d), cwd=root)
    size = sum(os.path.getsize(f) for f in glob.glob(os.path.join(raw, "*", "*", "*")))
    print(f"process_archive: {n_files} files ({a.stations} stations x {a.days} days x "
          f"{a.files} files) of {a.bins} bins, {size / n_files / 1024:.1f} KiB a file, "
          f"{a.stations * a.days} outputs; z_ref {a.z_ref}"
          f"{', average ' + a.average if a.average else ''}"
          f"{', mc ' + str(a.mc) if a.archive_mc else ''}")
    print("| workers | seconds | files/s | efficiency |")
    print("|---|---|---|---|")
    rate1 = None
    for n in a.workers:
        out = os.path.join(root, f"out-{n}")
        shutil.rmtree(out, ignore_errors=True)
        with LocalCluster(n_workers=n, threads_per_worker=1, dashboard_address=None) as cl, \
                Client(cl) as c:
            t0 = time.perf_counter()
            r = kavo.process_archive(os.path.join(raw, "*", "*", "*"), client=c,
                                     out=os.path.join(out, "{station}", "%Y%m%d.nc"),
                                     progress=False, z_ref=a.z_ref,
                                     **({"average": a.average} if a.average else {}),
                                     **({"mc": a.mc} if a.archive_mc else {}))
            dt = time.perf_counter() - t0
        if len(r.written) != a.stations * a.days or r.failed:
            raise SystemExit(f"the archive was not retrieved whole: {r.failed[:3]}")
        rate = n_files / dt
        rate1 = rate if rate1 is None else rate1
        print(f"| {n} | {dt:.1f} | {rate:.0f} | {rate / (n * rate1):.2f} |", flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("what", choices=("threads", "archive"))
    p.add_argument("--dir", help="where the files are written (kept for the next run)")
    p.add_argument("--profiles", type=int, default=960)
    p.add_argument("--chunk", type=int, default=24)
    p.add_argument("--mc", type=int, default=100)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--stations", type=int, default=10)
    p.add_argument("--days", type=int, default=10)
    p.add_argument("--files", type=int, default=100)
    p.add_argument("--bins", type=int, default=1000)
    p.add_argument("--z-ref", type=float, default=6.0)
    p.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4, 8])
    p.add_argument("--average", help="archive: files a profile (2) or a time (10min)")
    p.add_argument("--archive-mc", action="store_true", help="archive: with --mc realisations")
    a = p.parse_args()
    root = os.path.abspath(a.dir or tempfile.mkdtemp(prefix="kavo-bench-"))
    os.makedirs(root, exist_ok=True)
    (threads if a.what == "threads" else archive)(a, root)


if __name__ == "__main__":
    sys.exit(main())
