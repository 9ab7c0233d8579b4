"""Kavo: numerical routines for elastic-backscatter lidar, for NumPy.

A ctypes binding of the shared library (libKavo.so, Kavo.dll) and of the
retrieval core's C API (libKavoRetrieve.so.1, KavoRetrieve.dll); nothing to
compile.  The library is looked for, in this order:

1. the file named by the environment variable KAVO_LIBRARY;
2. in this package's directory, then beside the package (libKavo.so,
   libKavo.so.1, Kavo.dll, libKavo.dylib);
3. in an installed tree (cmake --install), the library directory of the
   same prefix, found relative to the package;
4. the system's library search path (LD_LIBRARY_PATH, ldconfig, PATH).

The retrieval core is the file named by KAVO_RETRIEVE_LIBRARY, else the one
beside the libKavo that was loaded (in a build tree, in its core/ folder),
else, for a libKavo of the system's search path, the system's: so a
libKavo and a core of two builds never mix.  Without it the exports work
and the retrieval's functions raise OSError.

Every export is a module function of the same name.  Input profiles are
anything 1-D of real numbers: a float64 array, an integer array, a list, a
column of a numpy.loadtxt table, a strided view, float32; each is taken as
numpy.ascontiguousarray(x, dtype=numpy.float64) (no copy for a contiguous
float64 array).  Complex, boolean, string and object data raise TypeError,
a shape other than 1-D raises ValueError.  Output arrays, given as `out`,
are strict since they are written where the caller sees them: a 1-D,
C-contiguous, writeable numpy.float64 array of enough elements, else
TypeError (not an ndarray, wrong dtype) or ValueError (shape, stride,
read-only, too short, overlapping where the library forbids it).  `out` may
be the input itself where the library allows in-place use; the input is
then that very array, checked as an output.  Every check is made before
the library is called, so a wrong array gives an exception and not a
memory fault.  Without `out` a new array is written; the array written is
returned.

What each export computes, its units, edge cases and in-place rules are
in the library's header, kavo.h (include/kavo.h in the source tree and in
an installed prefix), the one contract of the exports; the docstrings here
give only what the Python binding adds: the argument order and defaults,
`out`, the conversions and the exceptions raised.

The raw bound functions, with their exact argument and result types, are
in `lib` (a ctypes.CDLL); `library_path` is the file that was loaded,
`retrieve_library_path` the retrieval core's.

The retrieval core, kavo-retrieve's own code through its C API
(kavo.retrieval; include/kavo_retrieve.h is the contract):

- read_raw(path): a raw recorder file's header and channels;
- retrieve(raw, bin_width=None, channel=None, **settings): one profile;
- find_reference(...): the automatic reference altitude by the Rayleigh
  fit, also retrieve(..., z_ref="auto");
- monte_carlo(raw, bin_width, n, seed, ...): the Monte-Carlo uncertainty;
- glue(analog, photon, bin_width, shots, ...): an analog and a
  photon-counting channel glued into one profile in MHz;
- apply_overlap(signal, bin_width, noise=None, ...): the overlap
  correction of a background-free signal;
- read_station(path): a station file's settings and channels, as
  kavo-retrieve --station reads it; station= on retrieve, find_reference
  and monte_carlo;
- read_sounding(path): a radiosonde sounding's levels, the file that
  retrieve(..., sounding=path) takes the molecular atmosphere from.
"""

import ctypes
import ctypes.util
import math
import os
import struct
import sys

import numpy as np

__all__ = [
    "B_Correction", "Acof", "Array_Derivative", "Array_Integral", "Calc_A_coef",
    "Calc_Betray_Coef", "Calc_S_coef", "Create_Alti", "Klet", "L_Si_to_RCS",
    "L_array_bg", "RCS_LRCS", "Trigger_Delay", "kavo", "round_to_int",
    "lib", "library_path", "EXPORTS", "WAVELENGTHS",
    "retrieve", "Retrieval", "find_reference", "ReferenceSearch", "monte_carlo", "MonteCarlo",
    "read_raw", "RawFile", "KavoError", "retrieve_library_path", "read_station", "Station",
    "glue", "GluedProfile", "apply_overlap", "OverlapCorrection",
    "read_sounding", "Sounding",
]

__license__ = "MIT"
__copyright__ = "Copyright (c) 2026 the Kavo developers"

# ---- Finding and loading the library --------------------------------------

