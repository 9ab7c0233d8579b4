"""Tests of the kavo Python module: the bindings give the library's results
(which proves their argument and result types), inputs of any real kind give
the float64 results, in-place use works where the library allows it, and
wrong arrays raise instead of faulting.

Run with the library named by KAVO_LIBRARY, e.g.
    KAVO_LIBRARY=build/ci/libKavo.so python3 -m unittest discover -s python/tests
"""
import ctypes
import io
import math
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON_DIR = os.path.dirname(HERE)
PACKAGE_DIR = os.path.join(PYTHON_DIR, "kavo")
sys.path.insert(0, PYTHON_DIR)
import kavo  # noqa: E402


def arr(*values):
    return np.array(values, dtype=np.float64)


class Binding(unittest.TestCase):
    def test_every_export_is_bound_by_its_exported_name(self):
        self.assertEqual(len(kavo.EXPORTS), 14)
        for name, (symbol, restype, argtypes) in kavo.EXPORTS.items():
            with self.subTest(name=name):
                f = getattr(kavo.lib, symbol)  # AttributeError if not exported
                self.assertEqual(f.argtypes, argtypes)
                self.assertIs(f.restype, restype)
        if sys.platform.startswith("linux"):
            self.assertEqual(kavo.EXPORTS["B_Correction"][0], "_Z12B_CorrectionPdjjS_")

    def test_raw_functions_take_exact_c_types(self):
        # The prototypes are set: ctypes refuses a number for a pointer and
        # converts scalars to double and to the one-byte flag.
        with self.assertRaises(ctypes.ArgumentError):
            kavo.lib.RCS_LRCS(1.0, 1, None)
        self.assertEqual(kavo.lib.Trigger_Delay(1, 1), 1.4)
        self.assertEqual(kavo.lib.Trigger_Delay(1.0, 256), 1.0)  # only the low byte counts


class Conditioning(unittest.TestCase):
    def test_background_window_inside_and_beyond_the_processed_bins(self):
        np.testing.assert_array_equal(kavo.L_array_bg(arr(5, 5, 1, 7), 0, 2), arr(0, 0, 0, 2))
        x = arr(3, 4, 1, 1)
        out = np.full(4, 9.0)
        kavo.L_array_bg(x, 2, 2, num_bins=2, out=out)
        np.testing.assert_array_equal(out, arr(2, 3, 9, 9))  # bins 2, 3 not written

    def test_background_in_place_equals_separate(self):
        x = arr(5, 5, 1, 7, 6)
        separate = kavo.L_array_bg(x, 1, 3)
        self.assertIs(kavo.L_array_bg(x, 1, 3, out=x), x)
        np.testing.assert_array_equal(x, separate)

    def test_range_correction_and_trigger_delay(self):
        out = kavo.L_Si_to_RCS(arr(1, 1), 1.0)
        np.testing.assert_array_equal(out, arr(0.25, 2.25))
        self.assertEqual(kavo.L_Si_to_RCS(arr(1.0), 1.0, delayed=True)[0], 756.25)
        self.assertEqual(kavo.Trigger_Delay(0.0, True), 0.4)
        self.assertEqual(kavo.Trigger_Delay(2.5, False), 2.5)

    def test_logarithm_separate_and_in_place(self):
        x = arr(2.0, 1.0, 0.0, -1.0)
        sep = kavo.RCS_LRCS(x)
        self.assertEqual(sep[0], math.log(2.0))
        self.assertEqual(list(sep[1:3]), [0.0, 0.0])
        self.assertTrue(math.isnan(sep[3]))
        self.assertIs(kavo.RCS_LRCS(x, out=x), x)
        self.assertEqual(x[2], -math.inf)
        self.assertEqual(x[3], 0.0)

    def test_clearing_mask_in_place_and_copy(self):
        x = arr(1, -1, 2, 3)
        out = np.full(4, 9.0)
        kavo.B_Correction(x, 2, out=out)
        np.testing.assert_array_equal(out, arr(9, 0, 9, 0))
        copy = kavo.B_Correction(x, 2)
        np.testing.assert_array_equal(copy, arr(1, 0, 2, 0))
        np.testing.assert_array_equal(x, arr(1, -1, 2, 3))  # untouched
        kavo.B_Correction(x, 2, out=x)
        np.testing.assert_array_equal(x, arr(1, 0, 2, 0))


