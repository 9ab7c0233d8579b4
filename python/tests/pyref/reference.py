"""The reference of the inversion: its value over a window, the Rayleigh-fit
test of the signal around it, and the automatic choice of the reference
altitude (kavo-retrieve's --z-ref auto).

The algorithms are those of kavo-retrieve, summed in the same order; docs/python.md
and docs/kavo-retrieve.md describe them.
"""
import math
from dataclasses import dataclass

import numpy as np

__all__ = ["ReferenceWindow", "RayleighFit", "ReferenceCandidate", "ReferenceSearch",
           "reference_window", "rayleigh_fit", "acceptable_reference", "search_reference",
           "find_reference", "SEARCH_FROM_KM", "MIN_SNR", "SLOPE_SIGMAS",
           "SLOPE_MARGIN", "MAX_CHI2", "NOISE_FLOOR"]

# Thresholds of the Rayleigh-fit test and of the reference search, as
# kavo-retrieve has them.
MIN_SNR = 10.0          # of the reference window's value, and of a search window
SLOPE_SIGMAS = 2.0      # |slope - 1| <= 2 sigma + 0.1
SLOPE_MARGIN = 0.1
MAX_SLOPE_SIGMA = 0.5   # and a slope sigma of at most 0.5
MAX_CHI2 = 3.0          # reduced chi-square of the fit
NOISE_FLOOR = 1e-3      # of the signal, in each bin's noise
SEARCH_FROM_KM = 4.0    # default lower end of the search range


def _total(v):
    """Sum in index order, as a loop in the host adds (numpy's sum is
    pairwise, whose last bits differ)."""
    return float(np.cumsum(v)[-1]) if len(v) else 0.0


@dataclass
class ReferenceWindow:
    """The reference window: bins first..last (an odd count centred on the
    reference), the window value of the range-corrected signal and the
    signal-to-noise ratio of the mean signal over the window."""
    first: int
    last: int
    rcs: float
    snr: float


@dataclass
class RayleighFit:
    """Weighted fit of rcs = A (beta_mol T^2)^slope over bins first..last
    (offset: ln A); `used` bins had signal.  valid: at least 3 bins and a
    fit that converged."""
    first: int
    last: int
    used: int = 0
    slope: float = 0.0
    slope_sigma: float = 0.0
    offset: float = 0.0
    chi2_reduced: float = 0.0
    valid: bool = False

    def follows_molecular_profile(self):
        """Slope 1 within 2 sigma + 0.1, a sigma of at most 0.5 and a reduced
        chi-square of at most 3."""
        return (self.valid and abs(self.slope - 1.0) <= SLOPE_SIGMAS * self.slope_sigma
                + SLOPE_MARGIN and self.slope_sigma <= MAX_SLOPE_SIGMA
                and self.chi2_reduced <= MAX_CHI2)


def reference_window(rcs, samples, beta_mol, tau_mol, k, half, noise):
    """The window value at reference bin k over k - half .. k + half
    (clipped to the data): the mean of rcs_i / (beta_mol_i T_i^2) times
    beta_mol_k T_k^2, T^2 = exp(-2 tau_mol) relative to the reference bin;
    the signal-to-noise ratio is the mean of `samples` (the background-free
    samples before the clearing, negative ones kept) over sqrt(sum noise^2)
    / count.  Arrays as float64 ndarrays of the profile's bins."""
    n = len(rcs)
    half = max(0, min(half, k, n - 1 - k))
    first, last = k - half, k + half
    sl = slice(first, last + 1)
    attenuated = beta_mol[sl] * np.exp(-2.0 * (tau_mol[sl] - tau_mol[k]))
    ratio = _total(rcs[sl] / attenuated)
    sig = _total(samples[sl])
    var = _total(noise[sl] * noise[sl])
    count = float(last - first + 1)
    value = ratio / count * (beta_mol[k] * math.exp(-2.0 * (tau_mol[k] - tau_mol[k])))
    mean_signal = sig / count
    error = math.sqrt(var) / count
    if error > 0.0:
        snr = mean_signal / error
    else:
        snr = math.inf if mean_signal > 0.0 else 0.0
    return ReferenceWindow(first, last, value, snr)