if sys.platform == "win32":
    _NAMES = ["Kavo.dll"]
elif sys.platform == "darwin":
    _NAMES = ["libKavo.dylib", "libKavo.1.dylib"]
else:
    _NAMES = ["libKavo.so", "libKavo.so.1"]


# Set by cmake --install in the installed copy of this file: the directory of
# the library relative to the directory that holds the package (or absolute).
_INSTALLED_LIBDIR = None


def _load():
    tried = []
    env = os.environ.get("KAVO_LIBRARY")
    if env:
        # Named explicitly: use it or fail, never fall back to another copy.
        try:
            return ctypes.CDLL(env), env
        except OSError as e:
            raise OSError(f"KAVO_LIBRARY={env!r} could not be loaded: {e}") from None
    here = os.path.dirname(os.path.abspath(__file__))
    above = os.path.dirname(here)
    dirs = [here, above]
    if _INSTALLED_LIBDIR is not None:
        dirs.append(os.path.normpath(os.path.join(above, _INSTALLED_LIBDIR)))
    for d in dirs:
        for name in _NAMES:
            path = os.path.join(d, name)
            if os.path.exists(path):
                try:
                    return ctypes.CDLL(path), path
                except OSError as e:
                    tried.append(f"{path}: {e}")
    for name in _NAMES + [ctypes.util.find_library("Kavo")]:
        if not name:
            continue
        try:
            return ctypes.CDLL(name), name
        except OSError as e:
            tried.append(f"{name}: {e}")
    raise OSError("the Kavo library was not found; set KAVO_LIBRARY to the path of "
                  f"{_NAMES[0]} or put it in {here} or {above}. Tried:\n  " + "\n  ".join(tried))


lib, library_path = _load()

if sys.platform == "win32":
    _RETRIEVE_NAMES = ["KavoRetrieve.dll"]
elif sys.platform == "darwin":
    _RETRIEVE_NAMES = ["libKavoRetrieve.1.dylib", "libKavoRetrieve.dylib"]
else:
    _RETRIEVE_NAMES = ["libKavoRetrieve.so.1", "libKavoRetrieve.so"]


def _load_retrieve():
    """The retrieval core's library, its path and, when not found, why."""
    env = os.environ.get("KAVO_RETRIEVE_LIBRARY")
    if env:
        try:
            return ctypes.CDLL(env), env, None
        except OSError as e:
            raise OSError(f"KAVO_RETRIEVE_LIBRARY={env!r} could not be loaded: {e}") from None
    tried = []
    if os.path.isabs(library_path) or os.path.dirname(library_path):
        # Beside the libKavo loaded; a build tree keeps the core in core/.
        d = os.path.dirname(os.path.abspath(library_path))
        for folder in (d, os.path.join(d, "core")):
            for name in _RETRIEVE_NAMES:
                path = os.path.join(folder, name)
                if os.path.exists(path):
                    try:
                        return ctypes.CDLL(path), path, None
                    except OSError as e:
                        tried.append(f"{path}: {e}")
                else:
                    tried.append(f"{path}: no such file")
    else:
        for name in _RETRIEVE_NAMES:
            try:
                return ctypes.CDLL(name), name, None
            except OSError as e:
                tried.append(f"{name}: {e}")
    return None, None, ("set KAVO_RETRIEVE_LIBRARY to the path of " + _RETRIEVE_NAMES[0] +
                        " of the build of " + library_path + ". Tried:\n  " + "\n  ".join(tried))


_retrieve_library, retrieve_library_path, _retrieve_error = _load_retrieve()

# ---- Exact prototypes of the fourteen exports -------------------------------

if sys.platform == "win32":
    _B_CORRECTION = ("?B_Correction@@YAXPEANII0@Z" if struct.calcsize("P") == 8
                     else "?B_Correction@@YAXPANII0@Z")
else:
    _B_CORRECTION = "_Z12B_CorrectionPdjjS_"

_pd = ctypes.POINTER(ctypes.c_double)
_d = ctypes.c_double
_i32 = ctypes.c_int32
_u32 = ctypes.c_uint32
_u8 = ctypes.c_uint8

