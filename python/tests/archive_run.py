"""kavo.process_archive on a Dask LocalCluster against kavo-retrieve: a
synthetic archive of 2 stations x 3 days x 4 files a day of 2,000 bins
(kavo-retrieve --write-synthetic-series --site --altitude --start
--count), with a file that is none and a file cut short, retrieved to one
file a station and day and compared with kavo-retrieve's netCDF of the same
station's files of that day (kavo-retrieve run once a station-day), every
variable and attribute, the global ones but history, source and the
archive's input_fingerprint.  Then the restart: nothing done again while
nothing changed, a period whose file changed made again, all made again
for other settings, an output lost in a crash made again, no temporary
left; and a period of no usable file reported while the others are made.

    KAVO_RETRIEVE=build/ci/apps/kavo-retrieve python3 python/tests/archive_run.py [DIR]

Everything runs under __main__: the cluster's workers import this module
again.  The last line is "N passed, N failed"; the exit status is 1 when a
check failed.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

STATIONS = (("Alpine", 1200.0), ("Coast", 15.0))
DAYS = ("2026-12-21", "2026-12-22", "2026-12-23")
SETTINGS = {"z_ref": 6, "average": 2, "mc": 20, "seed": 5}
OPTIONS = ["--z-ref", "6", "--average", "2", "--mc", "20", "--seed", "5"]
SKIP = ("history", "source", "input_fingerprint")


class Checks:
    def __init__(self):
        self.passed = self.failed = 0

    def __call__(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAILED: {what}", flush=True)


def host(program, *args, cwd):
    r = subprocess.run([program, *args], capture_output=True, text=True, cwd=cwd, timeout=120)
    if r.returncode not in (0, 4):
        raise RuntimeError(f"kavo-retrieve {' '.join(args)}: {r.returncode}\n{r.stderr}")


def make_archive(program, root):
    """raw/STATION/DAY/ of 4 files each; one file none, one cut short."""
    for name, altitude in STATIONS:
        for k, day in enumerate(DAYS):
            host(program, "--write-synthetic-series", f"raw/{name}/{day}", "--site", name,
                 "--altitude", str(altitude), "--start", f"{day}T20:00:00Z", "--count", "4",
                 "--bins", "2000", "--noise-seed", str(3 + k), cwd=root)
    with open(os.path.join(root, "raw", "Coast", DAYS[1], "readme.txt"), "w") as f:
        f.write("not a raw file\n")
    cut = sorted(glob.glob(os.path.join(root, "raw", "Alpine", DAYS[2], "a*")))[1]
    with open(cut, "rb") as f:
        data = f.read(9000)
    with open(cut, "wb") as f:
        f.write(data)
    return cut


def main():
    import kavo
    from distributed import Client, LocalCluster
    from test_datasets import differences

    program = os.environ.get("KAVO_RETRIEVE")
    if not program:
        print("KAVO_RETRIEVE must name kavo-retrieve", file=sys.stderr)
        return 2
    program = os.path.abspath(program)
    root = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="kavo-archive-")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    os.chdir(root)
    check = Checks()
    t0 = time.time()
    cut = make_archive(program, root)
    cut = os.path.relpath(cut, root)
    pattern = "out/{station}/%Y%m%d.nc"
    with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        t1 = time.time()
        report = kavo.process_archive("raw/*/*/*", client=client, out=pattern, progress=False,
                                      **SETTINGS)
        t2 = time.time()
        check(len(report.written) == 6 and not report.failed and report.periods == 6,
              f"6 files written: {report}")
        bad = dict(report.bad_files)
        check(bad.get(f"raw/Coast/{DAYS[1]}/readme.txt") == "not a raw recorder file",
              f"the file that is none reported: {report.bad_files}")
        check("truncated" in bad.get(cut, ""), f"the file cut short reported: {report.bad_files}")

        # kavo-retrieve, once a station and day, on the same raw files.
        for name, _ in STATIONS:
            for day in DAYS:
                files = sorted(glob.glob(f"raw/{name}/{day}/a*"))
                theirs = f"theirs/{name}/{day.replace('-', '')}.nc"
                os.makedirs(os.path.dirname(theirs), exist_ok=True)
                host(program, *files, "--site", name, *OPTIONS, "--netcdf", theirs, "--quiet",
                     cwd=root)
                ours = f"out/{name}/{day.replace('-', '')}.nc"
                d = differences(ours, theirs, skip=SKIP) if os.path.exists(ours) else ["none"]
                check(d == [], f"{ours} is kavo-retrieve's: {d}")
        t3 = time.time()

        # A restart does nothing while nothing changed.
        again = kavo.process_archive("raw/*/*/*", client=client, out=pattern, progress=False,
                                     **SETTINGS)
        check(not again.written and len(again.complete) == 6, f"nothing again: {again}")
        # A period whose input changed (its time) is made again, alone; an
        # output lost, and the temporary a crash left, too.
        changed = sorted(glob.glob(f"raw/Coast/{DAYS[0]}/a*"))[0]
        st = os.stat(changed)
        os.utime(changed, ns=(st.st_atime_ns, st.st_mtime_ns + 1_000_000_000))
        lost = f"out/Alpine/{DAYS[1].replace('-', '')}.nc"
        os.remove(lost)
        with open(lost + ".crash.tmp", "w") as f:
            f.write("half a file")
        again = kavo.process_archive("raw/*/*/*", client=client, out=pattern, progress=False,
                                     **SETTINGS)
        check(again.written == sorted([lost, f"out/Coast/{DAYS[0].replace('-', '')}.nc"]) and
              len(again.complete) == 4, f"the changed and the lost period again: {again}")
        # Other settings: every period again.
        again = kavo.process_archive("raw/*/*/*", client=client, out=pattern, progress=False,
                                     **dict(SETTINGS, z_ref=5))
        check(len(again.written) == 6, f"every period for other settings: {again}")
        leftovers = [f for f in glob.glob("out/**/*", recursive=True)
                     if os.path.isfile(f) and not f.endswith(".nc")]
        check(leftovers == [], f"no temporary left: {leftovers}")

        # A station-day of no usable file: reported, the others made.
        host(program, "--write-synthetic-series", "raw/Dune/2026-12-21", "--site", "Dune",
             "--start", "2026-12-21T20:00:00Z", "--count", "1", "--bins", "2000", cwd=root)
        (only,) = glob.glob("raw/Dune/2026-12-21/a*")
        with open(only, "rb") as f:
            data = f.read(5000)
        with open(only, "wb") as f:
            f.write(data)
        again = kavo.process_archive("raw/*/*/*", client=client, out=pattern, progress=False,
                                     **SETTINGS)
        check(len(again.failed) == 1 and again.failed[0][0] == "Dune" and
              len(again.written) == 6, f"the period of no usable file reported: {again}")
        t4 = time.time()
    print(f"archive: cluster {t1 - t0:.1f} s (with the archive's files), first run "
          f"{t2 - t1:.1f} s, kavo-retrieve and the comparison {t3 - t2:.1f} s, restarts "
          f"{t4 - t3:.1f} s")
    print(f"{check.passed} passed, {check.failed} failed")
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
