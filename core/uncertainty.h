// The Monte-Carlo uncertainty of a retrieval (--mc N): N realisations of
// the raw record's noise and of the reference ratio and the lidar ratio,
// each retrieved as the profile itself was, and the spread of their
// products bin by bin.
//
// Noise model of one raw sample x_i (the record as the pipeline takes it):
//
//   poisson     photon counting (settings.photon_exposure_us = E > 0, shots
//               x bin time in us of a rate in MHz): c = max(x_i, 0) E counts,
//               the realisation Poisson(c) / E; a NaN sample stays NaN;
//   background  analog and text profiles: x_i + sigma z, z standard normal,
//               sigma the standard deviation of the background window's
//               samples (Retrieval::background_sigma), the same in every
//               bin: the recorder's and the sky's noise, not the shot noise
//               of the signal itself;
//   column      a text profile with --sigma-column N: x_i + sigma_i z, sigma_i
//               that bin's value of the column;
//   files       an averaged group of 2 raw files or more (analog): x_i +
//               sigma_i z, sigma_i^2 the squared standard error of the files'
//               mean (CombinedProfile::sigma) averaged over the bins i - 10 ..
//               i + 10 that the record has (finite values only), since a few
//               files give each bin's scatter only roughly and it changes
//               slowly with range;
//   glued       a record glued from an analog and a photon-counting channel
//               (settings.glued, glue.h): below the glue window's top,
//               x_i + sigma_i z with sigma_i the glued record's noise
//               (glued_noise: the scaled analog channel's, the fade's mix
//               across the window; beyond the processed bins the
//               background window's mean stands in for the sample), above
//               it Poisson's as for photon counting (whatever the source).
//
// Realisation k (0 .. N - 1) draws from RandomStream(seed, k), in order:
//
//   1. z1 ~ N(0, 1): ratio_ref_k = ratio_ref + ratio_ref_sigma z1, drawn
//      again (the next normal) while not positive;
//   2. z2 ~ N(0, 1): S_k = S exp(s z2), lognormal with median S (the lidar
//      ratio) and standard deviation lidar_ratio_sigma = sigma:
//      exp(s^2) = u = (1 + sqrt(1 + 4 (sigma / S)^2)) / 2, s = sqrt(ln u),
//      since the lognormal's variance is S^2 u (u - 1);
//   3. the noise of the samples the retrieval reads, in ascending bin order:
//      bins 0 .. top (top = the reference window's last bin) and then the
//      background window's bins above top (one draw a sample: a normal, or
//      a Poisson variate);
//
// (z1 and z2 are drawn even when their sigma is 0, so that the noise does
// not depend on them), then the retrieval of the realisation at ratio_ref_k
// and S_k with the central retrieval's bins: its reference bin (the one
// --z-ref auto chose, not searched again), lowest and last retrieved bins
// and molecular profile.  The reference window's value follows the noise.
// A realisation whose reference window has no signal left is counted as
// failed and left out.
//
// Statistics, per bin from the lowest to the last retrieved, of the total
// and aerosol backscatter, the aerosol extinction and the optical depth,
// over the realisations in which the bin was retrieved (not cleared):
//
//   sigma     the sample standard deviation (n - 1), from sums of the
//             deviations from the first batch's mean, in realisation order;
//   p16, p84  the 16th and 84th percentiles.  Exact (the realisations kept
//             as float, then sorted; linear interpolation at rank p (n - 1),
//             numpy's default) when N x bins x 16 bytes fit the budget with
//             the rest; otherwise from a histogram per bin of C cells (C up
//             to 120) over the pilot's mean +- 6 of its standard deviations,
//             the pilot being the first 32 realisations: the value at rank
//             p (n - 1) is placed inside its cell by linear interpolation of
//             the counts, so it lies within one cell, 12 sigma / C (0.1 sigma
//             for C = 120), of the sorted realisations' percentile, and
//             typically within 0.01 sigma; a rank beyond the histogram
//             clamps to its edge.  Bins whose pilot holds fewer than 2
//             retrieved values get no percentiles.
//
// The aerosol optical depth of each realisation is kept whole: its sigma
// and percentiles are exact.  Every value is NaN where the central
// retrieval has none (a bin it cleared or did not retrieve) or fewer than 2
// realisations retrieved the bin.
//
// The lidar ratio's effect alone: the record itself retrieved at S - sigma
// and S + sigma with ratio_ref, without noise.
//
// Determinism and threads: realisations are computed in batches of 32, on
// `jobs` threads: the noise of a batch by groups of its realisations (bin
// by bin across a group, each realisation's stream still drawn in bin
// order), then each realisation's retrieval into its own slot; the batch
// is then summed into the statistics on the same threads, each thread a
// range of bins and every bin in realisation order.  Results depend on the
// seed, never on the number of threads.  Memory: the statistics of a
// profile stay within kMcStatisticsBudget (48 MiB) whatever N; the batch's
// 32 noisy records add 256 bytes a bin of the record, and each thread's
// retrieval scratch 32 bytes.
#ifndef KAVO_RETRIEVE_UNCERTAINTY_H
#define KAVO_RETRIEVE_UNCERTAINTY_H

#include "pipeline.h"
#include "random.h"
#include "settings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kr {

constexpr size_t kMcStatisticsBudget = size_t{48} << 20; // bytes
constexpr size_t kMcBatch = 32;                          // realisations; the pilot
constexpr int32_t kFilesSigmaHalf = 10;                  // bins on each side
constexpr int32_t kLocalSigmaHalf = 10;                  // bins on each side
constexpr double kHistogramSigmas = 6.0;                 // half range, pilot sigmas
constexpr int32_t kMaxHistogramCells = 120, kMinHistogramCells = 32;

