#!/usr/bin/env python3
"""The whole road of one lidar profile written in NumPy, against the library.

    KAVO_LIBRARY=build/default/libKavo.so PYTHONPATH=python \\
        python3 bench/road_numpy.py [--bins 16000] [--repeat 7] [--cxx-ns-per-bin NS]

The road of bench/road_bench.cpp (kavo-retrieve's order): background
subtraction, range correction, logarithm, bin-centre altitude grid,
molecular density of the layered standard atmosphere, Rayleigh
cross-section at 532 nm, the Fernald-Klett backward inversion from 24 km
down to 0.3 km (lidar ratio 50 sr), clearing, extinction and optical depth,
the aerosol and molecular optical depths of the retrieved range and the
layer coefficients of 2.5 to 4.5 km, on the synthetic record of
bench/bench_util.h (n bins spanning 30 km and n / 10 bins of background).

It is walked two ways:

- in NumPy, as a NumPy user writes it from the formulas of kavo.h: whole
  arrays at a time, the running sums of the inversion and of the optical
  depth as np.cumsum (from the top for the inversion), the density's 1-km
  steps as np.cumprod over a short table of the step factors, indexed by
  each altitude's step count; no Python loop over bins;
- through the library, by the kavo module (ctypes, python/kavo/), with the
  same unit conversions between the exports in NumPy.

Both results are compared bin by bin (relative difference, at most 1e-10
where both are non-zero; the same bins cleared), then each road is timed
with timeit, alternately, best of --repeat.  --cxx-ns-per-bin gives the C++ road's time
per bin (kavo_system_math_bench, kavo_bench's BM_road/lib) for the last
line of the table.
"""
import argparse
import math
import sys
import timeit

import numpy as np

T0, P0, WAVELENGTH = 288.15, 1013.0, 5320.0
Z_REF, Z_LOW, RATIO_REF, LIDAR_RATIO = 24.0, 0.3, 1.0, 50.0
LAYER_LOW, LAYER_HIGH = 2.5, 4.5
EXTINCTION_PER_BACKSCATTER = 8.37758005722716  # sr, Acof