# export name -> (exported symbol, result type, argument types)
EXPORTS = {
    "B_Correction": (_B_CORRECTION, None, [_pd, _u32, _u32, _pd]),
    "Acof": ("Acof", None, [_pd, _i32, _d, _pd]),
    "Array_Derivative": ("Array_Derivative", None, [_pd, _i32, _d, _d, _d, _pd]),
    "Array_Integral": ("Array_Integral", _d, [_pd, _i32, _d]),
    "Calc_A_coef": ("Calc_A_coef", _d, [_pd, _pd, _d, _d, _d]),
    "Calc_Betray_Coef": ("Calc_Betray_Coef", None, [_d, _pd]),
    "Calc_S_coef": ("Calc_S_coef", _d, [_pd, _d, _d, _d]),
    "Create_Alti": ("Create_Alti", _i32, [_i32, _d, _d, _pd]),
    "Klet": ("Klet", None, [_pd, _pd, _pd, _i32, _d, _d, _d, _d, _d]),
    "L_Si_to_RCS": ("L_Si_to_RCS", _i32, [_pd, _i32, _d, _u8, _pd]),
    "L_array_bg": ("L_array_bg", None, [_pd, _u32, _u32, _u32, _pd]),
    "RCS_LRCS": ("RCS_LRCS", None, [_pd, _i32, _pd]),
    "Trigger_Delay": ("Trigger_Delay", _d, [_d, _u8]),
    "kavo": ("kavo", None, [_pd, _i32, _d, _d, _pd]),
}


class _Missing:
    """Stands for an export the loaded library lacks; calling it raises."""

    def __init__(self, name, symbol):
        self.name, self.symbol = name, symbol

    def __call__(self, *args):
        raise AttributeError(f"{library_path} does not export {self.symbol} ({self.name})")


_c = {}
for _name, (_symbol, _restype, _argtypes) in EXPORTS.items():
    try:
        _f = getattr(lib, _symbol)
    except AttributeError:
        _c[_name] = _Missing(_name, _symbol)
        continue
    _f.restype = _restype
    _f.argtypes = _argtypes
    _c[_name] = _f

# ---- Argument checks --------------------------------------------------------

_INT32 = (-2**31, 2**31 - 1)
_UINT32 = (0, 2**32 - 1)


def _profile(a, name):
    """An input profile: anything 1-D of integers or floats, as a
    C-contiguous float64 ndarray, numpy.ascontiguousarray(a, float64): no
    copy when a is one already, a new array otherwise."""
    if isinstance(a, (str, bytes)):
        raise TypeError(f"{name} must be a 1-D array of real numbers, not {type(a).__name__}")
    try:
        v = np.asarray(a)
    except ValueError as e:  # ragged nested sequences
        raise ValueError(f"{name} is not a 1-D array of numbers: {e}") from None
    if v.dtype.kind not in "iuf":
        # Complex would lose its imaginary part, strings would be parsed,
        # objects (None among numbers) would become NaN: refuse them all.
        raise TypeError(f"{name} must hold real numbers (integer or float), "
                        f"not {v.dtype} ({type(a).__name__})")
    if v.ndim != 1:
        raise ValueError(f"{name} must be 1-D, not of shape {v.shape}")
    return np.ascontiguousarray(v, dtype=np.float64)


def _strict(a, name):
    """An array the library writes: a 1-D C-contiguous writeable float64
    ndarray, as it is, or TypeError/ValueError."""
    if not isinstance(a, np.ndarray):
        raise TypeError(f"{name} must be a numpy.ndarray of float64, not {type(a).__name__}")
    if a.dtype != np.float64:
        raise TypeError(f"{name} must have dtype float64, not {a.dtype}")
    if a.ndim != 1:
        raise ValueError(f"{name} must be 1-D, not of shape {a.shape}")
    if not a.flags.c_contiguous:
        raise ValueError(f"{name} must be C-contiguous (use numpy.ascontiguousarray)")
    if not a.flags.writeable:
        raise ValueError(f"{name} is read-only")
    return a


def _out(out, n, name="out"):
    """The output array: a new one of n doubles, or out checked to hold n."""
    if out is None:
        return np.zeros(n)
    _strict(out, name)
    if len(out) < n:
        raise ValueError(f"{name} holds {len(out)} elements, {n} are written")
    return out


