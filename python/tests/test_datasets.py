"""A series as xarray Datasets: open_raw plans and reads it through the
core, retrieve_dataset retrieves it with apply_ufunc, to_netcdf writes it,
and the file equals kavo-retrieve's netCDF of the same files and settings:
every data and coordinate variable bit for bit with its NaNs, every
variable attribute, every global attribute but history and source (the
program).  The files are the project's synthetic nights (kavo-retrieve
--write-synthetic-series), some cut short, copied or joined by a file that
is none, so that the planning's and the reading's skips are in the
comparison.

Needs python3-xarray and python3-netcdf4, python3-dask for the lazy
reading, and KAVO_RETRIEVE naming kavo-retrieve; skipped, saying why,
without them (scripts/stages/47-dask.sh installs them and runs these).
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import kavo  # noqa: E402

from test_core import KAVO_RETRIEVE, need_host, netCDF4  # noqa: E402

try:
    import xarray
except ImportError:
    xarray = None
try:
    import dask
except ImportError:
    dask = None

# The global attributes that name the program.
PROGRAM_ATTRIBUTES = ("history", "source")


def need_all():
    need_host()
    if xarray is None or netCDF4 is None:
        raise unittest.SkipTest("needs python3-xarray and python3-netcdf4")


def host(*args, cwd):
    """kavo-retrieve, which exits 4 when it skipped files."""
    r = subprocess.run([KAVO_RETRIEVE, *args], capture_output=True, text=True, cwd=cwd,
                       timeout=300)
    if r.returncode not in (0, 4):
        raise AssertionError(f"kavo-retrieve {' '.join(args)} exited {r.returncode}:\n"
                             f"{r.stdout}\n{r.stderr}")
    return r


def night(folder, cwd, count, **options):
    args = ["--write-synthetic-series", folder, "--count", str(count), "--bins", "2000"]
    for k, v in options.items():
        args += [f"--{k.replace('_', '-')}", str(v)]
    host(*args, cwd=cwd)
    return sorted(glob.glob(os.path.join(cwd, folder, "*")))


def cut(path, keep=9000):
    with open(path, "rb") as f:
        data = f.read(keep)
    with open(path, "wb") as f:
        f.write(data)


def same_values(a, b):
    a, b = np.asarray(a), np.asarray(b)
    if a.dtype != b.dtype or a.shape != b.shape:
        return False
    if a.dtype.kind == "f":
        return np.array_equal(a.view(np.uint64), b.view(np.uint64))
    return np.array_equal(a, b)


def differences(ours, theirs, skip=PROGRAM_ATTRIBUTES):
    """Every way two netCDF files differ in their dimensions, variables
    (type, dimensions, values with NaNs, attributes) and global attributes
    (but `skip`)."""
    out = []

    def attrs(o):
        return {k: o.getncattr(k) for k in o.ncattrs()}

    with netCDF4.Dataset(ours) as a, netCDF4.Dataset(theirs) as b:
        for nc in (a, b):
            nc.set_auto_mask(False)
            nc.set_auto_scale(False)
        ga, gb = attrs(a), attrs(b)
        for k in sorted(set(ga) | set(gb)):
            if k not in skip and (k not in ga or k not in gb or not same_values(ga[k], gb[k])):
                out.append(f"global {k}: {ga.get(k)!r} against {gb.get(k)!r}")
        da = {k: (len(d), d.isunlimited()) for k, d in a.dimensions.items()}
        db = {k: (len(d), d.isunlimited()) for k, d in b.dimensions.items()}
        if da != db:
            out.append(f"dimensions {da} against {db}")
        for k in sorted(set(a.variables) | set(b.variables)):
            if k not in a.variables or k not in b.variables:
                out.append(f"variable {k} in one file only")
                continue
            va, vb = a[k], b[k]
            if va.dimensions != vb.dimensions or va.dtype != vb.dtype:
                out.append(f"{k}: {va.dtype} {va.dimensions} against {vb.dtype} {vb.dimensions}")
            elif not same_values(va[...], vb[...]):
                out.append(f"{k}: the values differ")
            aa, ab = attrs(va), attrs(vb)
            for n in sorted(set(aa) | set(ab)):
                if n not in aa or n not in ab or not same_values(aa[n], ab[n]) or \
                        type(aa[n]) is not type(ab[n]):
                    out.append(f"{k}.{n}: {aa.get(n)!r} against {ab.get(n)!r}")
    return out


class AgainstKavoRetrieve(unittest.TestCase):
    """to_netcdf's file is kavo-retrieve's, for a table of series and
    settings, lazy and read at once."""

    @classmethod
    def setUpClass(cls):
        need_all()
        cls.tmp = tempfile.mkdtemp(prefix="kavo-datasets-")
        # Eight minutes of files; the fourth cut short (skipped while read),
        # a byte-for-byte copy and a file that is none (skipped while
        # planned).
        files = night("n", cls.tmp, 8)
        cut(files[3])
        shutil.copy(files[5], os.path.join(cls.tmp, "n", "copy.0500"))
        with open(os.path.join(cls.tmp, "n", "notes.txt"), "w") as f:
            f.write("not a raw file\n")
        # A night whose second pair of files is unreadable: a profile of no
        # usable file, left out of the file with its files' reasons.
        lost = night("lost", cls.tmp, 6, noise_seed=4)
        cut(lost[2])
        cut(lost[3], 4000)
        with open(os.path.join(cls.tmp, "roof.toml"), "w") as f:
            f.write('z_ref = 6\nlidar_ratio = 45.5\n\n[[channel]]\ndevice = "BC0"\n'
                    'wavelength = 532\nrole = "elastic"\ndead_time = 4\nbin_shift = 2\n')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    # name, the files (a glob under tmp), open_raw's settings (channel
    # first), retrieve_dataset's, and kavo-retrieve's options for the same.
    CASES = [
        ("analog, pairs of files", "n/*", {"channel": "BT0", "average": 2}, {"z_ref": 6},
         ["--channel", "BT0", "--average", "2", "--z-ref", "6"]),
        ("photon counting, dead time, bin shift, clock, Monte-Carlo", "n/*",
         {"channel": "BC0", "average": 3, "dead_time": 4, "bin_shift": -2, "utc_offset": 1},
         {"z_ref": 6, "mc": 30, "seed": 7, "lidar_ratio": 45.0},
         ["--channel", "BC0", "--average", "3", "--dead-time", "4", "--bin-shift", "-2",
          "--utc-offset", "1", "--z-ref", "6", "--mc", "30", "--seed", "7",
          "--lidar-ratio", "45"]),
        ("the default channel, clock slots, the reference searched", "n/a*",
         {"channel": "default", "average": "2min"}, {"z_ref": "auto", "z_low": 0.8},
         ["--average", "2min", "--z-ref", "auto", "--z-low", "0.8"]),
        ("a profile of no usable file", "lost/*", {"channel": "BT0", "average": 2},
         {"z_ref": 6, "mc": 10, "ratio_ref_sigma": 0.05},
         ["--channel", "BT0", "--average", "2", "--z-ref", "6", "--mc", "10",
          "--ratio-ref-sigma", "0.05"]),
        ("a station file's channel", "n/a*", {"channel": "default", "station": "roof.toml"},
         {"mc": 10}, ["--station", "roof.toml", "--mc", "10"]),
    ]

    def test_the_file_is_kavo_retrieves(self):
        lazies = (False, True) if dask is not None else (False,)
        for name, pattern, read, retrieve, options in self.CASES:
            files = sorted(glob.glob(os.path.join(self.tmp, pattern)))
            theirs = os.path.join(self.tmp, f"theirs-{len(options)}-{hash(name) & 0xffff}.nc")
            host(*files, *options, "--netcdf", theirs, "--quiet", cwd=self.tmp)
            for lazy in lazies:
                with self.subTest(name, lazy=lazy):
                    read_here = dict(read)
                    if "station" in read_here:
                        read_here["station"] = os.path.join(self.tmp, read_here["station"])
                    ds = kavo.open_raw(files, lazy=lazy, **read_here)
                    self.assertEqual(dask is not None and lazy,
                                     dask is not None and dask.is_dask_collection(ds["signal"]))
                    ours = os.path.join(self.tmp, "ours.nc")
                    kavo.to_netcdf(kavo.retrieve_dataset(ds, **retrieve), ours)
                    self.assertEqual(differences(ours, theirs), [])

    def test_a_dataset_of_both_channels_is_each_channels_file(self):
        files = sorted(glob.glob(os.path.join(self.tmp, "n", "a*")))
        (ds,) = kavo.open_raw(files, average=2)
        self.assertEqual(list(ds["channel"].values), ["BT0", "BC0"])
        self.assertEqual(dict(ds.sizes), {"channel": 2, "time": 4, "range": 2000})
        r = kavo.retrieve_dataset(ds, z_ref=6, mc=10)
        for ch in ("BT0", "BC0"):
            with self.subTest(ch):
                theirs = os.path.join(self.tmp, f"both-{ch}.nc")
                host(*files, "--channel", ch, "--average", "2", "--z-ref", "6", "--mc", "10",
                     "--netcdf", theirs, "--quiet", cwd=self.tmp)
                ours = os.path.join(self.tmp, f"both-ours-{ch}.nc")
                kavo.to_netcdf(r, ours, channel=ch)
                self.assertEqual(differences(ours, theirs), [])
        with self.assertRaisesRegex(ValueError, "one channel; the Dataset has BT0, BC0"):
            kavo.to_netcdf(r, os.path.join(self.tmp, "x.nc"))
        # A bin shift of one channel's own gives it a grid of its own.
        grids = kavo.open_raw(files, station=os.path.join(self.tmp, "roof.toml"))
        self.assertEqual(sorted(g.sizes["range"] for g in grids), [2000, 2002])


class Dataset(unittest.TestCase):
    """What open_raw's Dataset holds, the laziness of its samples, and the
    refusals of retrieve_dataset and to_netcdf."""

    @classmethod
    def setUpClass(cls):
        need_all()
        cls.tmp = tempfile.mkdtemp(prefix="kavo-dataset-")
        cls.files = night("n", cls.tmp, 4)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_headers_and_the_plan_are_read_at_once(self):
        ds = kavo.open_raw(self.files, channel="BC0", average=2, lazy=False)
        self.assertEqual(ds.attrs["site"], "Synthet")
        self.assertEqual(ds.attrs["station_altitude"], 200.0)
        self.assertEqual(list(ds["photon_counting"].values), [1])
        self.assertEqual(list(ds["unit"].values), ["MHz"])
        self.assertEqual(list(ds["planned_files"].values), [2, 2])
        self.assertEqual(ds["range"].values[0], 3.75)
        self.assertEqual(ds["files"].values.tolist(), [[2, 2]])
        mid = (ds["planned_start"] + ds["planned_stop"]).values / 2
        self.assertTrue(np.array_equal(ds["time"].values.astype("datetime64[s]").astype(float),
                                       mid))
        counter = [kavo.read_raw(f).channel("BC0 532 nm o photon") for f in self.files[:2]]
        raw = [c.values for c in counter]
        shots = [c.fields["shots"] for c in counter]
        # Photon counts summed over the shots: the shot-weighted mean rate.
        want = (raw[0] * shots[0] + raw[1] * shots[1]) / (shots[0] + shots[1])
        np.testing.assert_allclose(ds["signal"].values[0, 0], want, rtol=1e-14)

    @unittest.skipIf(dask is None, "needs python3-dask")
    def test_samples_are_read_when_computed(self):
        folder = os.path.join(self.tmp, "later")
        shutil.copytree(os.path.join(self.tmp, "n"), folder)
        files = sorted(glob.glob(os.path.join(folder, "*")))
        ds = kavo.open_raw(files, channel="BT0", average=2)
        cut(files[3])  # after the headers were read, before the samples
        self.assertEqual(ds["files"].values.tolist(), [[2, 1]])
        self.assertIn("truncated", str(ds["skipped_files"].values[0, 1]))
        eager = kavo.open_raw(files, channel="BT0", average=2, lazy=False)
        self.assertTrue(np.array_equal(eager["signal"].values, ds["signal"].values,
                                       equal_nan=True))

    def test_refusals(self):
        ds = kavo.open_raw(self.files, channel="BT0", lazy=False)
        with self.assertRaisesRegex(kavo.retrieval.UsageError, "average, dead_time: these "
                                    "settings read the files; give them to open_raw"):
            kavo.retrieve_dataset(ds, average=3, dead_time=2)
        with self.assertRaisesRegex(ValueError, "--ratio-ref-sigma sets the Monte-Carlo"):
            kavo.retrieve_dataset(ds, z_ref=6, ratio_ref_sigma=0.1)  # needs mc
        with self.assertRaisesRegex(ValueError, "retrieve the Dataset first"):
            kavo.to_netcdf(ds, os.path.join(self.tmp, "x.nc"))
        with self.assertRaisesRegex(ValueError, "not a Dataset of kavo.open_raw"):
            kavo.retrieve_dataset(xarray.Dataset())
        with self.assertRaisesRegex(kavo.KavoError, "no file matches"):
            kavo.open_raw(os.path.join(self.tmp, "none*"))

    def test_the_block_call_is_the_profiles_one_by_one(self):
        """kr_retrieve_block gives the bits of kr_retrieve_profile called
        for each profile: every product and figure with its NaNs, and the
        error of a profile the core refuses (retrieved again alone)."""
        from kavo import datasets
        ds = kavo.open_raw(self.files, channel="BT0", average=2, lazy=False)  # with sigma
        no_file = ds.copy(deep=True)
        no_file["files"][0, 1] = 0  # a slot the planning left empty
        cases = (("the defaults", ds, {}),
                 ("a reference and the Monte-Carlo", ds, dict(z_ref=6, mc=5, seed=3)),
                 ("a reference beyond the data: none retrieved", ds, dict(z_ref=40)),
                 ("a profile without a file", no_file, dict(z_ref=6)))
        for what, given, settings in cases:
            with self.subTest(what):
                block = kavo.retrieve_dataset(given, **settings)
                saved = datasets._retrieve_block
                datasets._retrieve_block = datasets._retrieve_each
                try:
                    each = kavo.retrieve_dataset(given, **settings)
                finally:
                    datasets._retrieve_block = saved
                self.assertEqual(sorted(block.data_vars), sorted(each.data_vars))
                for name in each.data_vars:
                    a, b = block[name].values, each[name].values
                    if a.dtype.kind == "f":
                        self.assertTrue(np.array_equal(a.view(np.uint64), b.view(np.uint64)),
                                        name)
                    else:
                        self.assertTrue(np.array_equal(a, b), name)

    def test_a_series_of_nothing_retrieved_writes_nothing(self):
        ds = kavo.open_raw(self.files, channel="BT0", lazy=False)
        r = kavo.retrieve_dataset(ds, z_ref=40)  # beyond the data: no profile retrieved
        self.assertTrue(np.all(r["retrieval_status"].values & 1))
        self.assertTrue(all("beyond" in str(e) or "reference" in str(e)
                            for e in r["retrieval_error"].values.ravel()))
        path = os.path.join(self.tmp, "kept.nc")
        with open(path, "w") as f:
            f.write("the previous file\n")
        with self.assertRaisesRegex(kavo.KavoError, "no profile of the series could be "
                                    "retrieved; no output written"):
            kavo.to_netcdf(r, path)
        with open(path) as f:
            self.assertEqual(f.read(), "the previous file\n")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["kept.nc", "n"])


if __name__ == "__main__":
    unittest.main()
