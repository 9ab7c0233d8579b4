// The inversion of a prepared profile (prepare.h): the reference value, the
// Fernald-Klett inversion, the clearing and the per-bin products.  The
// retrieval calls it once; the Monte-Carlo once a realisation, on the
// realisation's signal and the central retrieval's bins.
//
//   reference window value -> Klet -> B_Correction     (the inversion)
//   aerosol backscatter, extinction, optical depth     (the products)
#ifndef KAVO_RETRIEVE_INVERT_H
#define KAVO_RETRIEVE_INVERT_H

#include "prepare.h"
#include "reference.h"

#include <cstdint>
#include <vector>

namespace kr {

// The bins of one inversion.
struct InversionBins {
    int32_t k_ref = 0;          // Klet's reference bin, round(zr / w) + 1
    int32_t k_low = 0;          // the lowest retrieved bin, round(zl / w) + 1
    int32_t last_retrieved = 0; // min(k_ref - 1, last_bin)
    uint32_t last_bin = 0;      // B_Correction clears beyond it
    int32_t half = 0;           // the reference window's bins on each side (clipped to the data)
    int32_t top = 0;            // the last bin inverted: bins 0 .. top enter Klet
    double zr = 0.0, zl = 0.0;  // Klet's altitudes, km along the beam from the start of bin 0
    double bin_width = 0.0;     // km
    size_t count() const        // retrieved bins
    {
        return last_retrieved < k_low ? 0 : static_cast<size_t>(last_retrieved - k_low + 1);
    }
};

// The products of an inversion, bins k_low .. last_retrieved: the total
// and aerosol backscatter (km^-1 sr^-1), the aerosol extinction (km^-1) and
// the total optical depth from the instrument, NaN in a bin cleared
// (retrieved negative or NaN).
struct InversionOutputs {
    double *beta_total = nullptr, *beta_aerosol = nullptr, *ext_aerosol = nullptr,
           *optical_depth = nullptr;
};

// Scratch of an inversion, bins 0 .. top, kept between calls.
struct InversionScratch {
    std::vector<double> beta; // total backscatter, km^-1 sr^-1, cleared as B_Correction leaves it
    std::vector<double> ext;  // aerosol extinction, km^-1, 0 where not retrieved
};

struct Inverted {
    ReferenceWindow reference; // the window value Klet started from
    bool ok = false;           // false: no signal left in the reference window, nothing inverted
    double aerosol_od = 0.0;   // trapezoid of the aerosol extinction over the retrieved bins
    int32_t bridged = 0;       // bins without signal bridged (bridge_empty_bins)
    // The top bin of the run without signal that ended the retrieval: it
    // and the bins below are not retrieved.  -1: none.
    int32_t stop = -1;
    int32_t stop_run = 0; // that run's length in bins
};

// Bins without signal after background removal (rcs <= 0; RCS_LRCS gives
// them the logarithm 0, a signal of 1 in whatever unit the record has)
// among bins `low` .. `high`, scanned from the top down.  A run of at most
// max_run of them is bridged: its logarithm interpolated linearly, by bin,
// between the bins with signal on either side (the lower one may lie below
// `low`); result.bridged counts its bins from `low` up.  A longer run, or one
// with no bin with signal below it, ends the retrieval: the run's top bin
// is returned in stop, and nothing at or below it is bridged.  lrcs[high +
// 1] must hold the logarithm of a positive signal (the reference's value).
void bridge_empty_bins(const std::vector<double> &rcs, std::vector<double> &lrcs, int32_t low,
                       int32_t high, int32_t max_run, Inverted &result);

// Inverts the signal of bins 0 .. b.top against p's molecular profile at
// the reference ratio and the lidar ratio (sr).  rcs: the range-corrected
// signal (condition_signal), lrcs its logarithm, whose reference bin
// becomes the log of the reference window's value; samples and noise: the
// background-free samples before the clearing (Prepared::unclipped) and
// each raw sample's standard deviation, for the window's signal-to-noise
// ratio alone.  Each holds b.top + 1 values or more; the
// window is clipped to their size.  The reference window value is the mean
// over the window of rcs / (beta_mol T^2) times the reference bin's
// beta_mol T^2 (reference_window).  Without signal there (ok false) the
// outputs are NaN.  Bins without signal between b.k_low and the reference
// are bridged first (bridge_empty_bins, at most plausible::kMaxBridgedBins
// in a run), on this signal's own logarithm; below a longer run nothing is
// retrieved (NaN, result.stop).  A bin is retrieved when Klet's value is 0 or more
// before the clearing; the aerosol extinction is the aerosol backscatter
// times the lidar ratio, its optical depth summed by the rectangle rule as
// Acof sums the molecular one, so that the two add up bin by bin.
Inverted invert(const Prepared &p, const InversionBins &b, const std::vector<double> &samples,
                const std::vector<double> &rcs, std::vector<double> &lrcs,
                const std::vector<double> &noise, double ratio_ref, double lidar_ratio,
                InversionScratch &scratch, const InversionOutputs &out);

} // namespace kr

#endif
