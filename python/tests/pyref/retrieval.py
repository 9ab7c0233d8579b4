"""One lidar profile through the library's exports, as kavo-retrieve
carries it: background, range correction, logarithm, molecular profile,
reference window value, Rayleigh-fit test, Fernald-Klett inversion,
clearing, extinction, optical depth and the figures of a layer.

The numbers are kavo-retrieve's for the same profile and settings (its CSV
holds them to 10 significant digits): every step is the same export or the
same arithmetic in the same order.  docs/kavo-retrieve.md
describes the algorithm.
"""
import math
from dataclasses import dataclass, field

import numpy as np

from kavo import (Acof, Array_Integral, B_Correction, Calc_A_coef, Calc_Betray_Coef, Calc_S_coef,
               Create_Alti, Klet, L_Si_to_RCS, L_array_bg, RCS_LRCS, kavo, round_to_int)
from kavo import _profile
from .reference import (MAX_CHI2, MAX_SLOPE_SIGMA, MIN_SNR, NOISE_FLOOR, SLOPE_MARGIN, SLOPE_SIGMAS,
                        RayleighFit, ReferenceSearch, ReferenceWindow, _search, _total,
                        rayleigh_fit, reference_window)

__all__ = ["Settings", "Retrieval", "retrieve", "FLAG_RETRIEVED", "FLAG_CLEARED",
           "FLAG_BELOW_LOWEST", "FLAG_ABOVE_TOP"]

# What became of a bin (Retrieval.flag).
FLAG_RETRIEVED = 0     # total backscatter retrieved
FLAG_CLEARED = 1       # retrieved negative or NaN, cleared
FLAG_BELOW_LOWEST = 2  # below the lowest retrieved altitude
FLAG_ABOVE_TOP = 3     # the reference bin and above, or beyond the last kept bin

NEGATIVE_AOD = 0.01          # warn below -0.01
MAX_CLEARED_FRACTION = 0.10  # of the retrieved bins


@dataclass
class Settings:
    """The settings of one retrieval, kavo-retrieve's defaults and units.

    bins: bins processed from bin 0 (default every sample); bg_first,
    bg_bins: the background window (default the last tenth of the record;
    it may lie beyond the processed bins); delayed: the trigger delay, bin i
    at (i + 27.5) bin widths; zenith_deg: heights are range x cos(zenith);
    photon_exposure_us: shots x bin time in us for a photon-counting record
    in MHz (0: analog), whose noise is then Poisson's, not the background
    window's scatter; wavelength in angstrom (the library's rows 3550,
    3870, 5320); cross_section in cm^2 sr^-1 per molecule, for any other
    wavelength; temperature K and pressure hPa at the ground; z_ref, z_low
    km (z_ref "auto": the Rayleigh-fit search over ref_range, km, default 4
    km to the top); ratio_ref, the total-to-molecular backscatter at the
    reference; lidar_ratio sr; ref_window, fit_window km; last_bin, clear
    beyond it (default the last retrieved bin); layer (low, high) km."""
    bins: int = None
    bg_first: int = None
    bg_bins: int = None
    delayed: bool = False
    zenith_deg: float = 0.0
    photon_exposure_us: float = 0.0
    wavelength: float = 5320.0
    cross_section: float = None
    temperature: float = 288.15
    pressure: float = 1013.0
    z_ref: object = 8.0
    z_low: float = 0.2
    ratio_ref: float = 1.0
    lidar_ratio: float = 50.0
    ref_window: float = 0.3
    fit_window: float = 1.5
    last_bin: int = None
    layer: tuple = None
    ref_range: tuple = None


