// The reference of the inversion: its value taken over a window, and the
// test of whether the signal around it follows the molecular profile.
#ifndef KAVO_RETRIEVE_REFERENCE_H
#define KAVO_RETRIEVE_REFERENCE_H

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
// side (clipped to the data); signal: the background-free signal; noise:
// the standard deviation of each raw sample (the background window's
// scatter, or Poisson statistics for photon counting).
ReferenceWindow reference_window(const std::vector<double> &rcs, const std::vector<double> &signal,
                                 const std::vector<double> &beta_mol,
                                 const std::vector<double> &tau_mol, int32_t k, int32_t half,
                                 const std::vector<double> &noise);

// Weighted straight-line fit of ln(rcs) against ln(beta_mol T^2) over a
// window: a signal of clean air gives slope 1.  Each bin's standard
// deviation in ln(rcs) is max(noise r^2, floor x rcs) / rcs, with the noise
// of one sample range-corrected; bins without signal are left out.
struct RayleighFit {
    int32_t first = 0, last = 0; // bins of the window
    int32_t used = 0;            // bins with signal that entered the fit
    double slope = 0.0, slope_sigma = 0.0;
    double offset = 0.0;
    double chi2_reduced = 0.0; // sum of squared normalised residuals / (used - 2)
    bool valid = false;        // at least 3 bins
};

RayleighFit rayleigh_fit(const std::vector<double> &rcs, const std::vector<double> &beta_mol,
                         const std::vector<double> &tau_mol, const std::vector<double> &range2,
                         int32_t first, int32_t last, const std::vector<double> &noise,
                         double floor);

} // namespace kr

#endif