def rayleigh_fit(rcs, beta_mol, tau_mol, range2, first, last, noise, floor=NOISE_FLOOR):
    """Weighted least-squares fit of the range-corrected signal itself,
    rcs = A exp(b (x - xc)), over the bins with signal of first..last, x =
    ln(beta_mol) - 2 tau_mol and xc its mean, each bin's sigma max(noise
    r^2, floor m) with m the fitted rcs; bins without signal are left out.
    Gauss-Newton in ln A and b from b = 1 and A the mean ratio of signal to
    exp(x - xc), each step halved while it raises the chi-square, until both
    change by at most 1e-10.  Sums in bin order, as the host forms them."""
    f = RayleighFit(first, last)
    pts = []
    for i in range(first, last + 1):
        if not (rcs[i] > 0.0) or not (beta_mol[i] > 0.0):
            continue
        pts.append((math.log(float(beta_mol[i])) - 2.0 * float(tau_mol[i]), float(rcs[i]),
                    float(noise[i]) * float(range2[i])))
    f.used = len(pts)
    if f.used < 3:
        return f
    xc = 0.0
    for x, _, _ in pts:
        xc += x
    xc /= float(f.used)
    ratio = 0.0
    for x, y, _ in pts:
        ratio += y / math.exp(x - xc)
    ln_a, b = math.log(ratio / float(f.used)), 1.0

    def sums(ln_amp, slope):
        s00 = s01 = s11 = g0 = g1 = chi2 = 0.0
        for x, y, sn in pts:
            u = x - xc
            m = math.exp(ln_amp + slope * u)
            sigma = max(sn, floor * m)
            w = 1.0 / (sigma * sigma)
            r = y - m
            wm = w * m
            s00 += wm * m
            s01 += wm * m * u
            s11 += wm * m * u * u
            g0 += wm * r
            g1 += wm * u * r
            chi2 += w * (r * r)
        return s00, s01, s11, g0, g1, chi2

    t = sums(ln_a, b)
    converged = False
    for _ in range(100):
        s00, s01, s11, g0, g1, chi2 = t
        det = s00 * s11 - s01 * s01
        if not det > 0.0:
            return f
        d0 = (s11 * g0 - s01 * g1) / det
        d1 = (s00 * g1 - s01 * g0) / det
        scale = 1.0
        nxt = sums(ln_a + d0, b + d1)
        h = 0
        while h < 60 and not (nxt[5] <= chi2):
            scale *= 0.5
            nxt = sums(ln_a + scale * d0, b + scale * d1)
            h += 1
        if not (nxt[5] <= chi2):
            converged = True
            break
        ln_a += scale * d0
        b += scale * d1
        t = nxt
        converged = abs(scale * d0) <= 1e-10 and abs(scale * d1) <= 1e-10
        if converged:
            break
    s00, s01, s11 = t[0], t[1], t[2]
    det = s00 * s11 - s01 * s01
    if not converged or not det > 0.0 or not math.isfinite(ln_a) or not math.isfinite(b):
        return f
    f.slope = b
    f.offset = ln_a - b * xc
    f.slope_sigma = math.sqrt(s00 / det)
    f.chi2_reduced = t[5] / float(f.used - 2)
    f.valid = True
    return f


@dataclass
class ReferenceCandidate:
    """One position of the fit window: its centre bin (the reference bin if
    chosen; the window is centre +- half), its Rayleigh fit, its
    signal-to-noise ratio and whether it is acceptable."""
    centre: int
    fit: RayleighFit
    snr: float
    acceptable: bool


@dataclass
class ReferenceSearch:
    """The search of find_reference: the bins low..high of the search range,
    the window's half width and the step in bins, every window tried
    (bottom up) and the index of the chosen one.  k_ref is the chosen
    window's centre bin and z_ref the height (km) Klet takes for it, ((k_ref
    - 1) w + base) cos(zenith); altitude is the centre's bin-centre height."""
    low: int
    high: int
    half: int
    step: int
    windows: list
    chosen: int
    k_ref: int
    z_ref: float
    altitude: float

    def best(self):
        return self.windows[self.chosen]


def acceptable_reference(fit, snr):
    """A window of clean air: a signal-to-noise ratio of at least 10, a
    valid fit, its slope 1 within 2 sigma + 0.1 with a sigma of at most
    0.5, its reduced chi-square at most 3."""
    return bool(snr >= MIN_SNR and fit.follows_molecular_profile())


