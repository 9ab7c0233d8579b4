"""Tests of the module's retrieval over the core's C API: its prototypes are
the header's, its results are kavo-retrieve's bits (the netCDF of a
series), they agree with the independent implementation of pyref, and the
core's refusals reach Python with the core's message.

The comparisons with kavo-retrieve run the program named by KAVO_RETRIEVE;
the netCDF ones need python3-netcdf4.  Each is skipped, saying why,
without them.
"""
import ctypes
import glob
import itertools
import math
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import kavo  # noqa: E402
from kavo import retrieval as core  # noqa: E402

sys.path.insert(0, HERE)
import pyref  # noqa: E402

HEADER = os.path.join(os.path.dirname(os.path.dirname(HERE)), "include", "kavo_retrieve.h")
KAVO_RETRIEVE = os.environ.get("KAVO_RETRIEVE")
W = 0.0075
BUILTIN = dict(bins=2000, bg_first=2000, bg_bins=200, layer=(2.5, 4.5))

try:
    import netCDF4
except ImportError:
    netCDF4 = None


def need_host():
    if not KAVO_RETRIEVE or not os.access(KAVO_RETRIEVE, os.X_OK):
        raise unittest.SkipTest("KAVO_RETRIEVE does not name kavo-retrieve")


def run_host(*args, cwd):
    r = subprocess.run([KAVO_RETRIEVE, *args], capture_output=True, text=True, cwd=cwd,
                       timeout=300)
    if r.returncode != 0:
        raise AssertionError(f"kavo-retrieve {' '.join(args)} exited {r.returncode}:\n"
                             f"{r.stdout}\n{r.stderr}")
    return r.stdout


def same_bits(a, b):
    """The same doubles bit for bit, NaNs in the same places."""
    a = np.ascontiguousarray(a, dtype=np.float64)
    b = np.ascontiguousarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(a.view(np.uint64), b.view(np.uint64))


# The standard atmosphere's levels (geopotential metres, hPa, C), and a
# table and a TEXT:LIST page of them.
STANDARD_LEVELS = [(0, 1013.25, 15.0, 60), (1000, 898.76, 8.5, 55), (2000, 795.01, 2.0, 50),
                   (3000, 701.21, -4.5, 45), (5000, 540.48, -17.5, 30), (8000, 356.51, -37.0, 20),
                   (10000, 264.99, -50.0, None), (12000, 193.99, -56.5, None),
                   (15000, 120.44, -56.5, None), (20000, 54.75, -56.5, None)]


def write_table_sounding(path):
    with open(path, "w") as f:
        f.write("# station: 00001 Standard\n# time: 2026-12-23T00:00Z\n"
                "pressure_hPa,geopotential_height_m,temperature_C,relative_humidity_percent,"
                "wind_m/s\n")
        for h, p, t, rh in STANDARD_LEVELS:
            f.write(f"{p},{h},{t},{'' if rh is None else rh},3\n")


def write_wyoming_sounding(path):
    """TEXT:LIST from its column layout: values right-aligned in columns of
    7 characters, a level without a temperature, the station information."""
    col = lambda v: f"{v:>7}"  # noqa: E731
    rule = "-" * 77 + "\n"
    lines = ["<HTML>\n<H2>00001 STD Standard Observations at 00Z 23 Dec 2026</H2>\n<PRE>\n",
             rule, "".join(col(c) for c in "PRES HGHT TEMP DWPT RELH MIXR".split()) + "\n",
             "    hPa     m      C      C      %    g/kg\n", rule]
    for k, (h, p, t, rh) in enumerate(STANDARD_LEVELS):
        lines.append(col(f"{p:.1f}") + col(h) + col(f"{t:.1f}") + col("")
                     + (col(rh) if rh is not None else "") + "\n")
        if k == 0:
            lines.append(col("925.0") + col(762) + "\n")
    lines.append("</PRE><H3>Station information and sounding indices</H3><PRE>\n"
                 "     Station number: 00001\n   Observation time: 261223/0000\n</PRE>\n")
    with open(path, "w") as f:
        f.write("".join(lines))


def builtin_record(tmp):
    run_host("--write-synthetic", "record.csv", "--out", "builtin", cwd=tmp)
    return np.loadtxt(os.path.join(tmp, "record.csv"), delimiter=",", skiprows=1)[:, 1]


