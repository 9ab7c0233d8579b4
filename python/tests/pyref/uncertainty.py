"""Monte-Carlo uncertainty of a retrieval, as kavo-retrieve --mc N --seed S
computes it: the raw record redrawn with its noise, the reference ratio and
the lidar ratio perturbed, each realisation retrieved through the exports
with the bins and the molecular profile of the retrieval of the record as
measured, and the spread of the products taken bin by bin.

The noise model, the perturbations, their order and the statistics are
kavo-retrieve's (docs/kavo-retrieve.md); the random streams
are NumPy's, so the figures agree with the host's within the Monte-Carlo
scatter, and the same seed gives the same figures here on every run.
"""
import math
import warnings
from dataclasses import dataclass

import numpy as np

from kavo import Array_Integral, B_Correction, Klet, L_Si_to_RCS, L_array_bg, RCS_LRCS, _profile
from .reference import _total
from .retrieval import (FLAG_RETRIEVED, Retrieval, Settings, _klet_bin, _prepare,
                        _reference_height, _resolve, _retrieve_prepared)

__all__ = ["Spread", "MonteCarlo", "monte_carlo", "lognormal_parameters", "MEMORY_LIMIT"]

# Bytes the stored realisations may take; beyond it the realisations are
# drawn again for each block of bins (the streams are keyed by realisation,
# so every pass sees the same realisations).
MEMORY_LIMIT = 64 * 2**20

# The percentiles of the spread, one standard deviation either side for a
# normal distribution.
LOW_PERCENTILE, HIGH_PERCENTILE = 16.0, 84.0


def lognormal_parameters(median, sigma):
    """mu, s of the lognormal of the given median whose standard deviation
    is sigma: its variance is median^2 u (u - 1) with u = e^(s^2), so u =
    (1 + sqrt(1 + 4 (sigma / median)^2)) / 2."""
    if not sigma > 0.0:
        return math.log(median), 0.0
    c = sigma / median
    u = 0.5 * (1.0 + math.sqrt(1.0 + 4.0 * c * c))
    return math.log(median), math.sqrt(math.log(u))


@dataclass
class Spread:
    """Per bin: the sample standard deviation over the realisations that
    retrieved the bin and their 16th and 84th percentiles; NaN where the
    record's own retrieval has no value or fewer than 2 realisations
    retrieved the bin."""
    sigma: np.ndarray
    p16: np.ndarray
    p84: np.ndarray


@dataclass
class MonteCarlo:
    """The result of monte_carlo.

    retrieval: the record as measured, retrieved with the nominal settings;
    beta_total, beta_aerosol, extinction (total), ext_aerosol,
    optical_depth: their Spread; retrieved: per bin, the realisations that
    retrieved it (not cleared); failed: realisations left out because their
    reference window had no signal; aod: the aerosol optical depth of the
    retrieval, aod_mean, aod_sigma, aod_p16, aod_p84 its spread over the
    realisations, aod_samples its value in each (NaN for a failed one);
    lidar_ratio_low, lidar_ratio_high: the record retrieved at S - sigma and
    S + sigma (None without a lidar-ratio sigma); noise: the noise model in
    words."""
    retrieval: Retrieval
    n: int
    seed: int
    noise: str
    ratio_ref_sigma: float
    lidar_ratio_sigma: float
    beta_total: Spread
    beta_aerosol: Spread
    extinction: Spread
    ext_aerosol: Spread
    optical_depth: Spread
    retrieved: np.ndarray
    failed: int
    aod: float
    aod_mean: float
    aod_sigma: float
    aod_p16: float
    aod_p84: float
    aod_samples: np.ndarray
    lidar_ratio_low: Retrieval = None
    lidar_ratio_high: Retrieval = None


