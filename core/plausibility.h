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

// The station's altitude (errors), km above sea level: the lowest land (the
// Dead Sea's shore, -430 m) to above the highest observatories (about 5,600
// m) with room for aircraft and balloons below the tropopause; more is a
// height in metres or feet, or a damaged field.  The raw reader takes the
// same limits in metres.
constexpr double kMinStationAltitudeKm = -0.5, kMaxStationAltitudeKm = 9.0;

// Bins without signal after background removal between the lowest
// retrieved bin and the reference: a run of at most this many is bridged
// (the logarithm interpolated between its neighbours), a longer one ends
// the retrieval.  Noise alone makes short runs: one-minute profiles of 1200
// shots of the synthetic night's station, whose bins near 8 km have a
// signal-to-noise ratio of about 0.3, have runs of up to 9 bins (240
// profiles, both channels), so 5 would end good retrievals; at a chance of
// a bin without signal of 0.4 a run of 20 comes once in 10^8 bins.  A
// channel that has lost its signal gives runs of hundreds.
constexpr int kMaxBridgedBins = 20;

// The header of a raw recorder file: values no instrument writes, refused
// by the reader naming the field (errors).
//
// Wavelength of a dataset, nm: elastic lidars emit from 266 nm (the fourth
// harmonic of Nd:YAG) to 2.1 um (Ho and Tm lasers), Raman and fluorescence
// lines lie between; a smaller number is angstrom or a damaged field.
constexpr double kMinWavelengthNm = 200.0, kMaxWavelengthNm = 2200.0;
// Station coordinates, degrees: a latitude beyond the poles is none; a
// longitude is written east or west of Greenwich (-180 to 180) or east only
// (0 to 360).
constexpr double kMaxLatitudeDeg = 90.0;
constexpr double kMinLongitudeDeg = -180.0, kMaxLongitudeDeg = 360.0;
// Station altitude above sea level, m: the station's limits above.
constexpr double kMinStationAltitudeM = kMinStationAltitudeKm * 1000.0,
                 kMaxStationAltitudeM = kMaxStationAltitudeKm * 1000.0;
// One station a series (an error, or with --site the files of the other
// stations skipped).  Files of one site name whose headers put the station
// farther apart than this are two stations.  0.01 degrees of latitude are
// 1.1 km (of longitude less, by the cosine of the latitude): far more than
// a GPS fix wanders (a few metres, some 1e-5 degrees), less than the
// distance between two stations of a network; a header of the older form
// writes one decimal, the same for every file of a station.  10 m of
// altitude lie above a GPS receiver's scatter in height (a few metres) and
// change the molecular density by 0.12 % (its scale height is 8 km), below
// the retrieval's other uncertainties, so a lidar moved to another floor
// stays the station it was; farther, the molecular model changes.
constexpr double kSameStationDeg = 0.01;     // latitude and longitude, each
constexpr double kSameStationAltitudeM = 10; // above sea level
// Start and stop dates: the files' clock counts from 1970, and no recorder
// running today writes a date past 2100.
constexpr int kMinYear = 1970, kMaxYear = 2100;
// ADC input range of an analog dataset, V: above 0 (a range of 0 or less
// turns every sample into 0 or a negative voltage).
constexpr double kMinAdcRangeV = 0.0; // exclusive

// The levels of a radiosonde sounding (errors, naming the line and the
// column; the reader takes them in its own units after converting the
// file's):
//   pressure     1 to 1,100 hPa: balloons burst at 3 to 5 hPa (35 to 40 km)
//                and rocket sondes seldom report below 1 hPa; the highest
//                sea-level pressure on record is 1,084 hPa.  Beyond them is
//                a column in Pa or kPa, or a damaged field;
//   temperature  150 to 350 K: the coldest air a sonde meets, the tropical
//                tropopause and the polar winter stratosphere, stays above
//                175 K, and the hottest surface air on record is 330 K.
//                Beyond them is a column in C read as K or the reverse;
//   height       the station's limits below (-0.5 km) to 60 km above sea
//                level, above the 1 hPa level (about 48 km): more is a
//                height in metres read as km, or in feet;
//   humidity     0 to 110 % relative humidity over water: a sonde's sensor
//                reads a few per cent above saturation in cloud; more is a
//                mixing ratio or another column.
constexpr double kMinSoundingPressureHpa = 1.0, kMaxSoundingPressureHpa = 1100.0;
constexpr double kMinSoundingTemperatureK = 150.0, kMaxSoundingTemperatureK = 350.0;
constexpr double kMinSoundingHeightKm = kMinStationAltitudeKm, kMaxSoundingHeightKm = 60.0;
constexpr double kMinRelativeHumidity = 0.0, kMaxRelativeHumidity = 110.0;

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
// Retrieved bins whose total backscatter lies below the molecular by more
// than 2 sigma of its noise: a warning when they are more than 10 % of the
// retrieved bins.  Noise alone puts about 2.3 % of the bins of a clean
// profile there; a reference ratio set too low, or a reference inside an
// aerosol layer, pulls every bin below it down.  The sigma is floored at
// kFitNoiseFloor of the backscatter, as the Rayleigh fit floors the
// signal's, so that a profile without noise is not held to zero.
constexpr double kBelowMolecularSigmas = 2.0;
constexpr double kMaxBelowMolecularFraction = 0.10;