@dataclass
class Retrieval:
    """A retrieved profile.  Arrays have one element per processed bin;
    derived ones (beta_total, beta_aerosol, ext_aerosol, extinction,
    optical_depth) are NaN where nothing was retrieved (flag other than
    FLAG_RETRIEVED).  Backscatter in km^-1 sr^-1, extinction in km^-1,
    altitudes in km above the instrument."""
    settings: Settings
    altitude: np.ndarray
    raw: np.ndarray
    signal: np.ndarray          # background removed, negative bins cleared
    rcs: np.ndarray             # range corrected, signal km^2
    lrcs: np.ndarray            # its logarithm, the reference bin's the window value's
    density: np.ndarray         # molecules cm^-3
    beta_mol: np.ndarray
    ext_molecular: np.ndarray
    tau_molecular: np.ndarray
    noise: np.ndarray           # standard deviation of each raw sample
    beta_total: np.ndarray = None
    beta_aerosol: np.ndarray = None
    ext_aerosol: np.ndarray = None
    extinction: np.ndarray = None
    optical_depth: np.ndarray = None
    flag: np.ndarray = None
    base_altitude: float = 0.0  # where bin 0 begins, km of range
    background: float = 0.0     # mean of the window, raw units
    background_sigma: float = 0.0
    cross_section: float = 0.0  # cm^2 sr^-1 per molecule
    cross_section_source: str = ""
    z_ref: float = 0.0          # km above the instrument: the settings' or the search's
    k_ref: int = 0
    k_low: int = 0
    last_retrieved: int = 0
    last_bin: int = 0
    cleared: int = 0
    reference: ReferenceWindow = None
    fit: RayleighFit = None
    search: ReferenceSearch = None  # with z_ref "auto": the search that chose it
    aerosol_od: float = 0.0     # over bins k_low .. last_retrieved
    molecular_od: float = 0.0
    layer: dict = None
    warnings: list = field(default_factory=list)


def _count(v, name):
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, (int, np.integer)):
        raise TypeError(f"{name} must be an integer, not {type(v).__name__}")
    if v < 0:
        raise ValueError(f"{name} = {v} is negative")
    return int(v)


def _cross_section(s):
    """cm^2 sr^-1 per molecule times 100000, and where it comes from."""
    if s.cross_section is not None:
        return float(s.cross_section) * 100000.0, "given (cross_section)"
    wl = float(s.wavelength)
    if 3550.0 <= wl < 5321.0 and int(wl) in (3550, 3870, 5320):
        return (Calc_Betray_Coef(wl),
                f"library row {int(wl)} A (fourth-power law, no King factor)")
    raise ValueError(f"wavelength {wl:g} angstrom: the library's physical rows are 3550, 3870 "
                     "and 5320 A; give cross_section= in cm^2 sr^-1 per molecule")


def _klet_bin(z, w):
    return round_to_int(z / w) + 1


def _km(v):
    return f"{v:.6g} km"


@dataclass
class _Prepared:
    """The conditioned signal and the molecular profile of a record: what
    every reference and every realisation shares."""
    s: Settings
    record: np.ndarray
    n: int
    w: float
    cosz: float
    base: float
    signal: np.ndarray
    unclipped: np.ndarray       # the samples less the background, negative ones kept
    rcs: np.ndarray
    lrcs: np.ndarray
    altitude: np.ndarray
    density: np.ndarray
    beta_mol: np.ndarray
    beta_mol_cm: np.ndarray
    ext_mol: np.ndarray
    tau_mol: np.ndarray
    range2: np.ndarray
    noise: np.ndarray
    background: float
    background_sigma: float
    cs_x1e5: float
    cs_source: str