class _Realiser:
    """One realisation: its noise, and the lean retrieval (the library calls
    of the signal, the reference window's value and the inversion) with the
    bins and the molecular profile of the record's own retrieval."""

    def __init__(self, p, nominal, bg_first, bg_bins, sigma):
        self.p = p
        n = p.n
        self.k_ref, self.last_bin = nominal.k_ref, nominal.last_bin
        self.zr = nominal.z_ref / p.cosz - p.base
        self.zl = p.s.z_low / p.cosz - p.base
        self.k_low = _klet_bin(self.zl, p.w)
        self.last_retrieved = nominal.last_retrieved
        self.bg_first, self.bg_bins = bg_first, bg_bins
        self.exposure = p.s.photon_exposure_us
        self.sigma = sigma
        self.signal, self.rcs, self.lrcs, self.beta = (np.zeros(n) for _ in range(4))
        ref = nominal.reference
        self.win = slice(ref.first, ref.last + 1)
        self.count = float(ref.last - ref.first + 1)
        k = self.k_ref
        self.attenuated = p.beta_mol[self.win] * np.exp(-2.0 * (p.tau_mol[self.win] - p.tau_mol[k]))
        self.att_k = p.beta_mol[k] * math.exp(-2.0 * (p.tau_mol[k] - p.tau_mol[k]))
        if self.exposure > 0.0:
            counts = np.maximum(p.record, 0.0) * self.exposure
            self.nan = np.isnan(counts)
            self.counts = np.where(self.nan, 0.0, counts)

    def draw(self, rng):
        """The record redrawn with its noise: Poisson on the counts (a NaN
        sample stays NaN) or Gaussian of each sample's sigma."""
        if self.exposure > 0.0:
            out = rng.poisson(self.counts) / self.exposure
            out[self.nan] = np.nan
            return out
        return self.p.record + self.sigma * rng.standard_normal(len(self.p.record))

    def retrieve(self, record, ratio_ref, lidar_ratio):
        """Total backscatter, aerosol extinction and optical depth over bins
        k_low .. last_retrieved (NaN where cleared), and the aerosol optical
        depth; None when the reference window has no signal."""
        p, w = self.p, self.p.w
        L_array_bg(record, self.bg_first, self.bg_bins, num_bins=p.n, out=self.signal)
        L_Si_to_RCS(self.signal, w, p.s.delayed, out=self.rcs)
        RCS_LRCS(self.rcs, out=self.lrcs)
        value = _total(self.rcs[self.win] / self.attenuated) / self.count * self.att_k
        if not value > 0.0:
            return None
        self.lrcs[self.k_ref] = math.log(value)
        Klet(self.lrcs, p.beta_mol_cm, self.zr, w, ratio_ref, 1.0 / lidar_ratio, self.zl,
             out=self.beta)
        beta = self.beta
        beta *= 100000.0
        span = slice(self.k_low, self.last_retrieved + 1)
        ok = beta[span] >= 0.0  # decided before the clearing, as the retrieval does
        B_Correction(beta, self.last_bin, out=beta)
        beta_aer = np.where(ok, beta[span] - p.beta_mol[span], 0.0)
        ext_aer = beta_aer * lidar_ratio
        # Below k_low no aerosol is counted: the running sum starts there.
        tau = p.tau_mol[span] + np.cumsum(ext_aer) * w
        aod = Array_Integral(ext_aer, w) if len(ext_aer) else 0.0
        return (np.where(ok, beta[span], np.nan), np.where(ok, ext_aer, np.nan),
                np.where(ok, tau, np.nan), aod)


def _noise(p, sigma):
    """The Gaussian sigma of each sample of the record (None for Poisson)
    and the model in words."""
    if p.s.photon_exposure_us > 0.0:
        return None, (f"Poisson on the raw counts (rate x {p.s.photon_exposure_us:g} us, "
                      "shots x bin time)")
    if sigma is not None:
        sigma = _profile(sigma, "sigma")
        if len(sigma) != len(p.record):
            raise ValueError(f"sigma holds {len(sigma)} values, the record {len(p.record)}: "
                             "every sample, the background window's too, needs its noise")
        if not np.all(np.isfinite(sigma) & (sigma >= 0.0)):
            bad = int(np.argmax(~(np.isfinite(sigma) & (sigma >= 0.0))))
            raise ValueError(f"sigma[{bad}] = {sigma[bad]!r}: expected a finite standard "
                             "deviation, 0 or more")
        return sigma, "Gaussian, sigma of each sample given"
    return (np.full(len(p.record), p.background_sigma),
            f"Gaussian, sigma {p.background_sigma:.6g} a sample from the background window")