def _in_out(input, out, name):
    """The input profile and the output array of an export that may work in
    place.  out being the caller's input object means in place: that very
    array is read and written (so it is checked as an output, never
    converted into a copy); otherwise the input is converted as any input
    and out is checked as an output (its length by the caller)."""
    if out is not None and out is input:
        a = _strict(input, f"{name} (written in place)")
        return a, a
    a = _profile(input, name)
    # The library works in place, on the very array, or on separate ones;
    # an output that overlaps the input in part (a shifted view) would read
    # samples it has already written.
    if isinstance(out, np.ndarray) and np.shares_memory(a, out) and \
            a.__array_interface__["data"][0] != out.__array_interface__["data"][0]:
        raise ValueError(f"out overlaps {name} in part; give out={name} to work in place, "
                         "or a separate array")
    return a, out


def _count(n, name, bounds=_INT32):
    if isinstance(n, (bool, np.bool_)) or not isinstance(n, (int, np.integer)):
        raise TypeError(f"{name} must be an integer, not {type(n).__name__}")
    n = int(n)
    if not bounds[0] <= n <= bounds[1]:
        raise ValueError(f"{name} = {n} is outside [{bounds[0]}, {bounds[1]}]")
    return n


def _need(a, n, name):
    if len(a) < n:
        raise ValueError(f"{name} holds {len(a)} elements, {n} are read")


def _ptr(a):
    return a.ctypes.data_as(_pd)


def _flag(x):
    # The library reads one byte; map any truth value to exactly 1 or 0.
    return 1 if x else 0


def _separate(a, b, what):
    if np.shares_memory(a, b):
        raise ValueError(f"{what} must not share memory")


def _real(x, name):
    if isinstance(x, (str, bytes)) or not isinstance(x, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name} must be a real number, not {type(x).__name__}")
    return float(x)


def _quot(z, w):
    """z / w as the library forms it: IEEE division, inf or NaN for w = 0."""
    with np.errstate(all="ignore"):
        return float(np.float64(z) / np.float64(w))


def round_to_int(x):
    """The library's bin rounding: a fraction above one half rounds up,
    exactly one half rounds down, negative values truncate toward zero,
    NaN gives 0.  Bin of an altitude z: round_to_int(z / bin_width)."""
    x = float(x)
    if math.isnan(x):
        return 0
    frac, ip = math.modf(x)
    if frac > 0.5:
        ip += 1.0
    return int(max(min(ip, 2**31 - 1), -2**31))


# ---- Signal conditioning ----------------------------------------------------

def L_array_bg(input, bg_first, bg_bins, num_bins=None, out=None):
    """Background subtraction, L_array_bg of kavo.h.  num_bins defaults to
    len(input).  bg_first, bg_bins and num_bins must be integers in the
    unsigned 32-bit range (else TypeError, ValueError); ValueError when
    input holds fewer than num_bins elements or the window
    [bg_first, bg_first + bg_bins) is not inside input (so the wrapping
    window of the C export cannot be passed).  out may be input."""
    input, out = _in_out(input, out, "input")
    bg_first = _count(bg_first, "bg_first", _UINT32)
    bg_bins = _count(bg_bins, "bg_bins", _UINT32)
    num_bins = len(input) if num_bins is None else _count(num_bins, "num_bins", _UINT32)
    _need(input, num_bins, "input")
    if bg_first + bg_bins > len(input):
        raise ValueError(f"background window [{bg_first}, {bg_first + bg_bins}) "
                         f"is beyond input ({len(input)} elements)")
    out = _out(out, num_bins)
    _c["L_array_bg"](_ptr(input), num_bins, bg_first, bg_bins, _ptr(out))
    return out


def L_Si_to_RCS(input, bin_width, delayed=False, out=None):
    """Range correction, L_Si_to_RCS of kavo.h, over every element of
    input; delayed is any truth value.  Returns the array written (not the
    count the export returns).  out may be input."""
    input, out = _in_out(input, out, "input")
    n = _count(len(input), "len(input)")
    out = _out(out, n)
    _c["L_Si_to_RCS"](_ptr(input), n, _real(bin_width, "bin_width"), _flag(delayed), _ptr(out))
    return out


def RCS_LRCS(input, out=None):
    """Logarithm of the range-corrected signal, RCS_LRCS of kavo.h, over
    every element of input.  out may be input, with the in-place results
    of kavo.h (a zero sample then gives -inf, a negative one +0.0)."""
    input, out = _in_out(input, out, "input")
    n = _count(len(input), "len(input)")
    out = _out(out, n)
    _c["RCS_LRCS"](_ptr(input), n, _ptr(out))
    return out