class Atmosphere(unittest.TestCase):
    def test_density(self):
        n = kavo.kavo(arr(0.0, 1.0, 12.0, 80.0), 288.15, 1013.0)
        for got, want in zip(n, [2.547e19, 2.309e19, 6.482e18, 1.483e15]):
            self.assertAlmostEqual(got / want, 1.0, delta=5e-4)
        # From 12 km up the ground values do not matter; below they scale.
        self.assertEqual(kavo.kavo(arr(12.0), 300.0, 900.0)[0], n[2])
        self.assertAlmostEqual(kavo.kavo(arr(0.0), 288.15, 506.5)[0] / n[0], 0.5, places=12)

    def test_density_in_place(self):
        z = arr(0.0, 5.0)
        want = kavo.kavo(z, 288.15, 1013.0)
        kavo.kavo(z, 288.15, 1013.0, out=z)
        np.testing.assert_array_equal(z, want)

    def test_cross_section(self):
        for wavelength, want in [(5320.0, 5.882298334e-23), (3550.0, 3.128950727e-22),
                                 (3870.0, 2.204021951e-22), (2890.0, 5.540190592e-29),
                                 (3550.5, 3.127188558e-22)]:
            with self.subTest(wavelength=wavelength):
                self.assertAlmostEqual(kavo.Calc_Betray_Coef(wavelength) / want, 1.0, delta=1e-9)
        self.assertEqual(kavo.Calc_Betray_Coef(5320), kavo.Calc_Betray_Coef(5320.0))
        self.assertEqual(kavo.Calc_Betray_Coef(np.float32(3550.0)), kavo.Calc_Betray_Coef(3550.0))

    def test_unknown_wavelength_raises_naming_it_and_the_known_ones(self):
        # Rows go by the integer part: 3549.999 is row 3549, 5320.9 row 5320.
        self.assertGreater(kavo.Calc_Betray_Coef(5320.9), 0.0)
        for wavelength in [3549.999, 5321.0, 0.0, -3550.0, 1064.0, math.nan, math.inf, 1e300]:
            with self.subTest(wavelength=wavelength):
                with self.assertRaises(ValueError) as cm:
                    kavo.Calc_Betray_Coef(wavelength)
                message = str(cm.exception)
                self.assertIn(repr(float(wavelength)), message)
                self.assertIn("2890, 2990, 3550, 3870, 5320", message)
        # The C export keeps its sentinel.
        raw = ctypes.c_double()
        kavo.lib.Calc_Betray_Coef(1064.0, ctypes.byref(raw))
        self.assertEqual(raw.value, -1.0)

    def test_altitude_grid(self):
        np.testing.assert_array_equal(kavo.Create_Alti(3, 2.0, 1.0), arr(2, 4, 6))
        self.assertEqual(len(kavo.Create_Alti(0, 1.0)), 0)
        self.assertEqual(len(kavo.Create_Alti(-4, 1.0)), 0)
        out = np.full(5, 7.0)
        got = kavo.Create_Alti(2, 1.0, 0.0, out=out)
        np.testing.assert_array_equal(got, arr(0.5, 1.5))
        self.assertEqual(out[2], 7.0)