enum class NoiseSource { poisson, background, column, files, local, glued };

struct NoiseModel {
    NoiseSource source = NoiseSource::background;
    double exposure_us = 0.0;  // poisson: counts = rate x exposure
    std::vector<double> sigma; // Gaussian: one per sample of the record
    // Samples from this one on take Poisson's noise, those below it the
    // Gaussian sigma: 0 for poisson, the glue window's top + 1 for glued,
    // beyond every sample for the others.
    size_t poisson_from = SIZE_MAX;
    std::string description; // for the summary and the metadata
};

// The noise of each sample of an averaged analog profile from the files'
// standard error of its mean (CombinedProfile::sigma): the root of its
// square averaged over the bins i - kFilesSigmaHalf .. i + kFilesSigmaHalf
// that the record has (finite values only), NaN where none is finite.  A
// few files give each bin's scatter only roughly, and it changes slowly
// with range.  The Monte-Carlo's Gaussian noise of NoiseSource::files, and
// the first-order noise of the checks for the same profile.
std::vector<double> files_sigma(const std::vector<double> &per_bin);

// The noise of each sample of one analog record, from the record itself:
// the background window's scatter (the standard deviation of its samples)
// times the root of the ratio of two mean squares of the second difference
// d_j = x_j - (x_{j-1} + x_{j+1}) / 2, over the samples i - kLocalSigmaHalf
// .. i + kLocalSigmaHalf that the record has and over the background
// window.  d's mean square is a fixed multiple of the noise's variance (1.5
// for white noise), the same wherever the noise is correlated alike
// between neighbouring samples (the recorder's bandwidth), so the ratio
// carries the measured scatter of the background window to every sample:
// where the return is strong its shot noise is many times the background's.
// The return's own curvature adds to d only where it changes within a few
// bins (a cloud's edge), where the noise then comes out larger.  The
// Monte-Carlo's Gaussian noise of NoiseSource::local and the checks' noise
// for one analog file.  Empty when the record has fewer than 3 samples or
// the background window no scatter (background_sigma then serves alone).
std::vector<double> local_sigma(const std::vector<double> &record, uint32_t bg_first,
                                uint32_t bg_bins);

// The model for a record of `record_size` samples retrieved as `central`:
// glued for a glued record (settings.glued), poisson when
// settings.photon_exposure_us > 0 (whatever the source), otherwise the
// source given; per_bin holds the column's or local_sigma's sigma, or the
// files' standard error (files_sigma smooths it), one per
// sample.  Throws InputError when per_bin does not fit.
NoiseModel make_noise_model(NoiseSource source, const Settings &settings, const Retrieval &central,
                            size_t record_size, const std::vector<double> &per_bin = {});

// s of the lognormal with median `median` and standard deviation `sigma`.
double lognormal_shape(double median, double sigma);

// Linear interpolation at rank p (n - 1) of sorted values (numpy's default
// percentile); NaN for none.
double percentile_of_sorted(const std::vector<double> &sorted, double p);

// The bins of a realisation's inversion: the central retrieval's (its
// reference bin, the one --z-ref auto chose, its lowest and last retrieved
// bins and its clearing), over bins 0 .. the reference window's last only:
// nothing above them enters the products.
InversionBins realisation_bins(const Retrieval &central);

struct Spread {
    // One per bin of the profile, NaN outside the retrieved bins.
    std::vector<double> sigma, p16, p84;
};

struct Uncertainty {
    uint32_t realisations = 0; // asked for
    uint32_t failed = 0;       // no signal in the reference window: left out
    uint64_t seed = 0;
    std::string noise; // the noise model, in words
    double ratio_ref_sigma = 0.0, lidar_ratio_sigma = 0.0, lognormal_shape = 0.0;
    bool exact_percentiles = true;
    int32_t cells = 0; // histogram cells a bin, when not exact
    Spread beta_total, beta_aerosol, ext_aerosol, optical_depth;
    std::vector<uint32_t> retrieved; // realisations that retrieved each bin (0 outside)
    double aod_mean = 0.0, aod_sigma = 0.0, aod_p16 = 0.0, aod_p84 = 0.0;

    // The lidar ratio alone: the central record at S - sigma and S + sigma.
    bool lidar_ratio_pair = false;
    double lidar_ratio_low = 0.0, lidar_ratio_high = 0.0; // sr
    double aod_lidar_ratio_low = 0.0, aod_lidar_ratio_high = 0.0;
    std::vector<double> beta_aerosol_lidar_ratio_low, beta_aerosol_lidar_ratio_high;
    std::vector<double> ext_aerosol_lidar_ratio_low, ext_aerosol_lidar_ratio_high;
};

struct McOptions {
    unsigned jobs = 1;
    size_t budget = kMcStatisticsBudget; // bytes of statistics (a test may force the histogram)
};

// settings.mc realisations of `record` around `central` (retrieve(record,
// settings)).  Throws InputError when the retrieved bins are too many for
// the budget (fewer than kMinHistogramCells cells a bin).
Uncertainty monte_carlo(const std::vector<double> &record, const Settings &settings,
                        const Retrieval &central, const NoiseModel &noise,
                        const McOptions &options = {});

// Puts u into r.uncertainty, with a warning when realisations failed.
void attach_uncertainty(Retrieval &r, Uncertainty u);

} // namespace kr

#endif
