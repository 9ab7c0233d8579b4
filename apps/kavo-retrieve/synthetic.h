// The built-in profile: a lidar return computed from the lidar equation for
// a known aerosol profile, so that a retrieval can be compared with the
// truth.
#ifndef KAVO_RETRIEVE_SYNTHETIC_H
#define KAVO_RETRIEVE_SYNTHETIC_H

#include <cstdint>
#include <functional>
#include <vector>

namespace kr {

struct Synthetic {
    static constexpr uint32_t kProfileBins = 2000;             // 15 km of 7.5 m bins
    static constexpr uint32_t kBackgroundBins = 200;           // then background only
    static constexpr double kLayerLow = 2.5, kLayerHigh = 4.5; // the elevated layer, km
    // Standard deviation of the noise of --noise-seed, signal units a sample
    // (the background is 50, the clean air at 8 km about 60 above it).
    static constexpr double kNoiseSigma = 1.0;

    std::vector<double> record; // kProfileBins + kBackgroundBins raw samples
    // Truth on the bin centres of the profile bins, km^-1 sr^-1 and km^-1.
    std::vector<double> beta_total, beta_aerosol, ext_aerosol;
    double background = 0.0;
};

// Aerosol backscatter of the built-in profile at altitude z (km), km^-1
// sr^-1: a boundary layer of about 1.2 km and an elevated layer at 3.5 km.
double synthetic_aerosol_backscatter(double z);

// The record for bins of `bin_width` km (bin i centred at (i + 0.5) bin
// widths, or (i + 27.5) with the trigger delay), with the molecular
// atmosphere of the library for the ground temperature (K) and pressure
// (hPa) and the cross-section cs_x1e5 (cm^2 sr^-1 times 100000), and the
// aerosol extinction-to-backscatter ratio lidar_ratio (sr).
Synthetic make_synthetic(double bin_width, bool delayed, double temperature, double pressure,
                         double cs_x1e5, double lidar_ratio);

// The same for another aerosol backscatter profile (km^-1 sr^-1 at height
// z km), with the same lidar ratio everywhere.
Synthetic make_synthetic(double bin_width, bool delayed, double temperature, double pressure,
                         double cs_x1e5, double lidar_ratio,
                         const std::function<double(double)> &aerosol_backscatter);

// The record with Gaussian noise of Synthetic::kNoiseSigma added to every
// sample (profile and background bins alike), sample i drawing the i-th
// normal variate of RandomStream(seed, 0): what --noise-seed K makes of the
// built-in profile, for --write-synthetic and the retrieval alike.  The
// noise is the same in every bin, so the background window's scatter is
// the right noise model for it.
std::vector<double> noisy_record(const std::vector<double> &record, uint64_t seed);

} // namespace kr

#endif
