"""Tests of the independent implementation in Python (pyref: the
retrieval, reference search and Monte-Carlo uncertainty written over the
fourteen exports), the reference the core is compared with: the retrieval
gives kavo-retrieve's numbers, the search picks clean air and fails
cleanly in cloud, the Monte-Carlo spread is the scatter of independent
noisy profiles, and the host and this implementation agree on the same
files.

The comparisons with the host run kavo-retrieve named by KAVO_RETRIEVE and
are skipped without it, e.g.
    KAVO_LIBRARY=build/ci/libKavo.so KAVO_RETRIEVE=build/ci/apps/kavo-retrieve \\
        python3 -m unittest discover -s python/tests
"""
import math
import os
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

sys.path.insert(0, HERE)
import pyref  # noqa: E402
from pyref import reference, retrieval, uncertainty  # noqa: E402

W = 0.0075          # km, the bin width of the lidar records here
BINS = 2000         # 15 km
BACKGROUND_BINS = 200
CLEAN = dict(bins=BINS, bg_first=BINS, bg_bins=BACKGROUND_BINS)
HEIGHTS_KM = (1.0, 2.0, 4.0, 6.0)


def boundary_layer(z):
    """Aerosol backscatter, km^-1 sr^-1: a boundary layer of 1.2 km and a
    layer at 3.5 km (the host's built-in profile)."""
    return (2.0e-3 * 0.5 * (1.0 - np.tanh((z - 1.2) / 0.15))
            + 1.5e-3 * np.exp(-0.5 * ((z - 3.5) / 0.25) ** 2))


def lidar_record(aerosol=boundary_layer, lidar_ratio=50.0, constant=1.0e7, background=50.0):
    """The single-scattering lidar equation on BINS bins of W km, followed by
    BACKGROUND_BINS bins of background: C beta T^2 / r^2 + B, with the
    library's molecular atmosphere and the optical depth integrated on a
    grid eight times finer than the bins.  Returns the record and the true
    aerosol extinction on the bin centres."""
    sub = 8
    fine = np.arange(BINS * sub + 1) * (W / sub)
    beta_mol = kavo.kavo(fine, 288.15, 1013.0) * kavo.Calc_Betray_Coef(5320.0)
    beta_aer = aerosol(fine)
    alpha = lidar_ratio * beta_aer + 8.0 * math.pi / 3.0 * beta_mol
    tau = np.concatenate(([0.0], np.cumsum(0.5 * (alpha[1:] + alpha[:-1]) * (W / sub))))
    centre = np.arange(BINS) * sub + sub // 2
    r = fine[centre]
    signal = constant * (beta_aer + beta_mol)[centre] * np.exp(-2.0 * tau[centre]) / r ** 2
    record = np.concatenate((signal, np.zeros(BACKGROUND_BINS))) + background
    return record, lidar_ratio * beta_aer[centre]


def true_aod(ext_aer, r):
    """The trapezoid over the retrieved bins, as the host's truth report."""
    span = ext_aer[r.k_low:r.last_retrieved + 1]
    return float(np.sum(0.5 * (span[1:] + span[:-1])) * W)


def bins_at(r, heights=HEIGHTS_KM):
    return [int(np.argmin(np.abs(r.altitude - z))) for z in heights]


KAVO_RETRIEVE = os.environ.get("KAVO_RETRIEVE")


def host_help():
    if not KAVO_RETRIEVE or not os.access(KAVO_RETRIEVE, os.X_OK):
        return None
    return subprocess.run([KAVO_RETRIEVE, "--help"], capture_output=True, text=True,
                          timeout=60).stdout


HOST_HELP = host_help()


def need_host(*options):
    """Skips unless KAVO_RETRIEVE names a kavo-retrieve whose --help has the
    options."""
    if HOST_HELP is None:
        raise unittest.SkipTest("KAVO_RETRIEVE does not name kavo-retrieve (set it to "
                                "build/<preset>/apps/kavo-retrieve)")
    for o in options:
        if o not in HOST_HELP:
            raise unittest.SkipTest(f"{KAVO_RETRIEVE} has no {o} (see its --help)")


def run_host(*args, cwd):
    r = subprocess.run([KAVO_RETRIEVE, *args], capture_output=True, text=True, cwd=cwd,
                       timeout=300)
    if r.returncode != 0:
        raise AssertionError(f"kavo-retrieve {' '.join(args)} exited {r.returncode}:\n"
                             f"{r.stdout}\n{r.stderr}")
    return r.stdout


def read_host_csv(path):
    """The '#' metadata as a dict and the columns as float arrays (NaN for
    an empty field)."""
    meta, rows = {}, []
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                key, _, value = line[1:].strip().partition(": ")
                meta[key] = value
            else:
                rows.append(line.rstrip("\n").split(","))
    header, body = rows[0], rows[1:]
    columns = {name: np.array([float(row[i]) if row[i] else math.nan for row in body])
               for i, name in enumerate(header)}
    raw = {name: [row[i] for row in body] for i, name in enumerate(header)}
    return meta, columns, raw


