// Gluing the analog and the photon-counting channel of one return into one
// profile in MHz: the analog channel where the counter piles up (the near
// range), the counter where the analog signal sinks into its noise (the far
// range), the analog scaled to the counter by a straight-line fit over the
// heights where both are good.
//
//   the channels   analog A_i in mV (mean a shot), photon P_i in MHz,
//                  corrected for the counter's dead time where it is known
//                  (N / (1 - N tau), input/series.h); both on one grid of
//                  bins, each moved by its own bin shift first
//                  (shifted_record);
//   backgrounds    the means a, p and the standard deviation sigma_a of
//                  each channel's samples over the background window (the
//                  same bins of both), so that x_i = A_i - a and
//                  y_i = P_i - p are free of the sky, the dark counts and
//                  the recorder's baseline;
//   usable bins    y_i >= kGlueMinRateMhz (0.5 MHz, below which the counts
//                  are few), P_i inside the pile-up limit of the checks'
//                  table (saturation.h: 50 MHz without a dead time, a
//                  registered rate times tau of at most 0.1 with one),
//                  x_i > kGlueMinAnalogSnr sigma_a (5 times the analog
//                  noise) and A_i not clipped by its ADC;
//   the window     kGlueWindowKm (1 km: round(1 km / w) bins, 4 at least,
//                  so that each half holds two)
//                  of consecutive usable bins; of every position the one
//                  whose Pearson correlation of x and y is the highest (the
//                  lowest on a tie);
//   the fit        y = s x + c by least squares over the window (s in MHz
//                  per mV, c in MHz), r^2 the squared correlation; each
//                  half of the window fitted alone gives s_low and s_high;
//   the profile    G_i = s x_i + c + p below the window (the scaled analog
//                  signal, with the counter's background, so that the
//                  profile is a photon-counting record: the retrieval takes
//                  its background off again and Poisson's noise holds above
//                  the window), G_i = P_i above it, and across the window a
//                  linear fade, G_i = (1 - f) (s x_i + c + p) + f P_i with
//                  f = (i - first) / (last - first), 0 at its first bin and
//                  1 at its last;
//   the noise      of G_i (glued_noise): s sigma_a below the window (the
//                  analog's noise model, the background window's scatter,
//                  carried over), Poisson's sqrt(G_i / E) above it (E the
//                  counter's shots x bin time in us), and across the window
//                  the two weighted as the fade weights them, in
//                  quadrature: sqrt(((1 - f) s sigma_a)^2 + f^2 G_i / E);
//   the alignment  the residual offset of the two channels after their bin
//                  shifts: the lag L of -kGlueMaxLag .. kGlueMaxLag bins
//                  whose Pearson correlation of x_i and y_(i + L) over the
//                  window is the highest (the smallest |L| on a tie, then
//                  the negative one; correlations within kGlueLagTie of the
//                  highest tie, since a return that falls off exponentially
//                  correlates alike at every lag): L > 0 says the photon
//                  channel records L bins late, and a photon shift of -L
//                  more aligns it.
//
// Warnings (warnings.h): r^2 below kGlueMinR2 (0.99: the channels are not
// proportional over the window, a shift between them, a counter off its
// dead time); s_low and s_high farther apart than kGlueMaxSlopeChange (5 %)
// of s (the counter piles up or the analog channel bends across the
// window); a photon channel without a dead-time correction (its rates near
// the pile-up limit are low by up to 17 % at 50 MHz for 4 ns).
//
// The method is the regression of the counter on the analog channel over
// the range where both are linear, as Newsom et al. (Applied Optics, 2009,
// "Simultaneous analog and photon counting detection for Raman lidar")
// describe it; docs/kavo-retrieve.md gives the equations.
#ifndef KAVO_RETRIEVE_GLUE_H
#define KAVO_RETRIEVE_GLUE_H

#include "settings.h"
#include "warnings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kr {

constexpr double kGlueWindowKm = 1.0;        // km of consecutive usable bins
constexpr double kGlueMinRateMhz = 0.5;      // background-free count rate, at least
constexpr double kGlueMinAnalogSnr = 5.0;    // analog signal over its background noise, above
constexpr double kGlueMinR2 = 0.99;          // squared correlation of the fit, else a warning
constexpr double kGlueMaxSlopeChange = 0.05; // between the window's halves, else a warning
constexpr int32_t kGlueMaxLag = 10;          // bins searched for the residual offset
constexpr double kGlueLagTie = 1e-12;        // correlations this close count as equal

// The two channels of one return and what the gluing needs to know of them.
struct GlueInput {
    std::vector<double> analog; // mV, mean a shot
    std::vector<double> photon; // MHz, dead-time corrected where dead_time_ns > 0 (NaN: lost)
    double bin_width_km = 0.0;
    // The background window of both: bins bg_first .. bg_first + bg_bins - 1.
    uint32_t bg_first = 0, bg_bins = 0;
    double dead_time_ns = 0.0; // the correction the photon rates carry; 0: none
    double exposure_us = 0.0;  // the counter's shots x bin time, us
    // The analog channel's ADC, for its clipping (0 bits: not checked).
    int adc_bits = 0;
    double adc_range_mv = 0.0;
    // The channels' names for the messages ("BT0 532 nm o analog").
    std::string analog_name = "the analog channel", photon_name = "the photon-counting channel";
};

// The fit and what the retrieval needs of it (GluedRecord, settings.h).
struct GlueFit {
    uint32_t first = 0, last = 0;             // the window's bins
    double slope = 0.0;                       // s, MHz per mV
    double offset = 0.0;                      // c, MHz
    double r2 = 0.0;                          // squared correlation of x and y over the window
    double slope_low = 0.0, slope_high = 0.0; // s of the window's lower and upper half
    int32_t lag = 0;                          // residual offset, bins (photon late: > 0)
    double lag_correlation = 0.0;             // the correlation at that lag
    double analog_background = 0.0;           // a, mV
    double analog_sigma = 0.0;                // sigma_a, mV
    double photon_background = 0.0;           // p, MHz
    uint32_t usable = 0;                      // usable bins of the record
    Warnings warnings;                        // the fit's, each with its code

    // The glued record's noise and clipping level for the retrieval, the
    // analog channel's ADC given (0 bits: not known).
    GluedRecord record_model(int adc_bits, double adc_range_mv) const;
};

struct Glued {
    std::vector<double> record; // G, MHz, min(analog, photon) bins
    GlueFit fit;
};

// Glues the channels.  Throws InputError naming the channels when they
// hold fewer bins than the window, the background window lies beyond
// them or holds a sample that is not finite, or no window of usable bins
// is found (with how many bins were usable and the longest run of them).
Glued glue(const GlueInput &input);

// The record moved by `shift` bins as --bin-shift moves one: shift > 0
// puts that many empty bins (0) in front, shift < 0 drops the first -shift
// samples (all of them at most).
std::vector<double> shifted_record(const std::vector<double> &record, int64_t shift);

// The standard deviation of glued sample i of value x (MHz), by the noise
// model above; exposure_us the counter's.
double glued_noise(const GluedRecord &g, double exposure_us, uint32_t i, double x);

// "glued: BT0 x 0.4 MHz/mV + 0.001 MHz below 1.2 km, BC0 above 2.2 km, ..."
// for summaries and metadata: the window's heights from bin_centre_km
// (heights of the bin centres), the fit, its halves and the residual
// offset.
std::string glue_text(const GlueFit &fit, const std::vector<double> &bin_centre_km,
                      const std::string &analog_name, const std::string &photon_name);

} // namespace kr

#endif