def _rng(seed, k):
    # Realisation k's own stream: the same for any n.
    return np.random.default_rng(np.random.SeedSequence((seed, k)))


def monte_carlo(raw, bin_width, n, seed=1, ratio_ref_sigma=0.0, lidar_ratio_sigma=0.0,
                sigma=None, memory_limit=MEMORY_LIMIT, **settings):
    """Monte-Carlo uncertainty of the retrieval of `raw`, as kavo-retrieve
    --mc n --seed seed --ratio-ref-sigma --lidar-ratio-sigma computes it.

    raw, bin_width and the keyword settings are those of kavo.retrieve.  The
    noise of the raw record is Poisson on the counts with
    photon_exposure_us > 0 (counts = rate x exposure), else Gaussian with
    the standard deviation sigma of each sample (an uncertainty column, one
    per sample of raw) or, without it, the background window's scatter.
    Realisation k draws, in order, the reference ratio (normal with standard
    deviation ratio_ref_sigma, drawn again while not positive), the lidar
    ratio (lognormal of median lidar_ratio and standard deviation
    lidar_ratio_sigma) and the record's noise; it is retrieved with the
    bins of the record's own retrieval (with z_ref "auto" the reference is
    searched once, on the record as measured), the reference window's value
    following the noise.

    Unlike the host, realisation k draws from
    numpy.random.SeedSequence((seed, k)): the results for a seed are the
    same on every run, and the first m realisations of a longer run are
    those of a run of m.  The percentiles are always exact (numpy's linear
    interpolation): the realisations are kept as float32 deviations from
    the record's retrieval, at most memory_limit bytes of them, and beyond
    that they are drawn again for each block of bins.  Returns a
    MonteCarlo."""
    if isinstance(n, (bool, np.bool_)) or not isinstance(n, (int, np.integer)):
        raise TypeError(f"n must be an integer, not {type(n).__name__}")
    n = int(n)
    if n < 2:
        raise ValueError(f"n = {n}: expected 2 or more realisations")
    if not ratio_ref_sigma >= 0.0 or not lidar_ratio_sigma >= 0.0:
        raise ValueError("ratio_ref_sigma and lidar_ratio_sigma must be zero or positive")
    s = Settings(**settings)
    # The retrieval at S - sigma needs a positive lidar ratio, a reference
    # ratio one sigma low a positive one.
    if not lidar_ratio_sigma < s.lidar_ratio:
        raise ValueError(f"lidar_ratio_sigma {lidar_ratio_sigma:g}: expected less than the "
                         f"lidar ratio, {s.lidar_ratio:g} sr")
    if not ratio_ref_sigma < s.ratio_ref:
        raise ValueError(f"ratio_ref_sigma {ratio_ref_sigma:g}: expected less than the "
                         f"reference ratio, {s.ratio_ref:g}")
    p = _prepare(raw, bin_width, s)
    z_ref, search = _reference_height(p)
    nominal = _retrieve_prepared(p, z_ref, search)
    low = high = None
    if lidar_ratio_sigma > 0.0:
        low = _retrieve_prepared(p, z_ref, search, lidar_ratio=s.lidar_ratio - lidar_ratio_sigma)
        high = _retrieve_prepared(p, z_ref, search, lidar_ratio=s.lidar_ratio + lidar_ratio_sigma)
    noise_sigma, noise_text = _noise(p, sigma)

    _, bg_first, bg_bins = _resolve(s, len(p.record))
    real = _Realiser(p, nominal, bg_first, bg_bins, noise_sigma)
    span = slice(real.k_low, real.last_retrieved + 1)
    m = max(0, real.last_retrieved - real.k_low + 1)
    # Deviations from the record's retrieval: float32 keeps them to 6e-8 of
    # the spread, however small the spread is against the value.
    centre = [np.nan_to_num(c[span], nan=0.0)
              for c in (nominal.beta_total, nominal.ext_aerosol, nominal.optical_depth)]
    shape = lognormal_parameters(s.lidar_ratio, lidar_ratio_sigma)[1]

    # Bins a pass within the memory limit: three quantities of n floats.
    block = max(1, memory_limit // (3 * 4 * n))
    sums, sums2, counts = np.zeros((3, m)), np.zeros((3, m)), np.zeros((3, m))
    p16, p84 = np.full((3, m), np.nan), np.full((3, m), np.nan)
    aod = np.full(n, np.nan)
    for a in range(0, max(m, 1), block):
        b = min(m, a + block)
        stored = np.full((3, n, b - a), np.nan, dtype=np.float32)
        for k in range(n):
            rng = _rng(seed, k)
            ratio_ref = s.ratio_ref + ratio_ref_sigma * rng.standard_normal()
            while not ratio_ref > 0.0:
                ratio_ref = s.ratio_ref + ratio_ref_sigma * rng.standard_normal()
            lidar_ratio = s.lidar_ratio * math.exp(shape * rng.standard_normal())
            values = real.retrieve(real.draw(rng), ratio_ref, lidar_ratio)
            if values is None:
                continue
            aod[k] = values[3]
            for q in range(3):
                d = values[q][a:b] - centre[q][a:b]
                good = ~np.isnan(d)
                d0 = np.where(good, d, 0.0)
                sums[q, a:b] += d0
                sums2[q, a:b] += d0 * d0
                counts[q, a:b] += good
                stored[q, k] = d
        # NaN marks a bin cleared or a realisation failed; without any the
        # plain percentile is the same and much faster.
        quantile = np.nanpercentile if np.isnan(stored).any() else np.percentile
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # bins no realisation retrieved
            pct = quantile(stored, [LOW_PERCENTILE, HIGH_PERCENTILE], axis=1)
        p16[:, a:b], p84[:, a:b] = pct[0], pct[1]
    with np.errstate(all="ignore"):
        var = (sums2 - sums * sums / counts) / (counts - 1.0)
    few = counts < 2
    sd = np.where(few, np.nan, np.sqrt(np.maximum(var, 0.0)))
    p16[few], p84[few] = np.nan, np.nan

    ok = nominal.flag == FLAG_RETRIEVED
    bins = len(ok)

    def spread(q, shift=0.0):
        out = []
        for v in (sd[q], centre[q] + p16[q], centre[q] + p84[q]):
            full = np.full(bins, np.nan)
            full[span] = v
            out.append(np.where(ok, full, np.nan))
        return Spread(out[0], out[1] + shift, out[2] + shift)

    beta_total, ext_aer = spread(0), spread(1)
    retrieved = np.zeros(bins, dtype=np.int64)
    retrieved[span] = counts[0]
    done = aod[~np.isnan(aod)]
    if len(done) >= 2:
        a_mean, a_sigma = float(np.mean(done)), float(np.std(done, ddof=1))
        a16, a84 = (float(v) for v in np.percentile(done, [LOW_PERCENTILE, HIGH_PERCENTILE]))
    else:
        a_mean = a_sigma = a16 = a84 = math.nan
    return MonteCarlo(
        retrieval=nominal, n=n, seed=seed, noise=noise_text, ratio_ref_sigma=ratio_ref_sigma,
        lidar_ratio_sigma=lidar_ratio_sigma, beta_total=beta_total,
        beta_aerosol=spread(0, -nominal.beta_mol), extinction=spread(1, nominal.ext_molecular),
        ext_aerosol=ext_aer, optical_depth=spread(2), retrieved=retrieved,
        failed=int(n - len(done)), aod=nominal.aerosol_od, aod_mean=a_mean, aod_sigma=a_sigma,
        aod_p16=a16, aod_p84=a84, aod_samples=aod, lidar_ratio_low=low, lidar_ratio_high=high)