def lidar_record(n):
    """The synthetic raw record of bench_util.h: n bins spanning 30 km whose
    signal falls off as exp(-z / 4 km) / z^2 over a background of 100 with a
    deterministic noise of +-5, then n / 10 bins of background only."""
    bg_bins = max(n // 10, 1)
    w = 30.0 / n
    raw = np.empty(n + bg_bins)
    state = 0x9E3779B97F4A7C15
    for i in range(n + bg_bins):
        state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
        noise = ((state >> 11) * 2.0**-53 - 0.5) * 10.0
        signal = 0.0
        if i < n:
            z = (i + 0.5) * w
            signal = 1e7 * math.exp(-z / 4.0) / (z * z + 0.01)
        raw[i] = signal + 100.0 + noise
    return raw, w, n, bg_bins


def bin_of(x):
    """kavo.h's bin of an altitude quotient: integral part, plus one for a
    fraction strictly above one half (element-wise, for x >= 0)."""
    frac, whole = np.modf(x)
    return (whole + (frac > 0.5)).astype(np.int64)


def gravity(r):
    q = 6356.77 / r
    return 9.80665 * (q * q)


def scale_heights(layer, T0, steps):
    """Scale height (km) of each 1-km step i = 1 .. steps of a layer."""
    i = np.arange(1, steps + 1, dtype=np.float64)
    if layer == 0:
        T = T0 - 6.5 * i
        return 1.0 / (gravity(i + 6356.77) * 28.9644 / (T * 8.31432) - 6.5 / T)
    if layer == 1:
        return 1801.297428 / (gravity((i + 6367.77) - 0.5) * 28.9644)
    if layer == 2:
        T = (i + 216.65) - 0.5
        return 1.0 / (gravity((i + 6376.77) - 0.5) * 28.9644 / (T * 8.31432) + 1.0 / T)
    if layer == 3:
        T = (i - 0.5) * 2.8 + 228.65
        return 1.0 / (gravity((i + 6388.77) - 0.5) * 28.9644 / (T * 8.31432) + 2.8 / T)
    if layer == 4:
        return 1.0 / (gravity((i + 6404.77) - 0.5) * 0.012871518034264881)
    T = 270.65 - (i - 0.5) * 2.8
    return 1.0 / (gravity((i + 6407.77) - 0.5) * 28.9644 / (T * 8.31432) - 2.8 / T)


# Per layer: upper bound of the altitudes it serves, base density (None: the
# ground's), base altitude of the partial step, offset and cap of the step
# count, start of the blend of the last 2 km and the scale height it blends to.
LAYERS = [
    (12.0, None, 0.0, 0.0, 11, 10.0, 6.354),
    (21.0, 7.5848e18, 11.0, 10.9999, 10, 19.0, 6.23),
    (33.0, 1.8486e18, 20.0, 19.9999, 12, 31.0, 6.3218),
    (48.0, 2.8183e17, 32.0, 31.9999, 15, 46.0, 8.0424),
    (52.0, 3.1115e16, 47.0, 46.9999, 4, 50.0, 8.6933),
    (72.0, 1.8856e16, 51.0, 50.9999, 20, 70.0, 6.7718),
]


def molecular_density(z, T0, P0):
    """kavo.h's layered atmosphere, cm^-3: below 1 km a fixed 10.2-km
    exponential from the ground density; above, the layer's base density
    carried up in whole 1-km steps of exp(-1 / H) and a partial step to z,
    the last 2 km of each band blending H toward a fixed value; 72 km and
    above the 71-km density."""
    ground = ((P0 * 0.0009871668311944718) * (288.15 / T0)) * 2.547e19
    out = ground * np.exp(z * -0.09803921568627452)  # below 1 km (and NaN)
    lower = 1.0
    for layer, (upper, base, z_base, offset, cap, blend_from, blend_to) in enumerate(LAYERS):
        inside = (z >= lower) & (z < upper)
        lower = upper
        if not inside.any():
            continue
        zl = z[inside]
        steps = bin_of(np.minimum(zl - offset, cap))
        H_step = scale_heights(layer, T0, cap)
        # N after k whole steps, k = 0 .. cap.
        N_step = np.cumprod(np.concatenate(([ground if base is None else base],
                                            np.exp(-1.0 / H_step))))
        H = H_step[steps - 1]
        H = np.where(zl >= blend_from, H - (H - blend_to) * (zl - blend_from) * 0.5, H)
        d = (zl - z_base) - steps  # z - 0.0 is z in the lowest layer
        out[inside] = N_step[steps] * np.exp(-d / H)
    top = z >= 72.0
    if top.any():
        factors = np.exp(-1.0 / scale_heights(5, T0, 20))
        out[top] = np.cumprod(np.concatenate(([LAYERS[-1][1]], factors)))[-1]
    return out


def rayleigh_cross_section_532():
    """Calc_Betray_Coef's 5320-angstrom row: cm^2 sr^-1 per molecule x 1e5."""
    c, l = 0.001748202034122, WAVELENGTH * 1e-8
    return (c * c) * 100000.0 / (l**4 * 6.48619e38)


def fernald_klett(lrcs, beta_mol_cm, w, z_ref, z_low, ratio_ref, bsc_to_ext):
    """Klet of kavo.h: the backward trapezoid integrals M and Y as running
    sums from the reference bin down, cm^-1 sr^-1."""
    beta = np.zeros_like(lrcs)
    k_ref = int(bin_of(np.float64(z_ref / w))) + 1
    k_low = int(bin_of(np.float64(z_low / w))) + 1
    h = w * 100000.0
    q = 1.0 - 0.11936 / bsc_to_ext
    x_ref = np.exp(lrcs[k_ref])
    b_ref = ratio_ref * beta_mol_cm[k_ref]
    m_terms = (beta_mol_cm[k_low + 1:k_ref + 1] + beta_mol_cm[k_low:k_ref]) * h * 0.5
    M = np.cumsum(m_terms[::-1])[::-1]
    X = np.exp(M * q * (-16.755)) * np.exp(lrcs[k_low:k_ref])
    X_up = np.append(X[1:], x_ref)
    Y = np.cumsum(((X + X_up) * h * 0.5)[::-1])[::-1]
    beta[k_low:k_ref] = X / (x_ref / b_ref + 2 * Y / bsc_to_ext)
    return beta, k_low, k_ref


def layer_mean(values, w, tau=None):
    """Calc_S_coef (Calc_A_coef with tau) over LAYER_LOW .. LAYER_HIGH."""
    lo, hi = int(bin_of(np.float64(LAYER_LOW / w))), int(bin_of(np.float64(LAYER_HIGH / w)))
    v = values[lo:hi + 1]
    if tau is not None:
        v = np.exp(tau[lo:hi + 1] * -2.0) * v
    return v.sum() / (hi - lo)


def road_numpy(raw, w, n, bg_bins):
    r = {}
    background = raw[n:n + bg_bins].mean()
    d = raw[:n] - background
    r["signal"] = np.where(d >= 0.0, d, 0.0)
    centre = (np.arange(n) + 0.5) * w  # km, range and altitude of each bin centre
    r["rcs"] = centre * centre * r["signal"]
    with np.errstate(divide="ignore"):
        r["lrcs"] = np.where(r["rcs"] == 0.0, 0.0, np.log(r["rcs"]))
    r["altitude"] = centre + 0.0
    r["density"] = molecular_density(r["altitude"], T0, P0)
    beta_mol = r["density"] * rayleigh_cross_section_532()  # km^-1 sr^-1
    r["beta_mol"] = beta_mol
    beta_cm, k_low, k_ref = fernald_klett(r["lrcs"], beta_mol / 100000.0, w, Z_REF, Z_LOW,
                                          RATIO_REF, 1.0 / LIDAR_RATIO)
    beta_total = beta_cm * 100000.0
    keep = (beta_total >= 0.0) & (np.arange(n) <= k_ref - 1)
    r["beta_total"] = np.where(keep, beta_total, 0.0)
    ext_mol = beta_mol * EXTINCTION_PER_BACKSCATTER
    r["ext_molecular"], r["tau_molecular"] = ext_mol, np.cumsum(ext_mol) * w
    retrieved = np.zeros(n, dtype=bool)
    retrieved[k_low:k_ref] = True
    ext_aer = np.where(retrieved, (r["beta_total"] - beta_mol) * LIDAR_RATIO, 0.0)
    r["ext_aerosol"] = ext_aer
    r["extinction"] = ext_mol + ext_aer
    r["optical_depth"] = r["tau_molecular"] + np.cumsum(ext_aer) * w
    r["aerosol_od"] = np.trapz(ext_aer[k_low:k_ref], dx=w)
    r["molecular_od"] = np.trapz(ext_mol[k_low:k_ref], dx=w)
    r["s_beta"] = layer_mean(r["beta_total"], w)
    r["a_beta"] = layer_mean(r["beta_total"], w, r["optical_depth"])
    r["s_ext"] = layer_mean(ext_aer, w)
    return r


def road_library(kavo, raw, w, n, bg_bins):
    """The same road through the exports, as a kavo module user writes it."""
    r = {}
    r["signal"] = kavo.L_array_bg(raw, n, bg_bins, num_bins=n)
    r["rcs"] = kavo.L_Si_to_RCS(r["signal"], w)
    r["lrcs"] = kavo.RCS_LRCS(r["rcs"])
    r["altitude"] = kavo.Create_Alti(n, w, 0.0)
    r["density"] = kavo.kavo(r["altitude"], T0, P0)
    beta_mol = r["density"] * kavo.Calc_Betray_Coef(WAVELENGTH)
    r["beta_mol"] = beta_mol
    k_ref = kavo.round_to_int(Z_REF / w) + 1
    k_low = kavo.round_to_int(Z_LOW / w) + 1
    beta_total = kavo.Klet(r["lrcs"], beta_mol / 100000.0, Z_REF, w, RATIO_REF,
                           1.0 / LIDAR_RATIO, Z_LOW) * 100000.0
    r["beta_total"] = kavo.B_Correction(beta_total, k_ref - 1, out=beta_total)
    ext_mol = beta_mol.copy()
    r["tau_molecular"] = kavo.Acof(ext_mol, w)
    r["ext_molecular"] = ext_mol
    ext_aer = np.zeros(n)
    ext_aer[k_low:k_ref] = (r["beta_total"][k_low:k_ref] - beta_mol[k_low:k_ref]) * LIDAR_RATIO
    r["ext_aerosol"] = ext_aer
    r["extinction"] = ext_mol + ext_aer
    r["optical_depth"] = r["tau_molecular"] + np.cumsum(ext_aer) * w
    r["aerosol_od"] = kavo.Array_Integral(ext_aer[k_low:k_ref], w)
    r["molecular_od"] = kavo.Array_Integral(ext_mol[k_low:k_ref], w)
    r["s_beta"] = kavo.Calc_S_coef(r["beta_total"], LAYER_LOW, LAYER_HIGH, w)
    r["a_beta"] = kavo.Calc_A_coef(r["optical_depth"], r["beta_total"], LAYER_LOW, LAYER_HIGH, w)
    r["s_ext"] = kavo.Calc_S_coef(ext_aer, LAYER_LOW, LAYER_HIGH, w)
    return r


def compare(mine, theirs, tolerance):
    """Largest relative difference of each quantity where both are non-zero,
    and the bins that one road clears and the other does not."""
    rows, ok = [], True
    for key in mine:
        a, b = np.atleast_1d(mine[key]), np.atleast_1d(theirs[key])
        both = (a != 0.0) & (b != 0.0)
        rel = np.abs(a[both] - b[both]) / np.abs(b[both])
        worst = float(rel.max()) if rel.size else 0.0
        one_cleared = int(np.count_nonzero((a == 0.0) != (b == 0.0)))
        exact = int(np.count_nonzero(a == b))
        ok = ok and worst <= tolerance and one_cleared == 0
        rows.append((key, a.size, exact, worst, one_cleared))
    return ok, rows


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--bins", type=int, default=16000)
    p.add_argument("--repeat", type=int, default=7, help="timeit repeats (best is taken)")
    p.add_argument("--tolerance", type=float, default=1e-10)
    p.add_argument("--cxx-ns-per-bin", type=float, default=None,
                   help="the C++ road's ns per bin at --bins, for the last line")
    a = p.parse_args()

    import kavo  # after the arguments, so that --help needs no library

    raw, w, n, bg_bins = lidar_record(a.bins)
    lib = road_library(kavo, raw, w, n, bg_bins)
    mine = road_numpy(raw, w, n, bg_bins)
    ok, rows = compare(mine, lib, a.tolerance)
    print(f"NumPy {np.__version__}, library {kavo.library_path}, {n} bins\n")
    print("| quantity | values | same bits | max relative difference | cleared by one road only |")
    print("|---|---|---|---|---|")
    for key, size, exact, worst, one in rows:
        print(f"| {key} | {size} | {exact} | {worst:.2g} | {one} |")
    print(f"\nNumPy road {'agrees' if ok else 'DISAGREES'} with the library's "
          f"(tolerance {a.tolerance:g} relative)\n")

    # The two roads alternately, --repeat times each, timeit's calls for at
    # least 0.2 s a sample: the best of each, and the median of the ratios.
    roads = [timeit.Timer(lambda: road_numpy(raw, w, n, bg_bins)),
             timeit.Timer(lambda: road_library(kavo, raw, w, n, bg_bins))]
    numbers = [t.autorange()[0] for t in roads]
    samples = [[], []]
    for _ in range(a.repeat):
        for k, t in enumerate(roads):
            samples[k].append(t.timeit(numbers[k]) / numbers[k])
    t_numpy, t_lib = min(samples[0]), min(samples[1])
    ratios = sorted(x / y for x, y in zip(*samples))
    print(f"timeit, best of {a.repeat} taken alternately (median of the ratios "
          f"{ratios[len(ratios) // 2]:.2f}):\n")
    print("| road at %d bins | ms | ns per bin | NumPy / this |" % n)
    print("|---|---|---|---|")
    print(f"| NumPy | {t_numpy * 1e3:.3f} | {t_numpy * 1e9 / n:.1f} | 1.00 |")
    print(f"| the library through the kavo module | {t_lib * 1e3:.3f} | {t_lib * 1e9 / n:.1f} | "
          f"{t_numpy / t_lib:.2f} |")
    if a.cxx_ns_per_bin:
        t_cxx = a.cxx_ns_per_bin * n * 1e-9
        print(f"| the library from C++ (road_bench's walk) | {t_cxx * 1e3:.3f} | "
              f"{a.cxx_ns_per_bin:.1f} | {t_numpy / t_cxx:.2f} |")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
