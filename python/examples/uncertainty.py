#!/usr/bin/env python3
"""Error bars for a Fernald-Klett retrieval with the kavo module: the
reference altitude chosen by the Rayleigh fit, and the Monte-Carlo spread
of the backscatter and the aerosol optical depth, plotted with matplotlib
where it is installed.

A noisy lidar return is made from the lidar equation for a boundary layer
and an elevated layer; kavo.monte_carlo (the retrieval core's, as
kavo-retrieve --mc computes it) redraws its noise, the reference
ratio and the lidar ratio and retrieves every realisation.

    python3 uncertainty.py [--mc N] [--seed S] [--plot FILE.png]

Without --plot the figure is shown when matplotlib is installed and skipped
with a note when it is not; --plot FILE needs matplotlib (exit status 1
without it, before anything is computed).
"""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kavo  # noqa: E402

BIN_WIDTH = 0.0075  # km
BINS = 2000         # 15 km, then 200 bins of background
LIDAR_RATIO = 50.0  # sr
NOISE = 2.0         # standard deviation of a raw sample
SIGNAL_UNITS = 1.0e7  # system constant, signal km^3 sr


def aerosol_backscatter(z):
    """km^-1 sr^-1: a boundary layer of 1.2 km and a layer at 3 km."""
    return (1.5e-3 * 0.5 * (1.0 - np.tanh((z - 1.2) / 0.15))
            + 1.0e-3 * np.exp(-0.5 * ((z - 3.0) / 0.3) ** 2))


def noisy_return(seed):
    """Raw samples C beta T^2 / z^2 + background with Gaussian noise, 200
    bins of background after the profile; and the true total backscatter."""
    altitude = kavo.Create_Alti(BINS, BIN_WIDTH)
    beta_mol = kavo.kavo(altitude, 288.15, 1013.0) * kavo.Calc_Betray_Coef(5320.0)
    beta_aer = aerosol_backscatter(altitude)
    alpha = LIDAR_RATIO * beta_aer + 8.0 * np.pi / 3.0 * beta_mol
    # Optical depth to each bin centre (trapezoid, the first half bin with
    # the value of bin 0).
    tau = np.concatenate(([alpha[0] * altitude[0]],
                          alpha[0] * altitude[0]
                          + np.cumsum(0.5 * (alpha[1:] + alpha[:-1]) * BIN_WIDTH)))
    signal = SIGNAL_UNITS * (beta_aer + beta_mol) * np.exp(-2.0 * tau) / altitude ** 2
    raw = np.concatenate((signal, np.zeros(200))) + 40.0
    raw += np.random.default_rng(seed).normal(0.0, NOISE, len(raw))
    return raw, beta_aer + beta_mol


MATPLOTLIB_MISSING = "matplotlib is not installed (Debian: apt-get install python3-matplotlib)"


def pyplot(backend=None):
    """matplotlib.pyplot, or None when matplotlib cannot be imported."""
    try:
        import matplotlib
        if backend:
            matplotlib.use(backend)
        import matplotlib.pyplot as plt
    except ImportError:
        return None
    return plt


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mc", type=int, default=300, metavar="N", help="realisations (300)")
    parser.add_argument("--seed", type=int, default=1, metavar="S", help="random seed (1)")
    parser.add_argument("--plot", metavar="FILE", help="save the plot here instead of showing it")
    args = parser.parse_args()

    plt = pyplot("Agg") if args.plot else None
    if args.plot and plt is None:
        print(f"uncertainty.py: cannot write the plot {args.plot}: {MATPLOTLIB_MISSING}",
              file=sys.stderr)
        return 1

    raw, truth = noisy_return(seed=args.seed)
    settings = dict(bins=BINS, bg_first=BINS, bg_bins=200, lidar_ratio=LIDAR_RATIO)
    search = kavo.find_reference(raw, BIN_WIDTH, ref_range=(4.0, 12.0), **settings)
    fit = search.best().fit
    print(f"reference: {search.altitude:.3f} km (of {len(search.windows)} windows), slope "
          f"{fit.slope:.3f} +- {fit.slope_sigma:.3f}, reduced chi-square "
          f"{fit.chi2_reduced:.2f}, signal-to-noise {search.best().snr:.0f}")

    mc = kavo.monte_carlo(raw, BIN_WIDTH, args.mc, seed=args.seed, ratio_ref_sigma=0.02,
                          lidar_ratio_sigma=10.0, z_ref=search.z_ref, **settings)
    r = mc.retrieval
    print(f"aerosol optical depth {mc.aod:.4f} +- {mc.aod_sigma:.4f} (16-84 %: "
          f"{mc.aod_p16:.4f} to {mc.aod_p84:.4f}); at {LIDAR_RATIO - 10:g} and "
          f"{LIDAR_RATIO + 10:g} sr: {mc.lidar_ratio_low.aerosol_od:.4f} and "
          f"{mc.lidar_ratio_high.aerosol_od:.4f}")
    for z in (1.0, 2.0, 3.0):
        i = int(np.argmin(np.abs(r.altitude - z)))
        print(f"backscatter at {z:g} km: {r.beta_total[i]:.4e} +- {mc.beta_total.sigma[i]:.1e} "
              f"km^-1 sr^-1 (true {truth[i]:.4e})")

    if plt is None:
        plt = pyplot()
        if plt is None:
            print(f"no plot: {MATPLOTLIB_MISSING}")
            return 0
    ok = ~np.isnan(r.beta_total)
    z = r.altitude[ok]
    fig, (ax1, ax2) = plt.subplots(1, 2, sharey=True, figsize=(9, 6))
    ax1.fill_betweenx(z, mc.beta_total.p16[ok], mc.beta_total.p84[ok], alpha=0.3,
                      label="16-84 %")
    ax1.semilogx(r.beta_total[ok], z, label="retrieved")
    ax1.semilogx(truth[ok], z, "--", label="true")
    ax1.set_xlabel("total backscatter (km$^{-1}$ sr$^{-1}$)")
    ax1.set_ylabel("altitude (km)")
    ax1.legend()
    ax2.fill_betweenx(z, mc.ext_aerosol.p16[ok], mc.ext_aerosol.p84[ok], alpha=0.3,
                      label="16-84 %")
    ax2.plot(r.ext_aerosol[ok], z, label="aerosol extinction")
    ax2.set_xlabel("extinction (km$^{-1}$)")
    ax2.legend()
    fig.suptitle(f"kavo: aerosol optical depth {mc.aod:.3f} $\\pm$ {mc.aod_sigma:.3f}, "
                 f"{args.mc} realisations")
    if args.plot:
        try:
            fig.savefig(args.plot, dpi=100)
        except (OSError, ValueError) as e:
            print(f"uncertainty.py: cannot write the plot {args.plot}: {e}", file=sys.stderr)
            return 1
        print(f"wrote {args.plot}")
    else:
        plt.show()
    return 0


if __name__ == "__main__":
    sys.exit(main())