class Retrieval(unittest.TestCase):
    def test_klet_worked_example(self):
        lrcs = np.zeros(6)
        beta_mol = np.full(6, 1e-4)
        out = np.full(6, 9.0)
        kavo.Klet(lrcs, beta_mol, 0.004, 0.001, 1.0, 0.02, 0.001, out=out)
        want = [0, 0, 8.01463e-5, 8.20440e-5, 8.67669e-5, 0]
        for got, w in zip(out, want):
            self.assertAlmostEqual(got, w, delta=1e-5 * w + 1e-300)
        self.assertEqual(out[0], 0.0)
        self.assertEqual(out[5], 0.0)

    def test_klet_refuses_bins_outside_the_profile(self):
        lrcs, beta_mol = np.zeros(6), np.full(6, 1e-4)
        for z_ref, z_low in [(0.0055, 0.001), (-0.003, -0.01), (0.004, -0.003)]:
            with self.subTest(z_ref=z_ref, z_low=z_low):
                with self.assertRaises(ValueError):
                    kavo.Klet(lrcs, beta_mol, z_ref, 0.001, 1.0, 0.02, z_low)
        with self.assertRaises(ValueError):
            kavo.Klet(lrcs, beta_mol, 0.004, 0.0, 1.0, 0.02, 0.001)  # bin width 0
        with self.assertRaises(ValueError):
            kavo.Klet(lrcs, beta_mol[:5], 0.003, 0.001, 1.0, 0.02, 0.001)
        with self.assertRaises(ValueError):
            kavo.Klet(lrcs, beta_mol, 0.004, 0.001, 1.0, 0.02, 0.001, out=lrcs)
        # An empty retrieval range is no error: all zeros.
        out = kavo.Klet(lrcs, beta_mol, 0.004, 0.001, 1.0, 0.02, 0.004)
        np.testing.assert_array_equal(out, np.zeros(6))

    def test_extinction_and_optical_depth_in_place(self):
        beta = arr(1, 2, 3)
        tau = kavo.Acof(beta, 0.5)
        np.testing.assert_array_equal(
            beta, arr(8.37758005722716, 16.75516011445432, 25.13274017168148))
        np.testing.assert_array_equal(
            tau, arr(4.18879002861358, 12.56637008584074, 25.13274017168148))
        with self.assertRaises(ValueError):
            kavo.Acof(beta, 0.5, tau=beta)
        with self.assertRaises(ValueError):
            kavo.Acof(beta, 0.5, tau=np.zeros(2))

    def test_layer_coefficients(self):
        v = arr(1, 2, 3, 4, 5)
        self.assertEqual(kavo.Calc_S_coef(v, 0.01, 0.03, 0.01), 4.5)
        self.assertEqual(kavo.Calc_S_coef(v, 0.02, 0.02, 0.01), math.inf)
        r = kavo.Calc_S_coef(v, 0.03, 0.01, 0.01)
        self.assertEqual(r, 0.0)
        self.assertEqual(math.copysign(1.0, r), -1.0)
        self.assertEqual(kavo.Calc_A_coef(np.zeros(5), v, 0.01, 0.03, 0.01), 4.5)
        h = math.log(2.0) / 2.0
        self.assertAlmostEqual(kavo.Calc_A_coef(arr(0, h, h, h, 0), v, 0.01, 0.03, 0.01), 2.25,
                               places=14)

    def test_layer_beyond_the_arrays_is_refused(self):
        v = arr(1, 2, 3, 4, 5)
        with self.assertRaises(ValueError):
            kavo.Calc_S_coef(v, 0.01, 0.05, 0.01)  # bin 5 of 5
        with self.assertRaises(ValueError):
            kavo.Calc_S_coef(v, -0.02, 0.02, 0.01)  # bin -2
        with self.assertRaises(ValueError):
            kavo.Calc_A_coef(np.zeros(3), v, 0.01, 0.03, 0.01)  # tau too short
        # An inverted layer reads nothing, whatever the arrays.
        self.assertEqual(kavo.Calc_S_coef(v, 0.5, 0.01, 0.01), 0.0)


class Calculus(unittest.TestCase):
    def test_derivative_separate_and_in_place(self):
        x = arr(1, 4, 9, 16)
        np.testing.assert_array_equal(kavo.Array_Derivative(x, 1.0, 0.0, 25.0), arr(2, 4, 6, 8))
        np.testing.assert_array_equal(kavo.Array_Derivative(x, 0.5, 0.0, 25.0),
                                      arr(4, 8, 12, 16))
        kavo.Array_Derivative(x, 1.0, 0.0, 25.0, out=x)
        np.testing.assert_array_equal(x, arr(2, 4, 6, 8))
        self.assertEqual(kavo.Array_Derivative(arr(7.0), 2.0, 1.0, 5.0)[0], 1.0)

    def test_integral(self):
        self.assertEqual(kavo.Array_Integral(arr(0, 1, 4, 9), 1.0), 9.5)
        self.assertEqual(kavo.Array_Integral(arr(0, 1, 4, 9), 0.5), 4.75)
        self.assertEqual(kavo.Array_Integral(arr(3.0), 1.0), 0.0)
        self.assertEqual(kavo.Array_Integral(np.zeros(0), 1.0), 0.0)


