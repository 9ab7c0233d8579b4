// The reference of the inversion: its value taken over a window, and the
// test of whether the signal around it follows the molecular profile.
#ifndef KAVO_RETRIEVE_REFERENCE_H
#define KAVO_RETRIEVE_REFERENCE_H

#include "plausibility.h"
#include <cstddef>

#include <cstdint>
#include <vector>

namespace kr {

// The range-corrected signal over the reference window, normalised by the
// molecular attenuated backscatter: value = mean over the window of
// rcs_i / (beta_mol_i T_i^2), times beta_mol_k T_k^2 at the reference bin k,
// where T^2 = exp(-2 tau_mol) is the two-way molecular transmission.  The
// curvature of the molecular profile across the window then does not bias
// the value.
struct ReferenceWindow {
    int32_t first = 0, last = 0; // bins, an odd count centred on the reference
    double rcs = 0.0;            // the window value of the range-corrected signal
    double snr = 0.0;            // mean signal over the window / its standard error
};

// rcs, beta_mol, tau_mol: per bin; k: the reference bin; half: bins on each
// side (clipped to the data); samples: the background-free samples before
// the clearing, negative ones kept (Prepared::unclipped), for the
// signal-to-noise ratio alone; noise: the standard deviation of each raw
// sample (the background window's scatter, or Poisson statistics for
// photon counting).  Noise alone reads a ratio about 0 (negative as often
// as not), where the cleared signal's mean, 0.4 of a sample's noise, would
// read 0.4 sqrt(bins): 2.5 over 41 bins, 10 over 620.
ReferenceWindow reference_window(const std::vector<double> &rcs, const std::vector<double> &samples,
                                 const std::vector<double> &beta_mol,
                                 const std::vector<double> &tau_mol, int32_t k, int32_t half,
                                 const std::vector<double> &noise);

// Weighted least-squares fit of the range-corrected signal itself by
// rcs = A (beta_mol T^2)^slope over a window, T^2 = exp(-2 tau_mol): a
// signal of clean air gives slope 1.  With x = ln(beta_mol T^2), xc its
// mean over the bins with signal (those without are left out) and m the
// model A exp(slope (x - xc)), each bin's standard deviation is max(noise
// r^2, floor x m), the noise of one sample range-corrected.  Gauss-Newton
// in ln A and the slope, from slope 1 and A the mean of rcs / exp(x - xc),
// each step halved while it raises the chi-square (60 times at most),
// until neither changes by more than 1e-10 (100 steps at most, else not
// valid).  The slope's sigma is that of the normal equations at the
// solution; offset is ln A - slope xc, so that ln(rcs) = offset + slope x.
// A straight line through ln(rcs) weighted by the noisy rcs is biased at
// a few times the noise a bin: the log of a noisy value lies below the log
// of its mean by half its relative variance, and the weights favour the
// bins that fluctuate up, both the more where the signal is weaker.
struct RayleighFit {
    int32_t first = 0, last = 0; // bins of the window
    int32_t used = 0;            // bins with signal that entered the fit
    double slope = 0.0, slope_sigma = 0.0;
    double offset = 0.0;
    double chi2_reduced = 0.0; // sum of squared normalised residuals / (used - 2)
    bool valid = false;        // at least 3 bins, and the fit converged
};

RayleighFit rayleigh_fit(const std::vector<double> &rcs, const std::vector<double> &beta_mol,
                         const std::vector<double> &tau_mol, const std::vector<double> &range2,
                         int32_t first, int32_t last, const std::vector<double> &noise,
                         double floor);

// The automatic reference altitude (--z-ref auto).
//
// The fit window, 2 half + 1 bins (half = round(fit window / bin width /
// 2), as the Rayleigh-fit test takes it), slides over the search range in
// steps of step = max(1, (2 half + 1) / 4) bins (integer division: a
// quarter of the window): its first position starts at the search range's
// lowest bin `low`, the next ones step bins higher, the last one ends at or
// below its highest bin `high`.  A position whose centre bin is not above
// `above` (the lowest retrieved bin) is skipped.  In each window:
//
//   fit  rayleigh_fit over the window: the weighted fit of rcs by A
//        (beta_mol T^2)^slope, T^2 = exp(-2 tau_mol), each bin's standard
//        deviation max(noise r^2, floor x the fitted rcs);
//   snr  the window's mean signal over its standard error, sum of the
//        background-free samples, negative ones kept / sqrt(sum of
//        noise^2) over its bins (the signal-to-noise ratio of
//        reference_window over the same bins).
//
// A window is acceptable when snr >= min_snr (10), the fit is valid (3
// bins with signal or more), |slope - 1| <= slope_sigmas (2) x its sigma +
// slope_margin (0.1), its sigma is at most max_slope_sigma (0.5), and the
// reduced chi-square is at most max_chi2 (3):
// the thresholds of the Rayleigh-fit warning.  The score is snr: among the
// acceptable windows the one with the highest wins, the lower one on a tie
// (positions are compared bottom up and a later one must score strictly
// higher).  The reference bin is the chosen window's centre.
struct ReferenceCriteria {
    double min_snr = plausible::kMinReferenceSnr;
    double slope_sigmas = plausible::kFitSlopeSigmas, slope_margin = plausible::kFitSlopeMargin;
    double max_slope_sigma = plausible::kFitMaxSlopeSigma;
    double max_chi2 = plausible::kFitMaxChi2;
};

// The fit says clean air: a valid fit whose slope is 1 within slope_sigmas
// sigma + slope_margin, with a sigma of at most max_slope_sigma, and whose
// reduced chi-square is at most max_chi2.
bool follows_molecular(const RayleighFit &f, const ReferenceCriteria &c = {});

struct ReferenceCandidate {
    int32_t centre = 0; // the reference bin if chosen; the window is centre +- half
    RayleighFit fit;
    double snr = 0.0;
    bool acceptable = false;
};

struct ReferenceSearch {
    int32_t low = 0, high = 0; // bins of the search range
    int32_t half = 0, step = 0;
    std::vector<ReferenceCandidate> windows; // bottom up
    int32_t chosen = -1;                     // index into windows; -1: none acceptable
    bool found() const { return chosen >= 0; }
    const ReferenceCandidate &best() const { return windows[static_cast<size_t>(chosen)]; }
};

bool acceptable_reference(const RayleighFit &fit, double snr, const ReferenceCriteria &criteria);

// rcs, samples, beta_mol, tau_mol, range2, noise: per bin, as for
// reference_window and rayleigh_fit.
ReferenceSearch search_reference(const std::vector<double> &rcs, const std::vector<double> &samples,
                                 const std::vector<double> &beta_mol,
                                 const std::vector<double> &tau_mol,
                                 const std::vector<double> &range2,
                                 const std::vector<double> &noise, int32_t low, int32_t high,
                                 int32_t half, int32_t above, double floor,
                                 const ReferenceCriteria &criteria = {});

} // namespace kr

#endif