// Saturation and clipping of the recorder, one table: a bin beyond its
// row's limit is flagged saturated (bin_flags.h) and a retrieval whose
// range holds one warns.  The checks read the combined profile (the
// shot-weighted mean of its files) and the recorder the settings give
// (Settings::recorder); a text profile has none and is not checked.
//
//   analog                  the mean raw code per shot within
//                           kAdcCodesFromFullScale of the ADC's largest
//                           code, 2^bits - 1: a shot at full scale is
//                           clipped, and a mean that close to it holds
//                           clipped shots;
//   photon counting,        a count rate above kMaxUncorrectedRateMhz.  A
//   no dead time applied    non-paralysable counter of a dead time tau
//                           registers R / (1 + R tau): a counter of 4 ns
//                           loses 17 % at 50 MHz and 38 % at 150 MHz.  The
//                           limit is 50 MHz rather than 10: the synthetic
//                           night, an ideal counter, peaks near 40 MHz and
//                           stays above 10 MHz from the ground to 0.8 to
//                           1.0 km, far inside the retrieval range, which
//                           starts at 0.2 km; 10 MHz would flag and warn on
//                           every one of its photon profiles.  A counter
//                           whose dead time is known takes --dead-time and
//                           the row below, which is stricter;
//   photon counting with    the registered rate m times tau above
//   a dead time tau         kMaxDeadTimeLoss, a correction 1 / (1 - m tau)
//                           above 11 %: the correction grows faster than
//                           the dead time is known.  The registered rate is
//                           the corrected one's n / (1 + n tau); a bin the
//                           correction could not take (m tau >= 1, NaN)
//                           is saturated too.
//
// The chain's gluing of analog and photon counting reuses these limits.
//
// The signal-to-noise ratio of a bin: the mean of the background-free
// samples, negative ones included (Prepared::unclipped, divided by the
// overlap where it is corrected, as the noise is; noise alone gives a ratio
// about 0, not the 2.5 of the conditioned signal, whose negative bins are
// cleared), over
// the reference window's length (2 half + 1 bins, centred on the bin, cut
// at the profile's ends) divided by its noise, the raw
// samples' noise (Prepared::noise) over the window and the background
// mean's, sigma_bg / sqrt(bg bins), in quadrature.  Below kLowSnr the bin
// is flagged low SNR: the same window at the reference would fail its
// test of 10 by more than three times.  From the first height where it
// falls below kSignalLostSnr without rising to kLowSnr again below the
// reference, every bin is flagged signal lost: no signal is left above an
// opaque cloud or past the instrument's reach.  Noise alone scatters
// about 0 by about 1: it rises above 1 in a sixth of its windows, so that
// "stays below 1" ended the signal-lost bins wherever the noise last did,
// often just below the reference; it reaches 3 in about one window of a
// thousand.  The synthetic night's 10-minute averages keep a ratio above 3
// up to their reference at 8 km.
constexpr double kLowSnr = 3.0;
constexpr double kSignalLostSnr = 1.0;
constexpr double kAdcCodesFromFullScale = 1.0;
constexpr double kMaxUncorrectedRateMhz = 50.0;
constexpr double kMaxDeadTimeLoss = 0.1;

// Raman lines of the common laser lines (a warning): a channel within
// kRamanLineToleranceNm of one records light Raman-scattered by nitrogen or
// water vapour, shifted by their vibrational lines (2331 and 3652 cm^-1),
// not the elastic backscatter of aerosol and air that the inversion takes
// it for, and its elastic retrieval is not meaningful.  From 354.7 and
// 532.1 nm the lines lie at 386.7 and 407.5, and 607.4 and 660.4 nm;
// recorders write them rounded to whole nanometres.  One nanometre either
// side takes both and the centres of the channels' interference filters; the
// elastic lines of 355, 532 and 1064 nm lie 30 nm or more from any.
struct RamanLine {
    double laser_nm; // the elastic laser line
    double line_nm;  // its Raman line, as recorders write it
    const char *gas;
};
constexpr RamanLine kRamanLines[] = {
    {355.0, 387.0, "nitrogen"},
    {355.0, 408.0, "water vapour"},
    {532.0, 607.0, "nitrogen"},
    {532.0, 660.0, "water vapour"},
};
constexpr double kRamanLineToleranceNm = 1.0; // either side, inclusive

} // namespace kr::plausible

#endif