def _resolve(s, size):
    """The defaults that come from the data, as for a profile file."""
    bins = size if s.bins is None else _count(s.bins, "bins")
    bg_bins = max(1, size // 10) if s.bg_bins is None else _count(s.bg_bins, "bg_bins")
    bg_first = size - min(bg_bins, size) if s.bg_first is None else _count(s.bg_first,
                                                                          "bg_first")
    return bins, bg_first, bg_bins


def _check_against_profile(s, n, size, bg_first, bg_bins, w, base_range, cosz):
    if n < 2:
        raise ValueError(f"expected at least 2 bins to process, found {n}")
    if size < n:
        raise ValueError(f"{n} bins to process, but the profile has only {size}")
    if bg_bins == 0:
        raise ValueError("the background window is empty (bg_bins 0)")
    if bg_first + bg_bins > size:
        raise ValueError(f"the background window, bins {bg_first} to {bg_first + bg_bins - 1}, "
                         f"is beyond the profile's last bin {size - 1}")
    if not w > 0.0:
        raise ValueError(f"bin_width {w!r} km: expected a positive width")
    base = base_range * cosz
    top = (base_range + n * w) * cosz
    span = f"the profile spans {_km(base)} to {_km(top)}"
    if s.z_low < base:
        raise ValueError(f"lower altitude {_km(s.z_low)} is below the profile ({span})")
    if s.layer is not None:
        low, high = s.layer
        first = round_to_int((low / cosz - base_range) / w)
        last = round_to_int((high / cosz - base_range) / w)
        if low < base or first < 0 or last >= n:
            raise ValueError(f"layer {_km(low)} to {_km(high)} is outside the profile ({span})")
        if last <= first:
            raise ValueError(f"layer {_km(low)} to {_km(high)} spans less than one bin "
                             f"interval (bins {first} to {last})")


def _check_reference(s, z_ref, n, w, base_range, cosz):
    base = base_range * cosz
    top = (base_range + n * w) * cosz
    ref_top = (base_range + (n - 1.5) * w) * cosz
    k_ref = _klet_bin(z_ref / cosz - base_range, w)
    k_low = _klet_bin(s.z_low / cosz - base_range, w)
    if z_ref < base or k_ref < 1 or k_ref > n - 1:
        raise ValueError(f"reference altitude {_km(z_ref)} is outside the profile (the profile "
                         f"spans {_km(base)} to {_km(top)}; a reference lies from {_km(base)} "
                         f"to {_km(ref_top)}, below the centre of the last bin)")
    if not z_ref > s.z_low:
        raise ValueError(f"reference altitude {_km(z_ref)} is not above the lower altitude "
                         f"{_km(s.z_low)}")
    if k_low >= k_ref:
        raise ValueError(f"no bin lies between the lower altitude {_km(s.z_low)} and the "
                         f"reference altitude {_km(z_ref)} (bins {k_low} and {k_ref})")


def _prepare(raw, bin_width, s):
    record = _profile(raw, "raw")
    w = float(bin_width)
    size = len(record)
    n, bg_first, bg_bins = _resolve(s, size)
    base = 27.0 * w if s.delayed else 0.0
    cosz = 1.0 if s.zenith_deg == 0.0 else math.cos(s.zenith_deg * (math.pi / 180.0))
    _check_against_profile(s, n, size, bg_first, bg_bins, w, base, cosz)
    cs_x1e5, cs_source = _cross_section(s)

    # The signal; the window's mean is the library's, its scatter the noise
    # of one sample.
    signal = L_array_bg(record, bg_first, bg_bins, num_bins=n)
    window = record[bg_first:bg_first + bg_bins]
    background = _total(window) / bg_bins
    dev = window - background
    background_sigma = math.sqrt(_total(dev * dev) / (bg_bins - 1)) if bg_bins > 1 else 0.0
    # The same differences before the clearing, the measure of signal of
    # the signal-to-noise ratios: noise alone averages 0 here, 0.4 of a
    # sample's noise in the cleared signal.
    unclipped = record[:n] - background
    rcs = L_Si_to_RCS(signal, w, s.delayed)
    lrcs = RCS_LRCS(rcs)

    # The molecular profile on the bin centres of the range correction:
    # density (cm^-3) x cross-section (cm^2 sr^-1 x 100000) is km^-1 sr^-1.
    altitude = Create_Alti(n, w * cosz, base * cosz)
    density = kavo(altitude, s.temperature, s.pressure)
    beta_mol = density * cs_x1e5
    ext_mol = beta_mol.copy()
    tau_mol = Acof(ext_mol, w)
    centre = (27.5 if s.delayed else 0.5) + np.arange(n, dtype=np.float64)
    range2 = centre * w
    range2 = range2 * range2

    # The noise of each raw sample, for the reference window's
    # signal-to-noise ratio and the Rayleigh fit.
    if s.photon_exposure_us > 0.0:
        noise = np.sqrt(np.maximum(record[:n], 0.0) / s.photon_exposure_us)
    else:
        noise = np.full(n, background_sigma)
    return _Prepared(s, record, n, w, cosz, base, signal, unclipped, rcs, lrcs, altitude, density, beta_mol,
                     beta_mol / 100000.0, ext_mol, tau_mol, range2, noise, background,
                     background_sigma, cs_x1e5, cs_source)


def _window_half(p):
    return round_to_int(p.s.ref_window / p.w * 0.5)


def _fit_at(p, k_ref):
    fit_half = round_to_int(p.s.fit_window / p.w * 0.5)
    first = max(0, k_ref - fit_half)
    last = min(p.n - 1, k_ref + fit_half)
    return rayleigh_fit(p.rcs, p.beta_mol, p.tau_mol, p.range2, first, last, p.noise,
                        NOISE_FLOOR)


def _warnings(r):
    w = []
    if r.aerosol_od < -NEGATIVE_AOD:
        w.append(f"the aerosol optical depth over the retrieval range is {r.aerosol_od:.6g}, "
                 f"below zero by more than {NEGATIVE_AOD:g}: the reference or the lidar ratio "
                 "does not fit the data (a reference inside a cloud or an aerosol layer?)")
    retrieved = r.last_retrieved - r.k_low + 1
    if retrieved > 0 and r.cleared > MAX_CLEARED_FRACTION * retrieved:
        w.append(f"{r.cleared} of {retrieved} retrieved bins "
                 f"({100.0 * r.cleared / retrieved:.1f} %) came out negative or NaN and were "
                 f"cleared (more than {100.0 * MAX_CLEARED_FRACTION:g} %): check the lidar "
                 "ratio and the reference")
    f = r.fit
    where = f"{_km(r.altitude[f.first])} to {_km(r.altitude[f.last])}"
    if not f.valid:
        found = (f"found only {f.used} bins with signal" if f.used < 3
                 else f"found no fit through its {f.used} bins with signal")
        w.append(f"the Rayleigh-fit test around the reference ({where}) {found}; the "
                 "reference is not checked")
    elif not f.follows_molecular_profile():
        w.append(f"the signal around the reference ({where}) does not follow the molecular "
                 f"profile: Rayleigh-fit slope {f.slope:.6g} +- {f.slope_sigma:.6g} (expected 1 "
                 f"within {SLOPE_SIGMAS:g} sigma + {SLOPE_MARGIN:g}, sigma at most "
                 f"{MAX_SLOPE_SIGMA:g}), reduced chi-square "
                 f"{f.chi2_reduced:.6g} (at most {MAX_CHI2:g}): is the reference inside a cloud "
                 "or an aerosol layer?")
    if not r.reference.snr >= MIN_SNR:
        w.append(f"the reference window's signal-to-noise ratio is {r.reference.snr:.6g} "
                 f"(below {MIN_SNR:g}): choose a lower z_ref or a wider ref_window")
    if r.layer is not None and (r.layer["first"] < r.k_low
                                or r.layer["last"] > r.last_retrieved):
        w.append(f"the layer reaches beyond the retrieved bins {r.k_low} to {r.last_retrieved}; "
                 "bins outside them count as zero backscatter in the S and A coefficients")
    return w


def _invert(p, k_ref, zr, zl, lrcs, ratio_ref, lidar_ratio, last_bin):
    """Klet from the log signal `lrcs` (the reference bin's already the
    window value), clearing, extinction and optical depth.  Returns the
    cleared backscatter (0 where not retrieved), the flags, the aerosol
    backscatter and extinction (0 where not retrieved), the cumulative
    optical depth, and the last retrieved bin."""
    n, w = p.n, p.w
    # Klet integrates over the bin width in cm: it takes the molecular
    # backscatter per cm per sr (beta_mol / 100000) and gives the total
    # backscatter back per cm per sr.
    beta = Klet(lrcs, p.beta_mol_cm, zr, w, ratio_ref, 1.0 / lidar_ratio, zl)
    beta *= 100000.0
    k_low = _klet_bin(zl, w)
    last_retrieved = min(k_ref - 1, last_bin)
    flag = np.full(n, FLAG_ABOVE_TOP, dtype=np.uint8)
    flag[:max(k_low, 0)] = FLAG_BELOW_LOWEST
    if last_retrieved >= k_low:
        span = slice(k_low, last_retrieved + 1)
        flag[span] = np.where(beta[span] >= 0.0, FLAG_RETRIEVED, FLAG_CLEARED)
    B_Correction(beta, last_bin, out=beta)
    ok = flag == FLAG_RETRIEVED
    beta_aer = np.where(ok, beta - p.beta_mol, 0.0)
    ext_aer = beta_aer * lidar_ratio
    tau = p.tau_mol + np.cumsum(ext_aer) * w
    return beta, flag, beta_aer, ext_aer, tau, k_low, last_retrieved


def retrieve(raw, bin_width, **settings):
    """Retrieves one profile as kavo-retrieve does.

    raw: the record, anything 1-D of real numbers (bin 0 nearest the
    instrument, the background window within it); bin_width in km.  The
    keyword settings are those of kavo.retrieval.Settings, with
    kavo-retrieve's defaults and units (z_ref 8 km, z_low 0.2 km, lidar
    ratio 50 sr, ratio_ref 1, ref_window 0.3 km, fit_window 1.5 km,
    wavelength 5320 A, 288.15 K, 1013 hPa, the background window the last
    tenth of the record).  z_ref="auto" chooses the reference by the
    Rayleigh fit over ref_range (see find_reference); the search is in
    .search.

    Returns a Retrieval.  Settings that do not fit the profile raise
    ValueError (TypeError for an unknown setting); a retrieval that ran but
    looks wrong has .warnings, as kavo-retrieve warns."""
    p = _prepare(raw, bin_width, Settings(**settings))
    z_ref, search = _reference_height(p)
    return _retrieve_prepared(p, z_ref, search)


def _reference_height(p):
    """z_ref in km, and the search that chose it with z_ref "auto" (else
    None)."""
    if isinstance(p.s.z_ref, str):
        if p.s.z_ref != "auto":
            raise ValueError(f"z_ref {p.s.z_ref!r}: expected an altitude in km or 'auto'")
        search = _search(p, p.s.ref_range)
        return search.z_ref, search
    return float(p.s.z_ref), None


def _retrieve_prepared(p, z_ref, search=None, ratio_ref=None, lidar_ratio=None):
    s, n, w, cosz = p.s, p.n, p.w, p.cosz
    ratio_ref = s.ratio_ref if ratio_ref is None else ratio_ref
    lidar_ratio = s.lidar_ratio if lidar_ratio is None else lidar_ratio
    _check_reference(s, z_ref, n, w, p.base, cosz)
    zr = z_ref / cosz - p.base
    zl = s.z_low / cosz - p.base
    k_ref = _klet_bin(zr, w)

    reference = reference_window(p.rcs, p.unclipped, p.beta_mol, p.tau_mol, k_ref, _window_half(p),
                                 p.noise)
    if not reference.rcs > 0.0:
        raise ValueError(f"the reference window, {p.altitude[reference.first]:.6g} to "
                         f"{p.altitude[reference.last]:.6g} km, has no signal left after "
                         "background removal; choose a lower z_ref or another background window")
    lrcs = p.lrcs.copy()
    lrcs[k_ref] = math.log(reference.rcs)
    fit = _fit_at(p, k_ref)

    last_bin = (k_ref - 1) if s.last_bin is None else _count(s.last_bin, "last_bin")
    beta, flag, beta_aer, ext_aer, tau, k_low, last_retrieved = _invert(
        p, k_ref, zr, zl, lrcs, ratio_ref, lidar_ratio, last_bin)

    r = Retrieval(settings=s, altitude=p.altitude, raw=p.record[:n].copy(), signal=p.signal,
                  rcs=p.rcs, lrcs=lrcs, density=p.density, beta_mol=p.beta_mol,
                  ext_molecular=p.ext_mol, tau_molecular=p.tau_mol, noise=p.noise)
    r.base_altitude = p.base
    r.background, r.background_sigma = p.background, p.background_sigma
    r.cross_section, r.cross_section_source = p.cs_x1e5 / 100000.0, p.cs_source
    r.z_ref, r.k_ref, r.k_low = z_ref, k_ref, k_low
    r.last_retrieved, r.last_bin = last_retrieved, last_bin
    r.flag = flag
    r.cleared = int(np.count_nonzero(flag == FLAG_CLEARED))
    r.reference, r.fit, r.search = reference, fit, search

    empty = int(np.count_nonzero(~(p.rcs[k_low:k_ref] > 0.0)))
    if empty:
        r.warnings.append(f"{empty} bins of the retrieval range have no signal after background "
                          "removal; their backscatter is meaningless")
    count = last_retrieved - k_low + 1
    if count >= 1:
        r.aerosol_od = Array_Integral(ext_aer[k_low:last_retrieved + 1], w)
        r.molecular_od = Array_Integral(p.ext_mol[k_low:last_retrieved + 1], w)

    if s.layer is not None:
        ll = s.layer[0] / cosz - p.base
        lh = s.layer[1] / cosz - p.base
        first, last = round_to_int(ll / w), round_to_int(lh / w)
        layer = slice(first, last + 1)
        bins = float(last - first + 1)
        r.layer = {
            "first": first, "last": last,
            "s_beta": Calc_S_coef(beta, ll, lh, w),
            "a_beta": Calc_A_coef(tau, beta, ll, lh, w),
            "s_ext": Calc_S_coef(ext_aer, ll, lh, w),
            "mean_beta_total": _total(beta[layer]) / bins,
            "mean_beta_aerosol": _total(beta_aer[layer]) / bins,
            "mean_ext_aerosol": _total(ext_aer[layer]) / bins,
            "aerosol_od": Array_Integral(ext_aer[layer], w),
        }

    ok = flag == FLAG_RETRIEVED
    r.beta_total = np.where(ok, beta, np.nan)
    r.beta_aerosol = np.where(ok, beta_aer, np.nan)
    r.ext_aerosol = np.where(ok, ext_aer, np.nan)
    r.extinction = np.where(ok, p.ext_mol + ext_aer, np.nan)
    r.optical_depth = np.where(ok, tau, np.nan)
    r.warnings.extend(_warnings(r))
    return r