def B_Correction(input, last_bin, out=None):
    """Clearing of negative and far bins, B_Correction of kavo.h, bound by
    its decorated name, over every element of input.  With out None a copy
    of input (as float64) is clipped and returned, the caller's array never;
    out=input clips the caller's array in place; another out is masked by
    input (its bins that pass keep what they held).  last_bin must be an
    integer in the unsigned 32-bit range."""
    caller = input
    input, out = _in_out(input, out, "input")
    n = _count(len(input), "len(input)", _UINT32)
    last_bin = _count(last_bin, "last_bin", _UINT32)
    if out is None:
        # Never clip the caller's array: copy unless the conversion did.
        out = input.copy() if np.may_share_memory(input, caller) else input
        src = out
    else:
        out = _out(out, n)
        src = input
    _c["B_Correction"](_ptr(src), n, last_bin, _ptr(out))
    return out


def Trigger_Delay(uncorrected, delayed):
    """Trigger-delay adjustment, Trigger_Delay of kavo.h; delayed is any
    truth value."""
    return _c["Trigger_Delay"](_real(uncorrected, "uncorrected"), _flag(delayed))


# ---- Molecular atmosphere ---------------------------------------------------

def kavo(altitudes, ground_temperature, ground_pressure, out=None):
    """Molecular number density, kavo of kavo.h, at every element of
    altitudes.  out may be altitudes."""
    altitudes, out = _in_out(altitudes, out, "altitudes")
    n = _count(len(altitudes), "len(altitudes)")
    out = _out(out, n)
    t0 = _real(ground_temperature, "ground_temperature")
    p0 = _real(ground_pressure, "ground_pressure")
    _c["kavo"](_ptr(altitudes), n, t0, p0, _ptr(out))
    return out


def Calc_Betray_Coef(wavelength):
    """Molecular backscatter cross-section, Calc_Betray_Coef of kavo.h,
    returned as a float.  A wavelength without a row (NaN too) raises
    ValueError where the C export writes -1.0; WAVELENGTHS lists the
    rows."""
    wavelength = _real(wavelength, "wavelength")
    result = ctypes.c_double()
    _c["Calc_Betray_Coef"](wavelength, ctypes.byref(result))
    if result.value == -1.0:
        known = ", ".join(str(w) for w in WAVELENGTHS)
        raise ValueError(f"no molecular cross-section for the wavelength {wavelength!r} "
                         f"angstrom: the library knows {known} (by the integer part)")
    return result.value


def Create_Alti(count, bin_width, base_altitude=0.0, out=None):
    """Bin-centre altitude grid, Create_Alti of kavo.h; base_altitude
    defaults to 0.0.  count must be a 32-bit integer.  Returns the
    altitudes written, out[:count] (empty for count <= 0)."""
    count = _count(count, "count")
    n = max(count, 0)
    out = _out(out, n)
    written = _c["Create_Alti"](count, _real(bin_width, "bin_width"),
                                _real(base_altitude, "base_altitude"), _ptr(out))
    return out[:written]


# ---- Aerosol retrieval ------------------------------------------------------

# Rows of Calc_Betray_Coef, angstrom.
WAVELENGTHS = (2890, 2990, 3550, 3870, 5320)


def Klet(lrcs, beta_mol, z_ref, bin_width, ratio_ref, bsc_to_ext, z_low, out=None):
    """Fernald-Klett backward inversion, Klet of kavo.h (beta_mol per cm
    per sr), over len(lrcs) bins; out comes last here.  ValueError when
    beta_mol differs in length from lrcs, when the reference bin
    round_to_int(z_ref / bin_width) + 1 is outside the profile, when bins
    are retrieved and the lowest bin is below 0 (cases the C export
    answers by its out-of-range rules), and when out shares memory with
    lrcs or beta_mol."""
    lrcs = _profile(lrcs, "lrcs")
    beta_mol = _profile(beta_mol, "beta_mol")
    n = _count(len(lrcs), "len(lrcs)")
    if len(beta_mol) != n:
        raise ValueError(f"beta_mol has {len(beta_mol)} elements, lrcs {n}")
    z_ref, bin_width, z_low = (_real(z_ref, "z_ref"), _real(bin_width, "bin_width"),
                               _real(z_low, "z_low"))
    k_ref = round_to_int(_quot(z_ref, bin_width)) + 1
    k_low = round_to_int(_quot(z_low, bin_width)) + 1
    if not 0 <= k_ref < n:
        raise ValueError(f"reference bin {k_ref} (z_ref {z_ref} km) is outside the {n} bins")
    if k_low < 0 and k_low < k_ref:
        raise ValueError(f"lowest bin {k_low} (z_low {z_low} km) is below bin 0")
    out = _out(out, n)
    _separate(out, lrcs, "out and lrcs")
    _separate(out, beta_mol, "out and beta_mol")
    _c["Klet"](_ptr(lrcs), _ptr(beta_mol), _ptr(out), n, z_ref, bin_width,
               _real(ratio_ref, "ratio_ref"), _real(bsc_to_ext, "bsc_to_ext"), z_low)
    return out