# Eight samples, integers (exact in every kind below), a zero and a run for
# the background window; as float64 they give the reference results.
SAMPLES = (5, 5, 1, 7, 6, 0, 3, 2)


def loadtxt_column(values):
    text = "".join(f"{0.001 * (i + 0.5):.4f} {v}\n" for i, v in enumerate(values))
    return np.loadtxt(io.StringIO(text))[:, 1]  # a strided view of the table


def read_only(values):
    a = np.array(values, dtype=np.float64)
    a.flags.writeable = False
    return a


INPUT_KINDS = [
    ("float64", lambda v: np.array(v, dtype=np.float64)),
    ("read-only float64", read_only),
    ("int64 array", lambda v: np.array(v, dtype=np.int64)),
    ("uint8 array", lambda v: np.array(v, dtype=np.uint8)),
    ("float32 array", lambda v: np.array(v, dtype=np.float32)),
    ("list of ints", list),
    ("list of floats", lambda v: [float(x) for x in v]),
    ("tuple", tuple),
    ("loadtxt column", loadtxt_column),
    ("strided view", lambda v: np.repeat(np.array(v, dtype=np.float64), 2)[::2]),
    ("reversed view", lambda v: np.array(v[::-1], dtype=np.float64)[::-1]),
]

# Each takes one input profile x; the others are float64 of the same length.
INPUT_USES = [
    ("L_array_bg", lambda x: kavo.L_array_bg(x, 5, 3)),
    ("L_array_bg num_bins", lambda x: kavo.L_array_bg(x, 0, 2, num_bins=4)),
    ("L_Si_to_RCS", lambda x: kavo.L_Si_to_RCS(x, 0.0075, delayed=True)),
    ("RCS_LRCS", lambda x: kavo.RCS_LRCS(x)),
    ("B_Correction", lambda x: kavo.B_Correction(x, 4)),
    ("kavo", lambda x: kavo.kavo(x, 288.15, 1013.0)),
    ("Klet lrcs", lambda x: kavo.Klet(x, np.full(8, 1e-4), 0.006, 0.001, 1.0, 0.02, 0.001)),
    ("Klet beta_mol", lambda x: kavo.Klet(np.zeros(8), x, 0.006, 0.001, 1.0, 0.02, 0.001)),
    ("Calc_S_coef", lambda x: kavo.Calc_S_coef(x, 0.001, 0.006, 0.001)),
    ("Calc_A_coef tau", lambda x: kavo.Calc_A_coef(x, np.ones(8), 0.001, 0.006, 0.001)),
    ("Calc_A_coef values", lambda x: kavo.Calc_A_coef(np.zeros(8), x, 0.001, 0.006, 0.001)),
    ("Array_Derivative", lambda x: kavo.Array_Derivative(x, 0.5, 1.0, 4.0)),
    ("Array_Integral", lambda x: kavo.Array_Integral(x, 0.5)),
]