def search_reference(rcs, samples, beta_mol, tau_mol, range2, noise, low, high, half, above,
                     floor=NOISE_FLOOR):
    """The windows of 2 half + 1 bins from bin `low` up, in steps of max(1,
    (2 half + 1) // 4) bins, the last one ending at or below bin `high`;
    positions whose centre is not above bin `above` are skipped.  Each
    window's signal-to-noise ratio is that of reference_window over the same
    bins.  Returns (windows, chosen, step): the ReferenceCandidates bottom
    up, the index of the acceptable one of the highest signal-to-noise
    ratio, the lower one on a tie (-1: none acceptable), and the step."""
    half = max(0, half)
    step = max(1, (2 * half + 1) // 4)
    n = len(rcs)
    windows, chosen = [], -1
    first = low
    while first + 2 * half <= high:
        centre = first + half
        first += step
        if centre <= above or centre - half < 0 or centre + half >= n:
            continue
        fit = rayleigh_fit(rcs, beta_mol, tau_mol, range2, centre - half, centre + half, noise,
                           floor)
        snr = reference_window(rcs, samples, beta_mol, tau_mol, centre, half, noise).snr
        c = ReferenceCandidate(centre, fit, snr, acceptable_reference(fit, snr))
        windows.append(c)
        if c.acceptable and (chosen < 0 or c.snr > windows[chosen].snr):
            chosen = len(windows) - 1
    return windows, chosen, step


def _search(p, ref_range):
    """The search over a prepared profile (kavo.retrieval's conditioned
    signal and molecular profile), as kavo-retrieve's choose_reference:
    returns a ReferenceSearch or raises ValueError."""
    from kavo import round_to_int
    from .retrieval import _klet_bin
    n, w, cosz, base = p.n, p.w, p.cosz, p.base
    low_km, high_km = (SEARCH_FROM_KM, None) if ref_range is None else ref_range
    low_km = float(low_km)
    top = float(p.altitude[-1])
    high_km = top if high_km is None else min(float(high_km), top)
    if not low_km < high_km:
        raise ValueError(f"reference search range {low_km:g} to {high_km:g} km: expected "
                         "LOW < HIGH within the profile (its top bin centre is "
                         f"{top:.6g} km)")
    fit_half = round_to_int(p.s.fit_window / w * 0.5)
    low = int(np.searchsorted(p.altitude, low_km, side="left"))
    high = int(np.searchsorted(p.altitude, high_km, side="right")) - 1
    rng = f"{low_km:.6g} km to {high_km:.6g} km"
    window = f"fit window of {p.s.fit_window:.6g} km ({2 * fit_half + 1} bins)"
    if low >= n or high - low < 2 * fit_half:
        raise ValueError(f"the reference search range {rng} holds no {window} inside the "
                         f"profile (bin centres {p.altitude[0]:.6g} km to {top:.6g} km); give a "
                         "wider ref_range or a narrower fit_window")
    k_low = _klet_bin(p.s.z_low / cosz - base, w)
    windows, chosen, step = search_reference(p.rcs, p.unclipped, p.beta_mol, p.tau_mol, p.range2,
                                             p.noise, low, high, fit_half, k_low)
    if not windows:
        raise ValueError(f"no {window} of the reference search range {rng} lies above the "
                         f"lower altitude {p.s.z_low:.6g} km")
    if chosen < 0:
        noisy = sum(1 for c in windows if not c.snr >= MIN_SNR)
        valid = [c for c in windows if c.fit.valid]
        m = (f"no reference window in {rng} follows the molecular profile: of {len(windows)} "
             f"positions of the {window}, {noisy} have a signal-to-noise ratio below "
             f"{MIN_SNR:g} and the others a Rayleigh fit off clean air (slope farther from 1 "
             f"than {SLOPE_SIGMAS:g} sigma + {SLOPE_MARGIN:g}, or reduced chi-square above "
             f"{MAX_CHI2:g})")
        if valid:
            b = max(valid, key=lambda c: c.snr)
            m += (f"; the clearest signal, centred at {p.altitude[b.centre]:.6g} km: slope "
                  f"{b.fit.slope:.6g} +- {b.fit.slope_sigma:.6g}, reduced chi-square "
                  f"{b.fit.chi2_reduced:.6g}, signal-to-noise {b.snr:.6g}")
        raise ValueError(m + "; is the range inside a cloud? choose another ref_range or a "
                         "fixed z_ref")
    k = windows[chosen].centre
    return ReferenceSearch(low, high, fit_half, step, windows, chosen, k,
                           (float(k - 1) * w + base) * cosz, float(p.altitude[k]))


def find_reference(raw, bin_width, ref_range=None, **settings):
    """The reference altitude by the Rayleigh fit over a search range, as
    kavo-retrieve --z-ref auto --ref-range LOW,HIGH finds it: the fit window
    (fit_window, km) slides over ref_range (LOW, HIGH) in km (default 4 km
    to the top of the data; HIGH None for the top) in steps of a quarter
    window; a window is acceptable when its signal-to-noise ratio is at
    least 10, its slope 1 within 2 sigma + 0.1 (sigma at most 0.5) and its reduced chi-square at
    most 3; the acceptable window of the highest signal-to-noise ratio wins,
    the lower one on a tie, and its centre is the reference.

    raw, bin_width and settings as for kavo.retrieve (z_ref is ignored).
    Returns a ReferenceSearch; raises ValueError when no window in the range
    is acceptable.  retrieve(..., z_ref="auto") retrieves with it."""
    from .retrieval import Settings, _prepare
    s = Settings(**settings)
    prep = _prepare(raw, bin_width, s)
    return _search(prep, ref_range)