def Acof(beta, bin_width, tau=None):
    """Extinction and optical depth, Acof of kavo.h: beta is rewritten in
    place and tau returned.  beta is written, so it is checked as an output
    (float64, C-contiguous, writeable), never converted; ValueError when
    tau shares memory with beta."""
    _strict(beta, "beta (written in place)")
    n = _count(len(beta), "len(beta)")
    tau = _out(tau, n, "tau")
    _separate(beta, tau, "beta and tau")
    _c["Acof"](_ptr(beta), n, _real(bin_width, "bin_width"), _ptr(tau))
    return tau


def _layer(arrays, z_low, z_high, bin_width):
    i_low = round_to_int(_quot(_real(z_low, "z_low"), _real(bin_width, "bin_width")))
    i_high = round_to_int(_quot(_real(z_high, "z_high"), bin_width))
    if i_low <= i_high:
        if i_low < 0:
            raise ValueError(f"layer starts at bin {i_low} (z_low {z_low} km), below bin 0")
        for a, name in arrays:
            if i_high >= len(a):
                raise ValueError(f"layer ends at bin {i_high} (z_high {z_high} km), "
                                 f"beyond {name} ({len(a)} elements)")


def Calc_S_coef(values, z_low, z_high, bin_width):
    """Layer coefficient, Calc_S_coef of kavo.h.  ValueError when a layer
    that is not inverted starts below bin 0 (where the C export returns
    NaN) or ends beyond values."""
    values = _profile(values, "values")
    _layer([(values, "values")], z_low, z_high, bin_width)
    return _c["Calc_S_coef"](_ptr(values), z_low, z_high, bin_width)


def Calc_A_coef(tau, values, z_low, z_high, bin_width):
    """Transmission-weighted layer coefficient, Calc_A_coef of kavo.h,
    with the checks of Calc_S_coef on both tau and values."""
    tau = _profile(tau, "tau")
    values = _profile(values, "values")
    _layer([(tau, "tau"), (values, "values")], z_low, z_high, bin_width)
    return _c["Calc_A_coef"](_ptr(tau), _ptr(values), z_low, z_high, bin_width)


# ---- Array calculus ---------------------------------------------------------

def Array_Derivative(input, spacing, value_before, value_after, out=None):
    """Central-difference derivative, Array_Derivative of kavo.h, over
    every element of input.  out may be input or overlap it; the results
    are those of separate arrays."""
    input, out = _in_out(input, out, "input")
    n = _count(len(input), "len(input)")
    out = _out(out, n)
    _c["Array_Derivative"](_ptr(input), n, _real(spacing, "spacing"),
                           _real(value_before, "value_before"),
                           _real(value_after, "value_after"), _ptr(out))
    return out


def Array_Integral(input, spacing):
    """Trapezoid integral, Array_Integral of kavo.h, over every element of
    input."""
    input = _profile(input, "input")
    n = _count(len(input), "len(input)")
    return _c["Array_Integral"](_ptr(input), n, _real(spacing, "spacing"))


# ---- The retrieval core ------------------------------------------------------

from .retrieval import (KavoError, MonteCarlo, RawFile, ReferenceSearch, Retrieval,  # noqa: E402
                        Station, find_reference, monte_carlo, read_raw, read_station, retrieve,
                        GluedProfile, glue, OverlapCorrection, apply_overlap, Sounding,
                        read_sounding)


# The series as xarray Datasets and the archive on Dask, imported when first
# used: they need xarray (and Dask, netCDF4), which the exports do not.
_LAZY = {"open_raw": "datasets", "retrieve_dataset": "datasets", "to_netcdf": "datasets",
         "process_archive": "archive", "archive_fingerprint": "archive"}


def __getattr__(name):
    if name in _LAZY:
        import importlib
        return getattr(importlib.import_module(f".{_LAZY[name]}", __name__), name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