class InputKinds(unittest.TestCase):
    """Inputs as NumPy users hold them give the results of the float64
    contiguous array, and the caller's input is never written."""

    def test_every_kind_gives_the_float64_result(self):
        for use, call in INPUT_USES:
            want = call(np.array(SAMPLES, dtype=np.float64))
            for kind, make in INPUT_KINDS:
                with self.subTest(use=use, kind=kind):
                    x = make(SAMPLES)
                    before = np.array(x, dtype=np.float64, copy=True)
                    got = call(x)
                    np.testing.assert_array_equal(got, want)
                    if isinstance(got, np.ndarray):
                        self.assertEqual(got.dtype, np.float64)
                    np.testing.assert_array_equal(np.asarray(x), before)  # untouched

    def test_converted_input_is_written_into_the_given_out(self):
        for use, call in [
            ("L_array_bg", lambda x, out: kavo.L_array_bg(x, 5, 3, out=out)),
            ("L_Si_to_RCS", lambda x, out: kavo.L_Si_to_RCS(x, 0.0075, out=out)),
            ("RCS_LRCS", lambda x, out: kavo.RCS_LRCS(x, out=out)),
            ("B_Correction", lambda x, out: kavo.B_Correction(x, 4, out=out)),
            ("kavo", lambda x, out: kavo.kavo(x, 288.15, 1013.0, out=out)),
            ("Klet", lambda x, out: kavo.Klet(x, np.full(8, 1e-4), 0.006, 0.001, 1.0, 0.02,
                                              0.001, out=out)),
            ("Array_Derivative", lambda x, out: kavo.Array_Derivative(x, 0.5, 1.0, 4.0, out=out)),
        ]:
            with self.subTest(use):
                want = call(np.array(SAMPLES, dtype=np.float64), np.full(8, 9.0))
                out = np.full(8, 9.0)
                self.assertIs(call(list(SAMPLES), out), out)
                np.testing.assert_array_equal(out, want)

    def test_in_place_writes_the_callers_array(self):
        # out=x is the caller's float64 array itself: the library's in-place
        # results land in it (a zero's logarithm is -inf only in place).
        x = np.array(SAMPLES, dtype=np.float64)
        self.assertIs(kavo.RCS_LRCS(x, out=x), x)
        self.assertEqual(x[5], -math.inf)
        np.testing.assert_array_equal(x[:5], np.log(np.array(SAMPLES[:5], dtype=np.float64)))
        table = np.zeros((8, 2))
        table[:, 1] = SAMPLES
        column = table[:, 1]
        with self.assertRaises(ValueError):  # a strided column cannot be written in place
            kavo.RCS_LRCS(column, out=column)
        np.testing.assert_array_equal(table[:, 1], SAMPLES)


