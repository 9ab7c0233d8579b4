#!/usr/bin/env python3
"""A Fernald-Klett retrieval with the kavo module, plotted with matplotlib
where it is installed.

A lidar return is made from the lidar equation for a known aerosol layer,
then carried through the library: background, range correction, logarithm,
molecular profile, inversion, clearing, extinction and optical depth.

    python3 retrieve.py [--plot FILE.png]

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
BINS = 1200         # 9 km
WAVELENGTH = 5320.0  # angstrom
LIDAR_RATIO = 50.0   # sr
Z_REF, Z_LOW = 7.0, 0.3  # km


def aerosol_backscatter(z):
    """km^-1 sr^-1: an elevated layer at 2.5 km."""
    return 2.0e-3 * np.exp(-0.5 * ((z - 2.5) / 0.3) ** 2)


def synthetic_return(altitude, beta_mol_km):
    """Raw samples: C beta exp(-2 tau) / z^2 + background, 200 background bins after."""
    beta_aer = aerosol_backscatter(altitude)
    alpha = LIDAR_RATIO * beta_aer + 8.0 * np.pi / 3.0 * beta_mol_km
    # Optical depth from the instrument to each bin centre (trapezoid, the
    # first half bin with the value of bin 0).
    tau = np.concatenate(([alpha[0] * altitude[0]],
                          alpha[0] * altitude[0]
                          + np.cumsum(0.5 * (alpha[1:] + alpha[:-1]) * BIN_WIDTH)))
    signal = 1e7 * (beta_aer + beta_mol_km) * np.exp(-2.0 * tau) / altitude ** 2
    return np.concatenate((signal, np.zeros(200))) + 40.0, beta_aer + beta_mol_km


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
    parser.add_argument("--plot", metavar="FILE", help="save the plot here instead of showing it")
    args = parser.parse_args()

    # A file asked for and no way to write it is an error: say so first.
    plt = pyplot("Agg") if args.plot else None
    if args.plot and plt is None:
        print(f"retrieve.py: cannot write the plot {args.plot}: {MATPLOTLIB_MISSING}",
              file=sys.stderr)
        return 1

    altitude = kavo.Create_Alti(BINS, BIN_WIDTH)
    density = kavo.kavo(altitude, 288.15, 1013.0)               # cm^-3
    beta_mol = density * kavo.Calc_Betray_Coef(WAVELENGTH)      # km^-1 sr^-1
    raw, truth = synthetic_return(altitude, beta_mol)

    signal = kavo.L_array_bg(raw, BINS, 200, num_bins=BINS)
    rcs = kavo.L_Si_to_RCS(signal, BIN_WIDTH)
    lrcs = kavo.RCS_LRCS(rcs)
    # Klet takes the molecular backscatter per cm per sr.
    beta = kavo.Klet(lrcs, beta_mol / 1e5, Z_REF, BIN_WIDTH, 1.0, 1.0 / LIDAR_RATIO, Z_LOW) * 1e5
    k_ref = kavo.round_to_int(Z_REF / BIN_WIDTH) + 1
    kavo.B_Correction(beta, k_ref - 1, out=beta)

    retrieved = slice(kavo.round_to_int(Z_LOW / BIN_WIDTH) + 1, k_ref)
    ext_aer = np.zeros(BINS)
    ext_aer[retrieved] = (beta[retrieved] - beta_mol[retrieved]) * LIDAR_RATIO
    aod = kavo.Array_Integral(ext_aer[retrieved], BIN_WIDTH)
    error = np.max(np.abs(beta[retrieved] / truth[retrieved] - 1.0))
    print(f"aerosol optical depth {aod:.5f} from {altitude[retrieved][0]:.3f} "
          f"to {altitude[retrieved][-1]:.3f} km; max relative backscatter error {error:.2e}")

    if plt is None:
        plt = pyplot()
        if plt is None:
            print(f"no plot: {MATPLOTLIB_MISSING}")
            return 0
    fig, (ax1, ax2) = plt.subplots(1, 2, sharey=True, figsize=(9, 6))
    ax1.semilogx(beta[retrieved], altitude[retrieved], label="retrieved")
    ax1.semilogx(truth, altitude, "--", label="true")
    ax1.semilogx(beta_mol, altitude, ":", label="molecular")
    ax1.set_xlabel("backscatter (km$^{-1}$ sr$^{-1}$)")
    ax1.set_ylabel("altitude (km)")
    ax1.legend()
    ax2.plot(ext_aer[retrieved], altitude[retrieved], label="aerosol extinction")
    ax2.set_xlabel("extinction (km$^{-1}$)")
    ax2.legend()
    ax1.set_ylim(0, Z_REF * 1.1)
    fig.suptitle(f"kavo: aerosol optical depth {aod:.3f}")
    if args.plot:
        try:
            fig.savefig(args.plot, dpi=100)
        except (OSError, ValueError) as e:  # unwritable, or a format matplotlib lacks
            print(f"retrieve.py: cannot write the plot {args.plot}: {e}", file=sys.stderr)
            return 1
        print(f"wrote {args.plot}")
    else:
        plt.show()
    return 0


if __name__ == "__main__":
    sys.exit(main())