class HostDirectory(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kavo-tools-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def load_profile(self, name):
        data = np.loadtxt(self.path(name), delimiter=",", skiprows=1)
        return data[:, 1], float(data[1, 0] - data[0, 0])

    COLUMNS = {
        "height_km": "altitude", "raw": "raw", "range_corrected": "rcs",
        "beta_total_km-1_sr-1": "beta_total", "beta_molecular_km-1_sr-1": "beta_mol",
        "beta_aerosol_km-1_sr-1": "beta_aerosol", "extinction_km-1": "extinction",
        "extinction_aerosol_km-1": "ext_aerosol", "optical_depth": "optical_depth",
    }

    def assert_same_columns(self, r, text, columns=None):
        """The retrieval's arrays printed as the host prints them (%.10g,
        an empty field for NaN) are the host CSV's fields."""
        for column, values in (columns or {c: getattr(r, a) for c, a in self.COLUMNS.items()}
                               ).items():
            mine = ["" if math.isnan(v) else f"{v:.10g}" for v in values]
            self.assertEqual(len(mine), len(text[column]), column)
            bad = [i for i, (a, b) in enumerate(zip(mine, text[column])) if a != b]
            self.assertFalse(bad, f"{column}: bins {bad[:5]}: host "
                             f"{[text[column][i] for i in bad[:5]]}, "
                             f"module {[mine[i] for i in bad[:5]]}")


class Retrieval(HostDirectory):
    """retrieve() is kavo-retrieve's pipeline: on the built-in profile's
    record, every column of the host's CSV to its 10 significant digits."""
    # The record read with the defaults for a file (background window the
    # last tenth, overlapping the signal's tail), with the built-in's window,
    # with the trigger delay, a lower reference, a layer, a last bin.
    CASES = [
        ("file defaults", [], {}),
        ("background window", ["--bins", "2000", "--bg-first", "2000", "--bg-bins", "200",
                               "--z-ref", "6.5", "--ref-window", "0.45", "--lidar-ratio", "45",
                               "--layer", "2.5,4.5"],
         dict(bins=2000, bg_first=2000, bg_bins=200, z_ref=6.5, ref_window=0.45,
              lidar_ratio=45.0, layer=(2.5, 4.5))),
        ("delay and last bin", ["--delayed", "--last-bin", "700", "--z-low", "0.5",
                                "--ratio-ref", "1.05", "--fit-window", "0.9",
                                "--wavelength", "3550", "--temperature", "280", "--pressure",
                                "990"],
         dict(delayed=True, last_bin=700, z_low=0.5, ratio_ref=1.05, fit_window=0.9,
              wavelength=3550.0, temperature=280.0, pressure=990.0)),
    ]

    def test_columns_of_the_host_csv_to_10_digits(self):
        need_host()
        run_host("--write-synthetic", "record.csv", "--out", "builtin", cwd=self.tmp)
        raw, width = self.load_profile("record.csv")
        self.assertAlmostEqual(width, W, places=12)
        for name, args, settings in self.CASES:
            with self.subTest(name):
                if "--delayed" in args:
                    # The delayed record's ranges start 27 bins out: bin 0 is
                    # the first sample, as the host takes it without a range
                    # column.
                    np.savetxt(self.path("delayed.csv"), raw, fmt="%.17g")
                    source = "delayed.csv"
                    args = args + ["--bin-width", str(W)]
                else:
                    source = "record.csv"
                out = run_host(source, *args, "--csv", "host.csv", "--out", "host", cwd=self.tmp)
                meta, _, text = read_host_csv(self.path("host.csv"))
                r = pyref.retrieve(raw, W, **settings)
                self.assert_same_columns(r, text)
                self.assertEqual(meta["reference_bin"],
                                 f"{r.k_ref} at {r.altitude[r.k_ref]:.6g} km")
                self.assertIn(f"value {r.reference.rcs:.10g}", meta["reference_window"])
                self.assertIn(f"slope {r.fit.slope:.5g} +- {r.fit.slope_sigma:.3g}",
                              meta["rayleigh_fit"])
                self.assertEqual(meta["aerosol_optical_depth"], f"{r.aerosol_od:.6g}")
                self.assertEqual(meta["retrieved_bins"],
                                 f"{r.k_low} to {r.last_retrieved}, {r.cleared} cleared")
                if r.layer:
                    self.assertIn(f"layer S coefficient: {r.layer['s_beta']:.6g} ", out)
                    self.assertIn(f"layer A coefficient: {r.layer['a_beta']:.6g} ", out)
                    self.assertIn(f"aerosol optical depth {r.layer['aerosol_od']:.6f}", out)
                self.assertEqual(bool(r.warnings), any(k.startswith("warning") for k in meta))

    def test_settings_that_do_not_fit_the_profile(self):
        record, _ = lidar_record()
        cases = [
            ("reference above the data", dict(z_ref=20.0), "reference altitude 20 km is outside"),
            ("reference below the lower altitude", dict(z_ref=0.1), "not above the lower"),
            ("no bin between", dict(z_ref=0.2, z_low=0.199), "no bin lies between"),
            ("lower altitude below the data", dict(z_low=-1.0), "below the profile"),
            ("background window beyond", dict(bg_first=2150, bg_bins=100), "is beyond"),
            ("empty background window", dict(bg_bins=0), "empty"),
            ("one bin", dict(bins=1), "at least 2 bins"),
            ("more bins than samples", dict(bins=5000), "only 2200"),
            ("wavelength without a row", dict(wavelength=10640.0), "cross_section="),
            ("layer outside", dict(layer=(14.0, 17.0)), "is outside the profile"),
            ("layer of one bin", dict(layer=(3.0, 3.001)), "less than one bin interval"),
            ("z_ref neither km nor auto", dict(z_ref="high"), "'auto'"),
            # The background window inside the return: nothing is left at 14 km.
            ("no signal at the reference", dict(bins=2000, bg_first=0, bg_bins=50,
                                                z_ref=14.0), "no signal left"),
        ]
        for name, settings, message in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(ValueError, re.escape(message)):
                    pyref.retrieve(record, W, **settings)
        with self.assertRaises(TypeError):
            pyref.retrieve(record, W, zref=8.0)

    def test_warnings_for_a_reference_in_an_aerosol_layer(self):
        record, _ = lidar_record()
        noisy = record + np.random.default_rng(3).normal(0.0, 2.0, len(record))
        clean = pyref.retrieve(noisy, W, z_ref=8.0, **CLEAN)
        self.assertEqual(clean.warnings, [])
        self.assertTrue(clean.fit.follows_molecular_profile())
        inside = pyref.retrieve(noisy, W, z_ref=3.5, fit_window=0.6, **CLEAN)
        self.assertFalse(inside.fit.follows_molecular_profile())
        self.assertTrue(any("does not follow the molecular profile" in w
                            for w in inside.warnings), inside.warnings)
        # At 14 km the signal is 8.5 over the background of 50.
        far = pyref.retrieve(record + np.random.default_rng(4).normal(0.0, 40.0, len(record)), W,
                            z_ref=14.0, **CLEAN)
        self.assertLess(far.reference.snr, reference.MIN_SNR)
        self.assertTrue(any("signal-to-noise ratio" in w for w in far.warnings), far.warnings)

    def test_retrieval_is_close_to_the_truth_and_flags_the_bins(self):
        record, ext_aer = lidar_record()
        r = pyref.retrieve(record, W, z_ref=8.0, **CLEAN)
        span = slice(r.k_low, r.last_retrieved + 1)
        self.assertTrue(np.all(r.flag[span] == retrieval.FLAG_RETRIEVED))
        self.assertTrue(np.all(r.flag[:r.k_low] == retrieval.FLAG_BELOW_LOWEST))
        self.assertTrue(np.all(r.flag[r.k_ref:] == retrieval.FLAG_ABOVE_TOP))
        self.assertTrue(np.all(np.isnan(r.beta_total[r.k_ref:])))
        self.assertLess(abs(r.aerosol_od / true_aod(ext_aer, r) - 1.0), 1e-3)
        np.testing.assert_allclose(r.ext_aerosol[span], ext_aer[span], rtol=0.0,
                                   atol=1e-3 * ext_aer.max())


class ReferenceSearch(unittest.TestCase):
    """find_reference and retrieve(z_ref="auto") pick a window of clean air
    by the Rayleigh fit."""

    @staticmethod
    def high_layer(z):
        # The boundary layer and a layer from 3.5 to 6.5 km with sharp
        # edges, across the bottom of the search range: clean air above 6.6
        # km.
        return boundary_layer(z) + 1.0e-3 * (np.tanh((z - 3.5) / 0.03)
                                             - np.tanh((z - 6.5) / 0.03))

    def test_a_layer_high_in_the_range_leaves_the_clean_air_above(self):
        record, ext_aer = lidar_record(self.high_layer)
        noisy = record + np.random.default_rng(11).normal(0.0, 2.0, len(record))
        search = pyref.find_reference(noisy, W, **CLEAN)
        best = search.best()
        # The whole fit window above the layer.
        bottom = search.altitude - search.half * W
        self.assertGreaterEqual(bottom, 6.5)
        self.assertTrue(best.acceptable and best.snr >= reference.MIN_SNR)
        self.assertEqual(search.step, (2 * search.half + 1) // 4)
        # Every other acceptable window has a lower signal-to-noise ratio.
        for c in search.windows:
            if c.acceptable and c is not best:
                self.assertLess(c.snr, best.snr)
        # Windows over the layer were tried and refused.
        over = [c.acceptable for c in search.windows if c.centre * W < 6.0]
        self.assertTrue(over and not any(over))
        r = pyref.retrieve(noisy, W, z_ref="auto", **CLEAN)
        self.assertEqual(r.k_ref, best.centre)
        self.assertEqual(r.fit, best.fit)
        self.assertIs(type(r.search), reference.ReferenceSearch)

    def test_at_low_noise_the_chosen_reference_gives_the_true_optical_depth(self):
        record, ext_aer = lidar_record(self.high_layer)
        noisy = record + np.random.default_rng(5).normal(0.0, 0.2, len(record))
        r = pyref.retrieve(noisy, W, z_ref="auto", **CLEAN)
        self.assertGreater(r.altitude[r.k_ref], 7.0)
        self.assertLess(abs(r.aerosol_od / true_aod(ext_aer, r) - 1.0), 0.01)

    def test_windows_of_the_range_and_ties_to_the_lower_window(self):
        # Without noise every window's signal-to-noise ratio is infinite.
        record, _ = lidar_record()
        search = pyref.find_reference(record, W, ref_range=(8.0, 12.0), **CLEAN)
        self.assertEqual(search.best().snr, math.inf)
        self.assertEqual(search.chosen, 0)
        first, last = search.windows[0], search.windows[-1]
        self.assertEqual(first.fit.first, search.low)
        self.assertGreaterEqual(search.altitude - search.half * W, 8.0 - W / 2)
        self.assertLessEqual(last.fit.last, search.high)
        self.assertGreater(last.fit.last + search.step, search.high)
        self.assertEqual(kavo.round_to_int(search.z_ref / W) + 1, search.k_ref)
        # A lower altitude above the range's first windows skips them.
        above = pyref.find_reference(record, W, ref_range=(8.0, 12.0), **dict(CLEAN, z_low=9.0))
        self.assertGreater(above.k_ref, kavo.round_to_int(9.0 / W) + 1)
        # Ties among the candidates: the search itself, on equal scores.
        fit = reference.RayleighFit(0, 2, 3, 1.0, 0.01, 0.0, 1.0, True)
        self.assertTrue(reference.acceptable_reference(fit, 10.0))
        self.assertFalse(reference.acceptable_reference(fit, 9.99))

    def test_a_search_range_all_in_cloud_fails_cleanly(self):
        def cloud(z):
            return boundary_layer(z) + 5e-2 * np.exp(-0.5 * ((z - 5.0) / 0.4) ** 2)
        record, _ = lidar_record(cloud)
        noisy = record + np.random.default_rng(2).normal(0.0, 2.0, len(record))
        cases = [
            ("cloud", (4.0, 6.0), dict(), "follows the molecular profile"),
            ("narrower than the fit window", (8.0, 8.5), dict(), "holds no fit window of 1.5 km"),
            ("inverted", (9.0, 5.0), dict(), "expected LOW < HIGH"),
            ("below the lower altitude", (4.0, 6.0), dict(z_low=7.0), "lies above the lower"),
        ]
        for name, ref_range, more, message in cases:
            with self.subTest(name):
                settings = dict(CLEAN, **more)
                with self.assertRaisesRegex(ValueError, re.escape(message)):
                    pyref.find_reference(noisy, W, ref_range=ref_range, **settings)
                with self.assertRaisesRegex(ValueError, re.escape(message)):
                    pyref.retrieve(noisy, W, z_ref="auto", ref_range=ref_range, **settings)


class MonteCarlo(unittest.TestCase):
    """monte_carlo: the spread of the realisations, reproducible by seed."""

    @classmethod
    def setUpClass(cls):
        cls.record, cls.ext_aer = lidar_record()
        cls.noisy = cls.record + np.random.default_rng(1).normal(0.0, 2.0, len(cls.record))

    def test_without_noise_every_realisation_is_the_retrieval(self):
        # The lean path of the realisations gives the full retrieval's bits.
        mc = pyref.monte_carlo(self.record, W, 4, sigma=np.zeros(len(self.record)), **CLEAN)
        r = mc.retrieval
        for name in ("beta_total", "beta_aerosol", "extinction", "ext_aerosol", "optical_depth"):
            with self.subTest(name):
                spread = getattr(mc, name)
                nominal = getattr(r, name)
                ok = ~np.isnan(nominal)
                self.assertTrue(np.all(spread.sigma[ok] == 0.0))
                np.testing.assert_array_equal(spread.p16[ok], nominal[ok])
                np.testing.assert_array_equal(spread.p84[ok], nominal[ok])
                self.assertTrue(np.all(np.isnan(spread.sigma[~ok])))
        np.testing.assert_array_equal(mc.aod_samples, np.full(4, r.aerosol_od))
        self.assertEqual(mc.aod_sigma, 0.0)

    def test_reproducible_by_seed_and_by_realisation(self):
        a = pyref.monte_carlo(self.noisy, W, 40, seed=7, **CLEAN)
        b = pyref.monte_carlo(self.noisy, W, 40, seed=7, **CLEAN)
        np.testing.assert_array_equal(a.beta_total.sigma, b.beta_total.sigma)
        np.testing.assert_array_equal(a.optical_depth.p84, b.optical_depth.p84)
        self.assertFalse(np.array_equal(
            a.aod_samples, pyref.monte_carlo(self.noisy, W, 40, seed=8, **CLEAN).aod_samples))
        # Realisation k is the same in a shorter run.
        short = pyref.monte_carlo(self.noisy, W, 15, seed=7, **CLEAN)
        np.testing.assert_array_equal(short.aod_samples, a.aod_samples[:15])
        # Passes over blocks of bins within a small memory limit see the
        # same realisations.
        blocks = pyref.monte_carlo(self.noisy, W, 40, seed=7, memory_limit=40 * 12 * 100, **CLEAN)
        for name in ("beta_total", "ext_aerosol", "optical_depth"):
            for stat in ("sigma", "p16", "p84"):
                np.testing.assert_array_equal(getattr(getattr(blocks, name), stat),
                                              getattr(getattr(a, name), stat))

    @staticmethod
    def realisation(record, seed, k, ratio_ref_sigma=0.0, lidar_ratio_sigma=0.0, **settings):
        """Realisation k of monte_carlo(record, W, n, seed) redrawn by hand
        from numpy.random.SeedSequence((seed, k)) and retrieved by
        kavo.retrieve: the reference ratio (drawn again while not
        positive), the lidar ratio, then the record's Gaussian noise of the
        background window's scatter."""
        s = retrieval.Settings(**settings)
        rng = np.random.default_rng(np.random.SeedSequence((seed, k)))
        ratio_ref = s.ratio_ref + ratio_ref_sigma * rng.standard_normal()
        while not ratio_ref > 0.0:
            ratio_ref = s.ratio_ref + ratio_ref_sigma * rng.standard_normal()
        shape = uncertainty.lognormal_parameters(s.lidar_ratio, lidar_ratio_sigma)[1]
        lidar_ratio = s.lidar_ratio * math.exp(shape * rng.standard_normal())
        sigma = pyref.retrieve(record, W, **settings).background_sigma
        drawn = record + sigma * rng.standard_normal(len(record))
        return pyref.retrieve(drawn, W, **dict(settings, ratio_ref=ratio_ref,
                                              lidar_ratio=lidar_ratio))

    def test_two_realisations_give_the_sample_standard_deviation(self):
        # With 2 realisations x0, x1 the sample standard deviation is
        # |x0 - x1| / sqrt(2); dividing by n instead of n - 1 gives |x0 - x1|
        # / 2.  The percentiles interpolate between them: p84 - p16 is 0.68
        # |x0 - x1|.
        settings = dict(CLEAN, z_ref=8.0)
        mc = pyref.monte_carlo(self.noisy, W, 2, seed=5, **settings)
        ok = mc.retrieval.flag == retrieval.FLAG_RETRIEVED
        pair = [self.realisation(self.noisy, 5, k, **settings) for k in (0, 1)]
        self.assertEqual(mc.failed, 0)
        np.testing.assert_array_equal(mc.aod_samples, [r.aerosol_od for r in pair])
        a0, a1 = mc.aod_samples
        self.assertAlmostEqual(mc.aod_sigma, abs(a0 - a1) / math.sqrt(2.0),
                               delta=1e-12 * abs(a0 - a1))
        self.assertAlmostEqual(mc.aod_mean, 0.5 * (a0 + a1), delta=1e-15)
        for name in ("beta_total", "beta_aerosol", "extinction", "ext_aerosol", "optical_depth"):
            with self.subTest(name):
                x0, x1 = (getattr(r, name) for r in pair)
                # NaN where the record's own retrieval or either realisation
                # has no value.
                diff = np.where(ok, np.abs(x0 - x1), np.nan)
                self.assertGreater(np.count_nonzero(np.isfinite(diff)), 1000)
                spread = getattr(mc, name)
                scale = np.nanmax(diff)
                np.testing.assert_allclose(spread.sigma, diff / math.sqrt(2.0), rtol=1e-6,
                                           atol=1e-9 * scale)
                np.testing.assert_allclose(spread.p84 - spread.p16, 0.68 * diff, rtol=1e-4,
                                           atol=1e-6 * scale)

    def test_realisation_k_draws_from_stream_k_of_the_seed(self):
        settings = dict(CLEAN, z_ref=8.0)
        perturbed = dict(ratio_ref_sigma=0.05, lidar_ratio_sigma=10.0)
        runs = {seed: pyref.monte_carlo(self.noisy, W, 6, seed=seed, **perturbed, **settings)
                for seed in (1, 2)}
        for k in range(6):
            with self.subTest(k=k):
                r = self.realisation(self.noisy, 2, k, **perturbed, **settings)
                self.assertEqual(runs[2].aod_samples[k], r.aerosol_od)
        # The streams of one seed are not the next seed's shifted by one
        # (streams seeded with seed + k).
        a = runs[1].aod_samples[1:6]
        self.assertFalse(np.any(a == runs[2].aod_samples[0:5]), a)

    def test_spread_of_a_percentile_band(self):
        mc = pyref.monte_carlo(self.noisy, W, 200, seed=2, **CLEAN)
        ok = ~np.isnan(mc.retrieval.beta_total)
        for name in ("beta_total", "beta_aerosol", "extinction", "ext_aerosol", "optical_depth"):
            with self.subTest(name):
                s = getattr(mc, name)
                self.assertTrue(np.all(s.p16[ok] <= s.p84[ok]))
                self.assertTrue(np.all(s.sigma[ok] >= 0.0))
                # For a near-normal spread the band is about two sigma wide.
                width = (s.p84 - s.p16)[ok] / s.sigma[ok]
                self.assertLess(abs(np.median(width[np.isfinite(width)]) - 2.0), 0.25)
        np.testing.assert_allclose(mc.beta_aerosol.p84 + mc.retrieval.beta_mol,
                                   mc.beta_total.p84, rtol=1e-12)
        np.testing.assert_allclose(mc.extinction.sigma, mc.ext_aerosol.sigma)
        self.assertLess(mc.aod_p16, mc.aod)
        self.assertGreater(mc.aod_p84, mc.aod)

    def honesty(self, clean, draw, settings, seed, **mc):
        """The ratio of the scatter of 200 independent noisy profiles to the
        Monte-Carlo sigma of one of them, at 1, 2, 4, 6 km and for the
        aerosol optical depth."""
        rng = np.random.default_rng(seed)
        betas, aods = [], []
        for _ in range(200):
            r = pyref.retrieve(draw(clean, rng), W, **settings)
            betas.append(r.beta_total[bins_at(r)])
            aods.append(r.aerosol_od)
        one = draw(clean, rng)
        mc = pyref.monte_carlo(one, W, 300, seed=seed, **mc, **settings)
        self.assertEqual(mc.failed, 0)
        ratios = list(np.std(betas, axis=0, ddof=1)
                      / mc.beta_total.sigma[bins_at(mc.retrieval)])
        return ratios + [np.std(aods, ddof=1) / mc.aod_sigma]

    def test_honesty_gaussian_and_photon_counting(self):
        # Shots x bin time, us: counts = rate x exposure, 20 a bin of
        # background and 80 at 6 km.
        exposure = 400.0
        cases = [
            ("analog, background scatter", self.record,
             lambda x, rng: x + rng.normal(0.0, 2.0, len(x)), dict(CLEAN, z_ref=7.0), {}),
            ("analog, sigma column", self.record,
             lambda x, rng: x + rng.normal(0.0, 1.0 + 1e-3 * x, len(x)), dict(CLEAN, z_ref=7.0),
             dict(sigma=1.0 + 1e-3 * self.record)),
            ("photon counting", self.record / 1e3,
             lambda x, rng: rng.poisson(x * exposure) / exposure,
             dict(CLEAN, z_ref=7.0, photon_exposure_us=exposure), {}),
        ]
        for name, clean, draw, settings, mc in cases:
            with self.subTest(name):
                ratios = self.honesty(clean, draw, settings, seed=21, **mc)
                for at, ratio in zip(HEIGHTS_KM + ("AOD",), ratios):
                    self.assertTrue(0.8 <= ratio <= 1.25, f"{at}: ratio {ratio:.3f}")

    def test_perturbed_reference_ratio_and_lidar_ratio(self):
        rr_sigma, lr_sigma = 0.05, 10.0
        base = dict(CLEAN, z_ref=8.0)
        quiet = np.zeros(len(self.record))
        # The reference ratio alone: about half the difference at +- sigma.
        mc = pyref.monte_carlo(self.record, W, 400, seed=4, ratio_ref_sigma=rr_sigma, sigma=quiet,
                              **base)
        up = pyref.retrieve(self.record, W, ratio_ref=1.0 + rr_sigma, **base)
        down = pyref.retrieve(self.record, W, ratio_ref=1.0 - rr_sigma, **base)
        self.assertAlmostEqual(mc.aod_sigma / abs(up.aerosol_od - down.aerosol_od) * 2.0, 1.0,
                               delta=0.1)
        self.assertIsNone(mc.lidar_ratio_low)
        # The lidar ratio alone, with its own retrievals at S -+ sigma.
        mc = pyref.monte_carlo(self.record, W, 400, seed=4, lidar_ratio_sigma=lr_sigma,
                              sigma=quiet, **base)
        for got, s in ((mc.lidar_ratio_low, 40.0), (mc.lidar_ratio_high, 60.0)):
            want = pyref.retrieve(self.record, W, **dict(base, lidar_ratio=s))
            np.testing.assert_array_equal(got.beta_total, want.beta_total)
        half = abs(mc.lidar_ratio_high.aerosol_od - mc.lidar_ratio_low.aerosol_od) / 2.0
        self.assertAlmostEqual(mc.aod_sigma / half, 1.0, delta=0.15)

    def test_realisations_without_signal_at_the_reference_are_left_out(self):
        # One bin of reference at 14 km, where the signal is 8.5 over a
        # background of 50 with a noise of 20: many realisations have none.
        for seed in range(100):
            noisy = self.record + np.random.default_rng(seed).normal(0.0, 20.0, len(self.record))
            if noisy[kavo.round_to_int(14.0 / W) + 1] > 60.0:
                break
        mc = pyref.monte_carlo(noisy, W, 60, seed=3, z_ref=14.0, ref_window=0.0, **CLEAN)
        self.assertGreater(mc.failed, 5)
        self.assertLess(mc.failed, 55)
        self.assertEqual(int(np.count_nonzero(np.isnan(mc.aod_samples))), mc.failed)
        self.assertLessEqual(mc.retrieved.max(), 60 - mc.failed)
        done = mc.aod_samples[~np.isnan(mc.aod_samples)]
        self.assertAlmostEqual(mc.aod_sigma, float(np.std(done, ddof=1)), places=14)

    def test_lognormal_of_the_lidar_ratio(self):
        for median, sigma in [(50.0, 10.0), (20.0, 15.0), (70.0, 0.5), (50.0, 0.0)]:
            with self.subTest(median=median, sigma=sigma):
                mu, s = uncertainty.lognormal_parameters(median, sigma)
                self.assertAlmostEqual(math.exp(mu), median, places=12)
                std = median * math.sqrt((math.exp(s * s) - 1.0) * math.exp(s * s))
                self.assertAlmostEqual(std, sigma, delta=1e-9 * median)

    def test_arguments_refused(self):
        cases = [
            ("one realisation", dict(n=1), ValueError, "expected 2 or more"),
            ("negative reference-ratio sigma", dict(n=5, ratio_ref_sigma=-0.1), ValueError,
             "zero or positive"),
            ("NaN lidar-ratio sigma", dict(n=5, lidar_ratio_sigma=math.nan), ValueError,
             "zero or positive"),
            ("lidar-ratio sigma of the lidar ratio", dict(n=5, lidar_ratio_sigma=50.0),
             ValueError, "less than the lidar ratio, 50 sr"),
            ("reference-ratio sigma of the ratio", dict(n=5, ratio_ref_sigma=1.0), ValueError,
             "less than the reference ratio, 1"),
            ("sigma of the profile bins only", dict(n=5, sigma=np.ones(BINS)), ValueError,
             "every sample"),
            ("negative sigma", dict(n=5, sigma=np.full(BINS + BACKGROUND_BINS, -1.0)),
             ValueError, "sigma[0] = -1.0"),
            ("realisations not a count", dict(n=5.0), TypeError, "integer"),
            ("unknown setting", dict(n=5, lidar_ration=50.0), TypeError, "lidar_ration"),
        ]
        for name, kwargs, error, message in cases:
            with self.subTest(name):
                settings = dict(CLEAN)
                settings.update(kwargs)
                with self.assertRaisesRegex(error, re.escape(message)):
                    pyref.monte_carlo(self.noisy, W, **settings)


class HostAgreement(HostDirectory):
    """The module and kavo-retrieve on the same noisy profiles, written by
    kavo-retrieve --write-synthetic FILE --noise-seed K: the same reference
    window, and Monte-Carlo sigmas within 10 % of each other (the random
    streams differ; with 2000 realisations each side the statistical
    scatter of the ratio is 2 %)."""

    REALISATIONS = 2000

    def noisy_profile(self, seed):
        name = f"noisy-{seed}.csv"
        if not os.path.exists(self.path(name)):
            run_host("--write-synthetic", name, "--noise-seed", str(seed), "--out",
                     f"written-{seed}", cwd=self.tmp)
        return name

    def test_the_same_reference_window(self):
        need_host("--ref-range", "--noise-seed")
        cases = [
            # noise seed, host options, module settings
            (3, [], {}),
            (5, ["--ref-range", "6,12", "--fit-window", "1"], dict(ref_range=(6.0, 12.0),
                                                                   fit_window=1.0)),
            # From below the layer at 3.5 km: the windows over it fail.
            (7, ["--ref-range", "2.6,9", "--z-low", "0.3"], dict(ref_range=(2.6, 9.0),
                                                                 z_low=0.3)),
        ]
        for seed, args, settings in cases:
            with self.subTest(seed=seed, args=args):
                name = self.noisy_profile(seed)
                raw, width = self.load_profile(name)
                run_host(name, "--z-ref", "auto", *args, "--csv", "auto.csv", "--out", "auto",
                         cwd=self.tmp)
                meta, _, text = read_host_csv(self.path("auto.csv"))
                search = pyref.find_reference(raw, width, **settings)
                best = search.best()
                self.assertEqual(meta["reference_bin"],
                                 f"{search.k_ref} at {search.altitude:.6g} km")
                self.assertIn(f"{search.altitude:.6g} km (bin {search.k_ref}, window "
                              f"{search.altitude - search.half * width:.6g} km to "
                              f"{search.altitude + search.half * width:.6g} km): slope "
                              f"{best.fit.slope:.5g} +- {best.fit.slope_sigma:.3g}, reduced "
                              f"chi-square {best.fit.chi2_reduced:.4g}, signal-to-noise "
                              f"{best.snr:.4g}", meta["reference_chosen"])
                self.assertIn(f"{len(search.windows)} windows of {2 * search.half + 1} bins",
                              meta["reference_search"])
                self.assertIn(f"{sum(c.acceptable for c in search.windows)} acceptable",
                              meta["reference_search"])
                self.assert_same_columns(pyref.retrieve(raw, width, z_ref="auto", **settings),
                                         text)

    def test_monte_carlo_sigmas_within_ten_percent(self):
        need_host("--mc", "--sigma-column", "--noise-seed")
        name = self.noisy_profile(11)
        raw, width = self.load_profile(name)
        # The same file with a sigma column: 2 + 0.1 % of the sample.
        sigma = 2.0 + 1e-3 * np.abs(raw)
        np.savetxt(self.path("sigma.csv"), np.column_stack(
            (np.loadtxt(self.path(name), delimiter=",", skiprows=1)[:, 0], raw, sigma)),
            delimiter=",", fmt="%.17g")
        n = str(self.REALISATIONS)
        cases = [
            ("background noise", name, [], {}, {}),
            ("perturbed settings, automatic reference", name,
             ["--z-ref", "auto", "--ratio-ref-sigma", "0.05", "--lidar-ratio-sigma", "10"],
             dict(z_ref="auto"), dict(ratio_ref_sigma=0.05, lidar_ratio_sigma=10.0)),
            ("sigma column", "sigma.csv", ["--sigma-column", "3", "--z-ref", "6"],
             dict(z_ref=6.0), dict(sigma=sigma)),
        ]
        for label, source, args, settings, mc_args in cases:
            with self.subTest(label):
                out = run_host(source, "--mc", n, "--seed", "1", *args, "--csv", "mc.csv",
                               "--out", "mc", cwd=self.tmp)
                meta, columns, text = read_host_csv(self.path("mc.csv"))
                mc = pyref.monte_carlo(raw, width, self.REALISATIONS, seed=1, **mc_args,
                                      **settings)
                r = mc.retrieval
                self.assertEqual(meta["reference_bin"],
                                 f"{r.k_ref} at {r.altitude[r.k_ref]:.6g} km")
                # The host prints the optical depth's sigma to 2 digits.
                found = re.search(r"aerosol optical depth: ([0-9.]+) \+- ([0-9.e-]+) \(16-84 %: "
                                  r"([0-9.]+) to ([0-9.]+)\)", out)
                self.assertIsNotNone(found, out)
                aod, aod_sigma, p16, p84 = (float(v) for v in found.groups())
                self.assertEqual(f"{mc.aod:.6f}", found.group(1))
                self.assertAlmostEqual(mc.aod_sigma / aod_sigma, 1.0, delta=0.1)
                self.assertAlmostEqual((mc.aod_p84 - mc.aod_p16) / (p84 - p16), 1.0, delta=0.1)
                # Heights of the retrieval range (with the automatic
                # reference, 6 km may lie above it: NaN on both sides).
                at = [i for i in bins_at(r) if i <= r.last_retrieved]
                self.assertGreaterEqual(len(at), 3)
                for column, mine in [
                        ("beta_total_sigma_km-1_sr-1", mc.beta_total.sigma),
                        ("beta_aerosol_sigma_km-1_sr-1", mc.beta_aerosol.sigma),
                        ("extinction_aerosol_sigma_km-1", mc.ext_aerosol.sigma),
                        ("optical_depth_sigma", mc.optical_depth.sigma)]:
                    ratios = mine[at] / columns[column][at]
                    self.assertTrue(np.all(np.abs(ratios - 1.0) <= 0.1),
                                    f"{column} at {HEIGHTS_KM} km: module / host {ratios}")
                band = ((mc.beta_total.p84 - mc.beta_total.p16)[at]
                        / (columns["beta_total_p84_km-1_sr-1"]
                           - columns["beta_total_p16_km-1_sr-1"])[at])
                self.assertTrue(np.all(np.abs(band - 1.0) <= 0.1), f"16-84 % band: {band}")
                if mc.lidar_ratio_low is not None:
                    # Without noise: the same numbers.
                    self.assertIn(f"lidar ratio alone: aerosol optical depth "
                                  f"{mc.lidar_ratio_low.aerosol_od:.6f} at 40 sr, "
                                  f"{mc.lidar_ratio_high.aerosol_od:.6f} at 60 sr", out)
                    self.assert_same_columns(None, text, {
                        "extinction_aerosol_lidar_ratio_low_km-1":
                            mc.lidar_ratio_low.ext_aerosol,
                        "beta_aerosol_lidar_ratio_high_km-1_sr-1":
                            mc.lidar_ratio_high.beta_aerosol})


class Example(unittest.TestCase):
    """python/examples/uncertainty.py, with matplotlib hidden (a package of
    that name whose import fails)."""

    def test_runs_without_matplotlib_and_refuses_a_plot_file(self):
        tmp = tempfile.mkdtemp(prefix="kavo-example-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        os.makedirs(os.path.join(tmp, "matplotlib"))
        with open(os.path.join(tmp, "matplotlib", "__init__.py"), "w") as f:
            f.write('raise ImportError("matplotlib hidden by the test")\n')
        env = dict(os.environ, PYTHONPATH=tmp)
        script = os.path.join(os.path.dirname(HERE), "examples", "uncertainty.py")

        def run(*args):
            return subprocess.run([sys.executable, script, *args], env=env,
                                  capture_output=True, text=True, timeout=120)
        r = run("--mc", "50")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, r"reference: [4-9]\.\d+ km .*slope")
        self.assertRegex(r.stdout, r"aerosol optical depth 0\.1\d+ \+- 0\.0[12]\d+ ")
        self.assertIn("no plot: matplotlib is not installed", r.stdout)
        png = os.path.join(tmp, "band.png")
        r = run("--plot", png)
        self.assertEqual((r.returncode, r.stdout), (1, ""))
        self.assertIn(f"cannot write the plot {png}: matplotlib is not installed", r.stderr)


if __name__ == "__main__":
    unittest.main()
