// Limits beyond which a setting or a result is taken for a mistake: an error
// where the value cannot be meant (most often a unit slip), a warning where
// the retrieval ran but should not be trusted.  The checks and the readers
// test against them; --help quotes them.
#ifndef KAVO_RETRIEVE_PLAUSIBILITY_H
#define KAVO_RETRIEVE_PLAUSIBILITY_H

namespace kr::plausible {

// Settings and data (errors).
constexpr double kMaxBinWidthKm = 0.3; // a wider bin is a range in metres
constexpr double kMaxRangeKm = 300.0;  // a longer profile is a range in metres
constexpr double kMinTemperatureK = 150.0, kMaxTemperatureK = 350.0;
constexpr double kMinPressureHpa = 300.0, kMaxPressureHpa = 1100.0;
constexpr double kMinWavelengthA = 2000.0; // below: a wavelength in nm

// The station (errors): from the Dead Sea's shore to the highest
// observatories, with room; above 12 km kavo's atmosphere no longer
// depends on the ground values.
constexpr double kMinStationAltitudeKm = -0.5, kMaxStationAltitudeKm = 6.0;

// Bins without signal after background removal between the lowest
// retrieved bin and the reference: a run of at most this many is bridged
// (the logarithm interpolated between its neighbours), a longer one ends
// the retrieval.  Noise alone makes short runs: one-minute profiles of the
// synthetic night, whose bins near 8 km have a signal-to-noise ratio of
// about 0.3, have runs of up to 9 bins (240 profiles, both channels), so 5
// would end good retrievals; at a chance of a bin without signal of 0.4 a
// run of 20 comes once in 10^8 bins.  A channel that has lost its signal
// gives runs of hundreds.
constexpr int kMaxBridgedBins = 20;

// Results (warnings).
constexpr double kNegativeAod = 0.01;        // AOD below -0.01 without an uncertainty
constexpr double kMaxClearedFraction = 0.10; // of the retrieved bins
// Clean air around the reference: |slope - 1| <= 2 sigma + 0.1 and sigma
// <= 0.5.  Two sigma rather than three: a window with a slope of 0.61 +-
// 0.12 passed 3 sigma + 0.1, and 79 % of its retrieval's bins came out
// below the molecular.  A sigma above 0.5 tests nothing: a slope of -0.62
// +- 0.84 passes any count of sigma.
constexpr double kFitSlopeSigmas = 2.0;
constexpr double kFitSlopeMargin = 0.1;
constexpr double kFitMaxSlopeSigma = 0.5;
constexpr double kFitMaxChi2 = 3.0;       // reduced chi-square of the Rayleigh fit
constexpr double kFitNoiseFloor = 1e-3;   // of the signal, in each bin's noise
constexpr double kMinReferenceSnr = 10.0; // of the reference window's value

} // namespace kr::plausible

#endif