class WrongArguments(unittest.TestCase):
    """Every wrong array or scalar raises before the library is called."""

    def test_wrong_arrays(self):
        good = arr(1, 2, 3, 4)
        read_only = good.copy()
        read_only.flags.writeable = False
        ints = np.arange(4)
        strided = np.zeros(8)[::2]
        cases = [
            # Inputs: anything but 1-D real numbers.
            ("complex", lambda: kavo.kavo(good.astype(complex), 288.15, 1013.0), TypeError),
            ("bool", lambda: kavo.RCS_LRCS(good > 2), TypeError),
            ("strings", lambda: kavo.RCS_LRCS(["1.0", "2.0"]), TypeError),
            ("a string", lambda: kavo.Array_Integral("1234", 1.0), TypeError),
            ("None among numbers", lambda: kavo.Array_Integral([1.0, None], 1.0), TypeError),
            ("not a sequence", lambda: kavo.Array_Integral(None, 1.0), TypeError),
            ("ragged", lambda: kavo.Array_Integral([[1.0, 2.0], [3.0]], 1.0), ValueError),
            ("2-D", lambda: kavo.Array_Integral(good.reshape(2, 2), 1.0), ValueError),
            ("2-D list", lambda: kavo.Array_Integral([[1.0, 2.0]], 1.0), ValueError),
            ("0-D", lambda: kavo.Array_Integral(np.array(1.0), 1.0), ValueError),
            ("scalar", lambda: kavo.Array_Integral(1.0, 1.0), ValueError),
            # Outputs: exactly a writeable C-contiguous float64 array.
            ("short out", lambda: kavo.RCS_LRCS(good, out=np.zeros(3)), ValueError),
            ("out dtype", lambda: kavo.RCS_LRCS(good, out=np.zeros(4, np.float32)), TypeError),
            ("int out", lambda: kavo.Create_Alti(4, 1.0, out=np.zeros(4, np.int64)), TypeError),
            ("list out", lambda: kavo.RCS_LRCS(good, out=[0.0] * 4), TypeError),
            ("strided out", lambda: kavo.L_Si_to_RCS(good, 1.0, out=np.zeros(8)[::2]), ValueError),
            ("2-D out", lambda: kavo.kavo(good, 288.15, 1013.0, out=np.zeros((2, 2))), ValueError),
            ("read-only out", lambda: kavo.RCS_LRCS(good, out=read_only), ValueError),
            ("short tau", lambda: kavo.Acof(good.copy(), 1.0, tau=np.zeros(3)), ValueError),
            # In place the input is an output: never converted into a copy.
            ("int in place", lambda: kavo.RCS_LRCS(ints, out=ints), TypeError),
            ("strided in place", lambda: kavo.B_Correction(strided, 2, out=strided), ValueError),
            ("read-only in place", lambda: kavo.L_array_bg(read_only, 0, 2, out=read_only),
             ValueError),
            ("read-only beta", lambda: kavo.Acof(read_only, 1.0), ValueError),
            ("int beta", lambda: kavo.Acof(ints, 1.0), TypeError),
            ("list beta", lambda: kavo.Acof([1.0, 2.0], 1.0), TypeError),
            ("strided beta", lambda: kavo.Acof(strided, 1.0), ValueError),
            ("window beyond", lambda: kavo.L_array_bg(good, 3, 2), ValueError),
            ("more bins than input", lambda: kavo.L_array_bg(good, 0, 2, num_bins=5), ValueError),
            ("negative unsigned", lambda: kavo.L_array_bg(good, -1, 2), ValueError),
            ("float count", lambda: kavo.Create_Alti(2.0, 1.0), TypeError),
            ("bool count", lambda: kavo.Create_Alti(True, 1.0), TypeError),
            ("count beyond int32", lambda: kavo.Create_Alti(2**31, 1.0), ValueError),
            ("string scalar", lambda: kavo.Array_Integral(good, "1.0"), TypeError),
            ("None scalar", lambda: kavo.kavo(good, None, 1013.0), TypeError),
            ("last_bin too big", lambda: kavo.B_Correction(good, 2**32), ValueError),
        ]
        for name, call, error in cases:
            with self.subTest(name):
                with self.assertRaises(error):
                    call()

    def test_an_out_overlapping_the_input_in_part_is_refused(self):
        # The in-place exports work on the very array or on separate ones; a
        # shifted view would read samples already written.  The view that
        # starts where the input does is the same array: in place.
        calls = {
            "L_array_bg": lambda x, out: kavo.L_array_bg(x, 0, 2, num_bins=4, out=out),
            "L_Si_to_RCS": lambda x, out: kavo.L_Si_to_RCS(x, 1.0, out=out),
            "RCS_LRCS": lambda x, out: kavo.RCS_LRCS(x, out=out),
            "B_Correction": lambda x, out: kavo.B_Correction(x, 2, out=out),
        }
        for name, call in calls.items():
            with self.subTest(name):
                buffer = arr(1, 2, 3, 4, 5, 6, 7, 8)
                x = buffer[:4]
                with self.assertRaisesRegex(ValueError, "overlaps input in part"):
                    call(x, buffer[1:5])
                with self.assertRaisesRegex(ValueError, "overlaps input in part"):
                    call(buffer[2:6], buffer[:4])
                self.assertTrue(np.array_equal(buffer, arr(1, 2, 3, 4, 5, 6, 7, 8)))
                same = buffer[:4]
                expected = call(x.copy(), None)
                self.assertTrue(np.array_equal(call(x, same), expected, equal_nan=True))


def run_python(code, env):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                          capture_output=True, text=True, timeout=60)