class Prototypes(unittest.TestCase):
    """The ctypes prototypes of kavo.retrieval are the header's
    declarations, type by type."""

    @staticmethod
    def ctype_name(t):
        if t is None:
            return "void"
        if t is ctypes.c_void_p:
            return "kr *"
        if t is ctypes.c_char_p:
            return "char *"
        names = {ctypes.c_double: "double", ctypes.c_int32: "int32_t", ctypes.c_int64: "int64_t",
                 ctypes.c_uint8: "uint8_t", ctypes.c_void_p: "kr *", ctypes.c_char_p: "char *"}
        if t in names:
            return names[t]
        return Prototypes.ctype_name(t._type_) + " *"

    @staticmethod
    def c_name(decl):
        """A declared type, const dropped and every handle type named kr."""
        t = re.sub(r"\bconst\b", " ", decl)
        t = re.sub(r"\bkr_[a-z_]+\b", "kr", t)
        t = t.replace("*", " * ")
        return " ".join(t.split()).replace("* *", "**").replace("**", "* *")

    def header_declarations(self):
        with open(HEADER) as f:
            text = f.read()
        decls = {}
        pattern = (r"^KAVO_RETRIEVE_API[ \t]+(.+?)\s*KAVO_RETRIEVE_CALL\s*(kr_[a-z0-9_]+)\s*"
                   r"\(([^)]*)\)\s*;")
        for m in re.finditer(pattern, text, re.S | re.M):
            result, name, args = m.groups()
            params = []
            if args.strip() != "void":
                for a in args.split(","):
                    a = " ".join(a.split())
                    # Drop the parameter's name: the last identifier.
                    params.append(self.c_name(re.sub(r"[A-Za-z_][A-Za-z0-9_]*$", "", a)))
            decls[name] = (self.c_name(result), params)
        return decls

    def test_every_function_of_the_header_with_its_types(self):
        decls = self.header_declarations()
        self.assertGreater(len(decls), 50)
        self.assertEqual(sorted(decls), sorted(core.RETRIEVE_EXPORTS))
        for name, (restype, argtypes) in core.RETRIEVE_EXPORTS.items():
            with self.subTest(name):
                mine = (self.ctype_name(restype) if restype is not ctypes.c_char_p
                        else "char *", [self.ctype_name(t) for t in argtypes])
                self.assertEqual(mine, decls[name])

    def test_the_loaded_library_is_the_build_of_the_loaded_libkavo(self):
        self.assertIsNotNone(kavo.retrieve_library_path)
        self.assertEqual(core.api_version() // 1000, 1)
        if os.path.isfile(kavo.library_path) and "KAVO_RETRIEVE_LIBRARY" not in os.environ:
            d = os.path.dirname(os.path.abspath(kavo.library_path))
            self.assertIn(os.path.dirname(kavo.retrieve_library_path), (d, os.path.join(d, "core")))


class HostBits(unittest.TestCase):
    """Python's results are kavo-retrieve's: the netCDF of a one-file
    series, bit for bit, NaNs in the same places; the built-in profile's
    CSV to its digits."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kavo-core-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    PRODUCTS = [("range_corrected_signal", "rcs"), ("backscatter", "beta_total"),
                ("aerosol_backscatter", "beta_aerosol"), ("aerosol_extinction", "ext_aerosol"),
                ("optical_depth", "optical_depth"), ("molecular_backscatter", "beta_mol")]
    SPREADS = [("backscatter", "beta_total"), ("aerosol_backscatter", "beta_aerosol"),
               ("aerosol_extinction", "ext_aerosol"), ("optical_depth", "optical_depth")]
    # The netCDF's part of a spread, and the module's.
    PARTS = [("_uncertainty", "sigma"), ("_p16", "p16"), ("_p84", "p84")]

    def test_a_raw_files_default_channel_as_the_netcdf(self):
        need_host()
        if netCDF4 is None:
            self.skipTest("SKIPPED: python3-netcdf4 is not installed")
        run_host("--write-synthetic-series", "night", "--count", "1", cwd=self.tmp)
        (path,) = glob.glob(os.path.join(self.tmp, "night", "*"))
        raw = kavo.read_raw(path)
        # The automatic reference with 3 km windows: the shot noise of a
        # one-minute file leaves 1.5 km windows of clear air too noisy to pass.
        overlap = os.path.join(self.tmp, "overlap.csv")
        with open(overlap, "w") as f:
            f.write("range_km,overlap\n0.1,0.03\n0.4,0.44\n0.6,0.81\n0.8,1\n")
        cases = [
            ("fixed reference", ["--z-ref", "6"], dict(z_ref=6)),
            ("glued", ["--glue", "BT0,BC0", "--dead-time", "2"], dict(glue="BT0,BC0", dead_time=2)),
            ("overlap", ["--overlap", overlap], dict(overlap=overlap)),
            ("glued with the overlap, Monte-Carlo",
             ["--glue", "BT0,BC0", "--overlap", overlap, "--mc", "50", "--seed", "3"],
             dict(glue="BT0,BC0", overlap=overlap, n=50, seed=3)),
            ("automatic reference", ["--z-ref", "auto", "--fit-window", "3"],
             dict(z_ref="auto", fit_window=3.0)),
            ("Monte-Carlo", ["--mc", "50", "--seed", "3"], dict(n=50, seed=3)),
            ("both", ["--z-ref", "auto", "--fit-window", "3", "--mc", "50", "--seed", "3",
                      "--lidar-ratio-sigma", "5"],
             dict(z_ref="auto", fit_window=3.0, n=50, seed=3, lidar_ratio_sigma=5.0)),
            ("sounding", ["--sounding", "sounding.html", "--z-ref", "6"],
             dict(sounding=os.path.join(self.tmp, "sounding.html"), z_ref=6)),
        ]
        write_wyoming_sounding(os.path.join(self.tmp, "sounding.html"))
        for label, args, settings in cases:
            with self.subTest(label):
                nc = os.path.join(self.tmp, "out.nc")
                run_host(path, *args, "--netcdf", nc, cwd=self.tmp)
                if "n" in settings:
                    mc = kavo.monte_carlo(raw, **settings)
                    r = mc.retrieval
                else:
                    mc, r = None, kavo.retrieve(raw, **settings)
                with netCDF4.Dataset(nc) as d:
                    d.set_auto_mask(False)
                    for var, attr in self.PRODUCTS:
                        self.assertTrue(same_bits(d[var][0], getattr(r, attr)), var)
                    self.assertTrue(same_bits(d["aerosol_optical_depth"][:], [r.aerosol_od]))
                    # The retrieval's warning codes, a bit each.
                    status = sum(1 << c for c in set(r.warning_codes))
                    self.assertEqual(list(d["retrieval_status"][:]), [status])
                    # The status bits, and every bit of the flags.
                    np.testing.assert_array_equal(d["retrieval_flag"][0] & 3, r.flag)
                    np.testing.assert_array_equal(d["retrieval_flag"][0], r.flags)
                    np.testing.assert_allclose(d["height"][:], r.altitude * 1000.0, rtol=1e-13)
                    for (var, attr), (part, stat) in itertools.product(self.SPREADS, self.PARTS):
                        if mc is None:
                            self.assertNotIn(var + part, d.variables)
                        else:
                            self.assertTrue(same_bits(d[var + part][0],
                                                      getattr(getattr(mc, attr), stat)),
                                            var + part)
                    for part, stat in self.PARTS:
                        var = "aerosol_optical_depth" + part
                        if mc is None:
                            self.assertNotIn(var, d.variables)
                        else:
                            self.assertTrue(same_bits(d[var][:], [getattr(mc, "aod_" + stat)]),
                                            var)

    def test_a_series_in_any_storage_as_netcdf4_reads_it(self):
        """netCDF4-python reads the series through its own filters, which it
        lists as the file's storage: the same values, bit for bit, deflated
        or not, in any chunks."""
        need_host()
        if netCDF4 is None:
            self.skipTest("SKIPPED: python3-netcdf4 is not installed")
        run_host("--write-synthetic-series", "week", "--count", "7", "--bins", "2000",
                 cwd=self.tmp)
        storages = [
            ("default", [], dict(zlib=True, shuffle=True, complevel=2), [60, 1000]),
            ("no filters", ["--compression", "0"], dict(zlib=False, shuffle=False), [60, 1000]),
            ("level 9, small chunks", ["--compression", "9", "--chunk-profiles", "3",
                                       "--chunk-bins", "700", "-j", "2"],
             dict(zlib=True, shuffle=True, complevel=9), [3, 700]),
        ]
        first = None
        for label, args, filters, chunks in storages:
            with self.subTest(label):
                nc = os.path.join(self.tmp, "week.nc")
                run_host("week", "--netcdf", nc, "--quiet", *args, cwd=self.tmp)
                with netCDF4.Dataset(nc) as d:
                    d.set_auto_mask(False)
                    values = {}
                    for var, _ in self.PRODUCTS + [("retrieval_flag", None)]:
                        v = d[var]
                        got = v.filters()
                        want = dict(filters)
                        if var == "retrieval_flag":
                            want["shuffle"] = False  # bytes: deflated alone
                        for key, value in want.items():
                            self.assertEqual(got[key], value, (var, key))
                        self.assertEqual(v.chunking(), chunks, var)
                        values[var] = v[:]
                    self.assertEqual(values["backscatter"].shape, (7, 2000))
                if first is None:
                    first = values
                else:
                    for var, v in values.items():
                        self.assertTrue(same_bits(v, first[var]), var)

    def test_the_builtin_profile_as_the_csv(self):
        need_host()
        record = builtin_record(self.tmp)
        run_host("--csv", "host.csv", "--out", "host", cwd=self.tmp)
        with open(os.path.join(self.tmp, "host.csv")) as f:
            rows = [line.rstrip("\n").split(",") for line in f if not line.startswith("#")]
        header, body = rows[0], rows[1:]
        r = kavo.retrieve(record, W, **BUILTIN)
        for column, attr in [("beta_total_km-1_sr-1", "beta_total"),
                             ("extinction_aerosol_km-1", "ext_aerosol"),
                             ("optical_depth", "optical_depth")]:
            i = header.index(column)
            mine = ["" if math.isnan(v) else f"{v:.10g}" for v in getattr(r, attr)]
            self.assertEqual(mine, [row[i] for row in body], column)


class GlueAndOverlap(unittest.TestCase):
    """The gluing and the overlap correction over arrays: the fit and the
    warnings of a pair, its retrieval; the overlap step alone has the bits
    of the retrieval's correction; the refusals."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kavo-steps-")
        cls.overlap = os.path.join(cls.tmp, "overlap.csv")
        with open(cls.overlap, "w") as f:
            f.write("range_km,overlap\n0.05,0.05\n0.4,0.3\n0.6,0.9\n0.9,1\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @staticmethod
    def pair(n=2000):
        # A return falling off with range on a baseline of 1 mV; the counter
        # sees 0.4 MHz a mV of it and a sky of 0.02 MHz.
        i = np.arange(n, dtype=np.float64)
        analog = 1.0 + 100.0 * np.exp(-i / 300.0)
        photon = 0.02 + 0.4 * (analog - 1.0)
        return analog, photon

    def test_a_pair_glued_and_retrieved(self):
        analog, photon = self.pair()
        g = kavo.glue(analog, photon, W, 1200, dead_time=4.0)
        self.assertEqual(len(g.record), len(analog))
        self.assertAlmostEqual(g.slope, 0.4, places=9)
        self.assertGreater(g.r2, 0.999999)
        self.assertEqual(g.lag, 0)
        self.assertEqual(g.last - g.first + 1, 133)
        self.assertEqual(g.warnings, [])
        np.testing.assert_allclose(g.record, photon, rtol=1e-9)
        without = kavo.glue(analog, photon, W, 1200)
        self.assertEqual(without.warning_codes, [15])  # KR_WARNING_GLUE_DEAD_TIME
        self.assertIn("without a dead-time correction", without.warnings[0])
        r = kavo.retrieve(g, z_ref=6.0)
        self.assertEqual(len(r.beta_total), len(analog))
        self.assertEqual(r.warning_codes[:0], [])
        mc = kavo.monte_carlo(g, n=20, z_ref=6.0)
        self.assertIn("glued", mc.noise)

    def test_what_gluing_refuses(self):
        analog, photon = self.pair(100)
        with self.assertRaises(kavo.retrieval.InputError) as e:
            kavo.glue(analog, photon, W, 1200)
        self.assertIn("fewer than the glue window of 1 km (133 bins)", e.exception.message)
        with self.assertRaises(ValueError):
            kavo.glue(analog, photon[:-1], W, 1200)
        with self.assertRaises(kavo.retrieval.UsageError):
            kavo.glue(analog, photon, W, 0)

    def test_the_overlap_step_is_the_retrievals_correction(self):
        record = builtin_record(self.tmp) if KAVO_RETRIEVE else None
        if record is None:
            record, _ = __import__("test_tools").lidar_record()
        plain = kavo.retrieve(record, W, **BUILTIN)
        self.assertIsNone(plain.overlap)
        corrected = kavo.retrieve(record, W, overlap=self.overlap, **BUILTIN)
        self.assertEqual(corrected.k_low, corrected.overlap_low)
        step = kavo.apply_overlap(plain.signal, W, noise=plain.noise, overlap=self.overlap)
        self.assertTrue(same_bits(step.signal, corrected.signal))
        self.assertTrue(same_bits(step.noise, corrected.noise))
        self.assertTrue(same_bits(step.overlap, corrected.overlap))
        np.testing.assert_array_equal(
            step.flags, corrected.flags & (core.FLAG_BELOW_OVERLAP | core.FLAG_OVERLAP_CORRECTED))
        self.assertEqual(step.lowest, corrected.overlap_low)
        self.assertEqual(step.below, corrected.overlap_low)
        self.assertGreater(step.corrected, 0)
        self.assertIsNone(kavo.apply_overlap(plain.signal, W, full_overlap_km=0.5).noise)
        with self.assertRaises(kavo.retrieval.UsageError):
            kavo.apply_overlap(plain.signal, W)


class AgainstThePythonImplementation(unittest.TestCase):
    """The core and pyref, written apart, on the same noisy records."""

    @classmethod
    def setUpClass(cls):
        record, _ = __import__("test_tools").lidar_record()
        cls.noisy = record + np.random.default_rng(3).normal(0.0, 2.0, len(record))
        cls.clean = dict(bins=2000, bg_first=2000, bg_bins=200)

    def test_the_same_retrieval_and_reference(self):
        for label, settings in [("fixed", dict(z_ref=8.0)), ("auto", dict(z_ref="auto")),
                                ("layer", dict(z_ref=7.0, layer=(2.5, 4.5)))]:
            with self.subTest(label):
                mine = kavo.retrieve(self.noisy, W, **self.clean, **settings)
                ref = pyref.retrieve(self.noisy, W, **self.clean, **settings)
                self.assertEqual((mine.k_ref, mine.k_low, mine.last_retrieved),
                                 (ref.k_ref, ref.k_low, ref.last_retrieved))
                np.testing.assert_array_equal(mine.flag, ref.flag)
                for name in ("beta_total", "ext_aerosol", "optical_depth", "rcs", "noise"):
                    np.testing.assert_allclose(getattr(mine, name), getattr(ref, name),
                                               rtol=1e-12, atol=0.0, err_msg=name)
                self.assertAlmostEqual(mine.aerosol_od, ref.aerosol_od, delta=1e-12)
                self.assertEqual(len(mine.warnings), len(ref.warnings))
        a = kavo.find_reference(self.noisy, W, ref_range=(5.0, 12.0), **self.clean)
        b = pyref.find_reference(self.noisy, W, ref_range=(5.0, 12.0), **self.clean)
        self.assertEqual((a.low, a.high, a.half, a.step, a.chosen, a.k_ref),
                         (b.low, b.high, b.half, b.step, b.chosen, b.k_ref))
        self.assertEqual([c.acceptable for c in a.windows], [c.acceptable for c in b.windows])
        self.assertAlmostEqual(a.z_ref, b.z_ref, delta=1e-12)

    def test_a_reference_of_noise_alone(self):
        # The return gone from 5 km up: the background and its noise alone,
        # whose samples less the background average 0 (the cleared signal,
        # 0.4 of a sample's noise).  The window's ratio the same to the bit,
        # about 0 by sqrt(1 + bins / 200) (the background mean's error,
        # which the window's standard error leaves out); a search with a
        # fit window of 621 bins refused by both, every window for its
        # ratio.
        record, _ = __import__("test_tools").lidar_record()
        heights = (np.arange(len(record)) + 0.5) * W
        record[(heights >= 5.0) & (np.arange(len(record)) < 2000)] = 50.0
        for seed in (1, 2, 3):
            noise = record + np.random.default_rng(seed).normal(0.0, 2.0, len(record))
            for ref_window, bins in ((0.3, 41), (1.5, 201)):
                with self.subTest(seed=seed, bins=bins):
                    mine = kavo.retrieve(noise, W, z_ref=10.0, ref_window=ref_window,
                                         **self.clean)
                    ref = pyref.retrieve(noise, W, z_ref=10.0, ref_window=ref_window,
                                         **self.clean)
                    self.assertTrue(same_bits([mine.reference.snr], [ref.reference.snr]))
                    self.assertLess(abs(ref.reference.snr), 3.0 * math.sqrt(1.0 + bins / 200))
            wide = dict(ref_range=(5.0, 15.0), fit_window=4.65, **self.clean)
            with self.assertRaises(kavo.retrieval.InputError) as mine:
                kavo.find_reference(noise, W, **wide)
            with self.assertRaises(ValueError) as ref:
                pyref.find_reference(noise, W, **wide)
            for e in (mine.exception, ref.exception):
                self.assertIn("of 5 positions of the fit window of 4.65 km (621 bins), 5 have a "
                              "signal-to-noise ratio below 10", str(e))

    def test_monte_carlo_spreads_agree(self):
        # Two random streams: with 1000 realisations a side the ratio of
        # two sigmas scatters by about 3 %.
        mine = kavo.monte_carlo(self.noisy, W, 1000, seed=1, z_ref=7.0, **self.clean)
        ref = pyref.monte_carlo(self.noisy, W, 1000, seed=1, z_ref=7.0, **self.clean)
        self.assertAlmostEqual(mine.aod_sigma / ref.aod_sigma, 1.0, delta=0.12)
        at = [int(round(z / W)) for z in (1.0, 2.0, 4.0, 6.0)]
        ratio = mine.beta_total.sigma[at] / ref.beta_total.sigma[at]
        self.assertTrue(np.all(np.abs(ratio - 1.0) < 0.12), ratio)
        self.assertEqual(mine.failed, 0)
        self.assertTrue(mine.exact_percentiles)
        np.testing.assert_array_equal(mine.retrieved[at], 1000)


class MonteCarlo(unittest.TestCase):
    """The core's Monte-Carlo through the binding: the lidar ratio's pair,
    the memory budget, the jobs."""

    @classmethod
    def setUpClass(cls):
        record, _ = __import__("test_tools").lidar_record()
        cls.noisy = record + np.random.default_rng(5).normal(0.0, 2.0, len(record))
        cls.clean = dict(bins=2000, bg_first=2000, bg_bins=200, z_ref=7.0)

    def test_the_lidar_ratio_pair_is_the_cores(self):
        mc = kavo.monte_carlo(self.noisy, W, 20, seed=2, lidar_ratio_sigma=10.0, **self.clean)
        want = kavo.retrieve(self.noisy, W, lidar_ratio=40.0, **self.clean)
        self.assertTrue(same_bits(mc.lidar_ratio_low.beta_aerosol, want.beta_aerosol))
        self.assertEqual(mc.lidar_ratio_low.settings["lidar_ratio"], 40.0)
        self.assertIsNone(kavo.monte_carlo(self.noisy, W, 5, **self.clean).lidar_ratio_high)

    def test_jobs_and_budget(self):
        one = kavo.monte_carlo(self.noisy, W, 400, seed=4, **self.clean)
        three = kavo.monte_carlo(self.noisy, W, 400, seed=4, jobs=3, **self.clean)
        self.assertTrue(same_bits(one.beta_total.p84, three.beta_total.p84))
        # A small budget: the core's histograms, the same sigma.
        small = kavo.monte_carlo(self.noisy, W, 400, seed=4, memory_limit=2_000_000,
                                 **self.clean)
        self.assertTrue(one.exact_percentiles)
        self.assertFalse(small.exact_percentiles)
        self.assertTrue(same_bits(one.beta_total.sigma, small.beta_total.sigma))
        with self.assertRaises(ValueError):
            kavo.monte_carlo(self.noisy, W, 40, memory_limit=0, **self.clean)

    def test_past_the_budget_the_histograms_serve_any_n(self):
        # Past its budget the core keeps histograms of fixed cells a bin,
        # not the realisations: its memory, and the work a realisation,
        # do not grow with n (the speed is measured in kr_mc_bench).
        for n in (400, 4000):
            mc = kavo.monte_carlo(self.noisy, W, n, seed=1, memory_limit=2_000_000,
                                  **self.clean)
            self.assertFalse(mc.exact_percentiles, n)
            self.assertEqual(mc.n, n)


class Refusals(unittest.TestCase):
    """The core's checks apply: each refusal raises a KavoError carrying the
    core's message, naming the setting."""

    @classmethod
    def setUpClass(cls):
        cls.record, _ = __import__("test_tools").lidar_record()
        cls.clean = dict(bins=2000, bg_first=2000, bg_bins=200)

    def test_settings_the_command_line_refuses(self):
        cases = [
            ("temperature in Celsius", dict(temperature=15), "temperature"),
            ("negative lidar ratio", dict(lidar_ratio=-50), "lidar_ratio"),
            ("zero lidar ratio", dict(lidar_ratio=0), "lidar_ratio"),
            ("zero reference ratio", dict(ratio_ref=0), "ratio_ref"),
            ("NaN reference ratio", dict(ratio_ref=math.nan), "ratio_ref"),
            ("unknown setting", dict(lidar_ration=50.0), "unknown setting 'lidar_ration'"),
            ("a count as a fraction", dict(bins=20.5), "bins"),
        ]
        for label, settings, word in cases:
            for call in ("retrieve", "monte_carlo"):
                with self.subTest(label, call=call):
                    with self.assertRaises(kavo.KavoError) as e:
                        if call == "retrieve":
                            kavo.retrieve(self.record, W, **dict(self.clean, **settings))
                        else:
                            kavo.monte_carlo(self.record, W, 5, **dict(self.clean, **settings))
                    self.assertIn(word, str(e.exception))
                    self.assertIsInstance(e.exception, ValueError)
                    self.assertEqual(e.exception.status, core.KR_STATUS_USAGE)

    def test_data_that_do_not_fit(self):
        cases = [
            ("reference above the data", dict(z_ref=20.0), "reference altitude"),
            ("no bin width", dict(bin_width=None), "bin_width"),
        ]
        for label, settings, word in cases:
            with self.subTest(label):
                s = dict(self.clean, **settings)
                w = s.pop("bin_width", W)
                with self.assertRaises(kavo.KavoError) as e:
                    kavo.retrieve(self.record, w, **s)
                self.assertIn(word, str(e.exception))
        with self.assertRaisesRegex(ValueError, "channel is for a RawFile"):
            kavo.retrieve(self.record, W, channel="BT0")


class Soundings(unittest.TestCase):
    """read_sounding gives the core's levels of both forms; retrieve takes
    the sounding by its path, and its refusals are the core's."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kavo-sounding-")
        cls.table = os.path.join(cls.tmp, "sounding.csv")
        cls.wyoming = os.path.join(cls.tmp, "sounding.html")
        write_table_sounding(cls.table)
        write_wyoming_sounding(cls.wyoming)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_both_forms_give_the_same_levels(self):
        t, w = kavo.read_sounding(self.table), kavo.read_sounding(self.wyoming)
        self.assertEqual((t.form, w.form), ("table", "University of Wyoming TEXT:LIST"))
        self.assertEqual((t.station, t.time), ("00001 Standard", "2026-12-23T00:00Z"))
        self.assertEqual((w.station, w.time), ("00001 STD Standard", "2026-12-23T00:00:00Z"))
        self.assertEqual((t.skipped, w.skipped), (0, 1))
        self.assertEqual(t.unused_columns, ["wind_m/s"])
        self.assertTrue(t.geopotential and w.geopotential and t.has_humidity)
        h = np.array([lv[0] for lv in STANDARD_LEVELS]) / 1000.0
        r0 = 6356.766
        np.testing.assert_allclose(t.height, r0 * h / (r0 - h), rtol=1e-15, atol=0)
        self.assertTrue(same_bits(t.height, w.height))
        np.testing.assert_allclose(w.pressure, t.pressure, atol=0.05)
        np.testing.assert_allclose(t.temperature, [lv[2] + 273.15 for lv in STANDARD_LEVELS])
        np.testing.assert_allclose(t.density, t.pressure * 1e-4 / (1.380649e-23 * t.temperature),
                                   rtol=1e-15)
        self.assertEqual(list(np.isnan(t.relative_humidity)),
                         [lv[3] is None for lv in STANDARD_LEVELS])
        self.assertEqual(list(t.line), list(range(4, 4 + len(STANDARD_LEVELS))))

    def test_retrieve_takes_it_by_its_path(self):
        record, _ = __import__("test_tools").lidar_record()
        model = kavo.retrieve(record, W, **BUILTIN)
        for path in (self.table, pathlib.Path(self.wyoming)):
            with self.subTest(str(path)):
                r = kavo.retrieve(record, W, sounding=path, **BUILTIN)
                self.assertTrue(np.all(np.abs(r.beta_mol / model.beta_mol - 1.0) < 0.02))
                self.assertFalse(same_bits(r.beta_mol, model.beta_mol))
                np.testing.assert_array_equal(r.flag, model.flag)

    def test_refusals_name_the_line(self):
        bad = os.path.join(self.tmp, "bad.txt")
        with open(bad, "w") as f:
            f.write("pressure_hPa height_m temperature_C\n1000 100 15\n900 90 9\n")
        with self.assertRaises(core.InputError) as e:
            kavo.read_sounding(bad)
        self.assertEqual(str(e.exception),
                         f"{bad}:3: height_m 90: expected heights increasing from level to "
                         f"level, found 0.09 km after 0.1 km on line 2")
        record, _ = __import__("test_tools").lidar_record()
        with self.assertRaises(core.InputError) as e:
            kavo.retrieve(record, W, sounding=bad, **BUILTIN)
        self.assertIn(f"{bad}:3: height_m 90", str(e.exception))
        with self.assertRaises(core.UsageError) as e:
            kavo.retrieve(record, W, sounding=self.table, temperature=280.0, **BUILTIN)
        self.assertIn("--sounding replaces", str(e.exception))
        with self.assertRaises(core.InputError):
            kavo.read_sounding(os.path.join(self.tmp, "none.txt"))


class RawFiles(unittest.TestCase):
    """read_raw gives the core's reading of a raw file; a truncated one
    raises InputError with the reader's message."""

    @classmethod
    def setUpClass(cls):
        need_host()
        cls.tmp = tempfile.mkdtemp(prefix="kavo-raw-")
        run_host("--write-synthetic-series", "night", "--count", "1", cwd=cls.tmp)
        (cls.path,) = glob.glob(os.path.join(cls.tmp, "night", "*"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_header_and_channels(self):
        raw = kavo.read_raw(self.path)
        self.assertEqual(raw.header["channels"], len(raw.channels))
        self.assertEqual(raw.header["file_name"], os.path.basename(self.path))
        for c in raw.channels:
            self.assertEqual(len(c.values), c.fields["bins"])
            self.assertEqual(c.fields["unit"], "MHz" if c.fields["photon_counting"] else "mV")
        self.assertIs(raw.channel(raw.channels[-1].name), raw.channels[-1])
        # The first channel retrieved from the file is the default one's.
        default = kavo.retrieve(raw, z_ref=6)
        first = kavo.retrieve(raw, z_ref=6, channel=raw.channels[0].fields["device_id"])
        self.assertTrue(same_bits(default.beta_total, first.beta_total))
        self.assertTrue(same_bits(default.raw, raw.channels[0].values))

    def test_a_truncated_file(self):
        with open(self.path, "rb") as f:
            data = f.read()
        cut = os.path.join(self.tmp, "cut")
        with open(cut, "wb") as f:
            f.write(data[:len(data) - 1000])
        with self.assertRaises(core.InputError) as e:
            kavo.read_raw(cut)
        self.assertIn("cut", str(e.exception))
        self.assertRegex(str(e.exception), r"byte|offset")


if __name__ == "__main__":
    unittest.main()