class Loading(unittest.TestCase):
    """The library is found by KAVO_LIBRARY, then in the package's directory
    or beside the package, then in the installed tree's library directory,
    then on the system's search path."""

    @classmethod
    def setUpClass(cls):
        cls.library = os.path.realpath(kavo.library_path) if os.path.isfile(
            kavo.library_path) else None
        cls.tmp = tempfile.mkdtemp(prefix="kavo-python-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def env(self, **extra):
        e = {k: v for k, v in os.environ.items() if k not in ("KAVO_LIBRARY", "LD_LIBRARY_PATH")}
        e.update(extra)
        return e

    def module_in(self, name, with_library):
        d = os.path.join(self.tmp, name)
        os.makedirs(d, exist_ok=True)
        shutil.copytree(PACKAGE_DIR, os.path.join(d, "kavo"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        if with_library:
            shutil.copy(self.library, os.path.join(d, kavo._NAMES[0]))
        return d

    def test_environment_variable_that_names_nothing_fails_clearly(self):
        r = run_python(f"import sys; sys.path.insert(0, {PYTHON_DIR!r}); import kavo",
                       self.env(KAVO_LIBRARY=os.path.join(self.tmp, "missing.so")))
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("KAVO_LIBRARY=", r.stderr)
        self.assertIn("OSError", r.stderr)

    @unittest.skipUnless(sys.platform.startswith("linux"), "Linux library names")
    def test_beside_the_module_the_installed_tree_then_the_system_search_path(self):
        if not self.library:
            self.skipTest("the library was not loaded from a file")
        code = "import sys; sys.path.insert(0, {d!r}); import kavo; print(kavo.library_path)"
        beside = self.module_in("beside", with_library=True)
        r = run_python(code.format(d=beside), self.env())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.strip(), os.path.join(beside, "libKavo.so"))
        # One in the package's own directory comes first.
        inside = os.path.join(beside, "kavo", "libKavo.so")
        shutil.copy(self.library, inside)
        r = run_python(code.format(d=beside), self.env())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.strip(), inside)

        # An installed tree: the library directory is written into the
        # installed module relative to its own directory.
        prefix = os.path.join(self.tmp, "prefix")
        installed = os.path.join(prefix, "lib", "python")
        os.makedirs(installed)
        shutil.copytree(PACKAGE_DIR, os.path.join(installed, "kavo"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy(self.library, os.path.join(prefix, "lib", "libKavo.so"))
        with open(os.path.join(PACKAGE_DIR, "__init__.py")) as f:
            text = f.read()
        self.assertEqual(text.count("\n_INSTALLED_LIBDIR = None\n"), 1)
        with open(os.path.join(installed, "kavo", "__init__.py"), "w") as f:
            f.write(text.replace("\n_INSTALLED_LIBDIR = None\n", '\n_INSTALLED_LIBDIR = ".."\n'))
        r = run_python(code.format(d=installed), self.env())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.strip(), os.path.join(prefix, "lib", "libKavo.so"))

        alone = self.module_in("alone", with_library=False)
        r = run_python(code.format(d=alone),
                       self.env(LD_LIBRARY_PATH=os.path.dirname(self.library)))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.strip(), "libKavo.so")


class Example(unittest.TestCase):
    """python/examples/retrieve.py with matplotlib hidden (a package of that
    name whose import fails) and, where it is installed, with it."""

    RESULT = r"aerosol optical depth 0\.07\d+ .*error [0-9.]+e-0[5-9]"

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="kavo-example-")
        cls.hidden = os.path.join(cls.tmp, "hide-matplotlib")
        os.makedirs(os.path.join(cls.hidden, "matplotlib"))
        with open(os.path.join(cls.hidden, "matplotlib", "__init__.py"), "w") as f:
            f.write('raise ImportError("matplotlib hidden by the test")\n')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_example(self, *args, hide_matplotlib):
        env = dict(os.environ)
        if hide_matplotlib:
            env["PYTHONPATH"] = os.pathsep.join(
                [self.hidden] + ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
        return subprocess.run([sys.executable, os.path.join(PYTHON_DIR, "examples", "retrieve.py"),
                               *args], env=env, capture_output=True, text=True, timeout=120)

    def test_retrieval_example_runs(self):
        r = self.run_example(hide_matplotlib=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, self.RESULT)
        self.assertIn("no plot: matplotlib is not installed", r.stdout)

    def test_plot_file_without_matplotlib_is_an_error(self):
        png = os.path.join(self.tmp, "no-matplotlib.png")
        r = self.run_example("--plot", png, hide_matplotlib=True)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn(f"cannot write the plot {png}: matplotlib is not installed", r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        self.assertEqual(r.stdout, "")  # refused before the retrieval
        self.assertFalse(os.path.exists(png))

    def test_plot_file_with_matplotlib(self):
        if subprocess.run([sys.executable, "-c", "import matplotlib"],
                          capture_output=True).returncode != 0:
            self.skipTest("matplotlib is not installed (python3-matplotlib)")
        png = os.path.join(self.tmp, "retrieval.png")
        r = self.run_example("--plot", png, hide_matplotlib=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, self.RESULT)
        with open(png, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
