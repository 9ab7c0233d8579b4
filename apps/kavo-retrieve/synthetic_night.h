// A synthetic night of raw recorder files from the lidar equation, for
// tests, examples and benchmarks: one file a minute, each with an analog
// and a photon-counting dataset of one elastic channel (532 nm unless
// chosen otherwise), with shot noise drawn from counter-based streams (the
// same file whatever the order in which files are made).
//
// By default the station "Synthet" lies at 200 m above sea level, 45.0 N,
// 9.0 E; the header carries a ground temperature of 15 C and a pressure of
// 1013 hPa (the newer header form, azimuth 0), the molecular atmosphere the
// files are made with.  Each of these is an option (NightOptions): without a
// temperature and pressure the header has neither and the molecules are
// those of the standard atmosphere.  Laser 1 fires at 2 kHz (a
// diode-pumped laser of a few mJ): 120,000 shots a file of 60 s (2000
// shots a second of seconds_per_file).
//
// The atmosphere of file i of n (f = i / (n - 1), heights z above the
// station, backscatter in km^-1 sr^-1):
//
//   boundary layer  2.0e-3 x (1 - tanh((z - h) / 0.15 km)) / 2, top
//                   h = 0.8 km + 1.2 km x f, growing through the night;
//   elevated layer  1.5e-3 x exp(-(z - 3.5 km)^2 / (2 (0.25 km)^2));
//   smoke           over the middle third of the files (n <= 3 i < 2 n):
//                   a lofted layer at 4.5 to 5.5 km with tanh edges of
//                   0.1 km, vertical optical depth 0.1 (backscatter 2e-3
//                   inside);
//   all three with an aerosol lidar ratio of 50 sr, the retrieval's
//   default;
//   cloud           with NightOptions::cloud, in place of the smoke: 5.0 to
//                   5.5 km with tanh edges of 0.05 km, lidar ratio 25 sr,
//                   vertical optical depth 0.3 (a retrieval at 50 sr warns
//                   on it, as it should);
//   clean air       no aerosol at all from 6 km up;
//   molecules       beta_mol = the library's density (kavo, cm^-3) for the
//                   header's 15 C and 1013 hPa at the station, its datum at
//                   sea level as the retrieval takes it (kavo at the
//                   station's altitude plus z, sea_level_atmosphere's ground
//                   values, prepare.h), times the cross-section kavo-retrieve
//                   takes by default for the wavelength: the library's row
//                   for 355, 387 and 532 nm (Calc_Betray_Coef(5320), cm^2
//                   sr^-1 times 1e5, the 1e5 turning cm^-1 into km^-1),
//                   else the physical formula; extinction 8 pi / 3 beta_mol.
//
// Along the line of sight at zenith angle theta, range r and height
// z = r cos(theta), the expected signal of one shot in bin i (centre
// r_i = (i + 1/2) x bin width):
//
//   photon counting (MHz) = K_p O(r) beta T^2 / r^2 + 0.002 MHz,
//   analog (mV)           = K_a O(r) beta T^2 / r^2 + 0.005 mV + 1.0 mV,
//   T^2 = exp(-2 integral from 0 to r of alpha dr'),
//
// beta and alpha total (aerosol + molecular), the optical depth integrated
// by trapezoids on a grid eight times finer than the bins.  0.002 MHz is
// the night sky and dark count rate (a cooled photomultiplier behind a
// 0.5 nm filter and a narrow field of view), 0.005 mV the same light in the
// analog channel and 1.0 mV the recorder's baseline.  The geometric overlap
// O(r) = x^2 (2 - x^2), x = r / 0.8 km, is full from 0.8 km on; with it the
// near-range signal stays finite, O(r) / r^2 <= 2 / (0.8 km)^2.  K_p and
// K_a put the ground-level air (aerosol and molecules) at that limit at
// 40 MHz and 100 mV: counts stay below 50 MHz, the 12-bit analog
// channel well inside its 500 mV range, and at 532 nm the clear sky at
// 8 km gives about 150 counts a bin over the file's 120,000 shots, 12 times
// the sky's: a 10-minute average's Rayleigh fit at 8 km has a slope sigma
// of about 0.035, a one-minute file's of about 0.11.
// Without the overlap (NightOptions::overlap false, for the truth the
// overlap correction must give back) O is 1 from the ground, K_p and K_a
// stay as they are, and the near-range signal grows as 1 / r^2: written to
// files, it clips there.
//
// The raw values (sums over the file's shots, as the recorder stores them):
//
//   photon counting  Poisson(shots x rate x bin time), exact;
//   analog           round((shots x mean + noise) x 2^12 / 500 mV), the
//                    noise Gaussian with the variance of the photo-electron
//                    shot noise, shots x light (mV) x 2.5 mV / bin time
//                    (us) in mV^2, plus electronic noise of 0.1 mV a shot;
//
// both clamped to 0 .. 2^32 - 1.
//
// Faults, for the tests of the checks that catch them (NightOptions):
//
//   return_scale     multiplies K_p and K_a (not the sky or the baseline):
//                    above about 5 the analog channel reaches full scale;
//   dead_time_ns     the counter's non-paralysable dead time tau: it
//                    registers the rate R / (1 + R tau) of a true rate R;
//   the ADC          clips each shot at its full scale, (2^bits - 1) codes:
//                    the mean of a shot is at most (2^bits - 1) / 2^bits of
//                    the range, the sum at shots x (2^bits - 1) codes;
//   empty_analog,    the dataset is all zeros (a channel that recorded
//   empty_photon_counting   nothing);
//   photon_shift_bins  the photon-counting dataset records the return N
//                    bins late (N > 0) or early (N < 0): its bin i holds
//                    the rate of bin i - N, and the sky's alone where
//                    i - N lies outside the record (a trigger offset
//                    between the two channels, which gluing must align);
//   analog, photon_counting  which datasets the files hold (at least one).
//
// One photo-electron per microsecond (1 MHz) gives 2.5 mV in the analog
// channel (0.02 photo-electrons per mV in a 50 ns bin): both datasets see
// the same light.  The noise of file i is drawn from
// RandomStream(noise_seed, i << 32 | d), d = 0 analog, 1 photon counting;
// with the noise off the raw values are the rounded expectations.
//
// Files are named as recorders name them: 'a', then yymmddhh, a dot, then
// the minutes and seconds mmss of the start (a26122318.0000 for
// 2026-12-23 18:00:00); line 1 of the header holds the same name.
#ifndef KAVO_RETRIEVE_SYNTHETIC_NIGHT_H
#define KAVO_RETRIEVE_SYNTHETIC_NIGHT_H

#include "input/licel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr {

struct NightOptions {
    // The header.
    std::string site = "Synthet";
    double altitude_m = 200.0; // the station's, above sea level
    double latitude_deg = 45.0, longitude_deg = 9.0;
    // The ground temperature and pressure the header carries (the newer
    // header form); none: neither is written, the older form keeps the
    // azimuth alone.  A pressure needs a temperature (the header's order).
    std::optional<double> temperature_c = 15.0;
    std::optional<double> pressure_hpa = 1013.0;

    // The datasets: an analog one (ADC of adc_bits over adc_range_v) and a
    // photon-counting one, each written unless switched off.
    bool analog = true, photon_counting = true;
    double adc_range_v = 0.5; // V
    int adc_bits = 12;

    // Faults (see above).
    double return_scale = 1.0; // the lidar return's factor; > 1 saturates
    double dead_time_ns = 0.0; // the counter's, non-paralysable; 0: none
    bool empty_analog = false; // all zeros
    bool empty_photon_counting = false;
    int32_t photon_shift_bins = 0; // the photon channel's trigger offset, -1000 .. 1000 bins
    bool overlap = true; // false: full overlap from the ground (the truth of a correction)

    // The middle third's layer: the 25-sr cloud rather than the smoke.
    bool cloud = false;

    uint32_t count = 60;           // files, one a minute
    uint32_t bins = 4000;          // per dataset
    double bin_width_m = 7.5;      // range bin, m
    uint64_t noise_seed = 1;       // shot noise from this seed
    bool noise = true;             // false: the rounded expectations
    int64_t start = 1798048800;    // 2026-12-23 18:00:00 UTC, seconds since 1970
    int64_t seconds_per_file = 60; // 2000 shots a second of it
    double zenith_deg = 0.0;       // 0 .. < 90
    double wavelength_nm = 532.0;  // 250 .. 2000 nm
};

// The model's constants, as stated above.
struct NightModel {
    static constexpr double kLaserRateHz = 2000.0;
    static constexpr double kDiscriminator = 8.0;
    static constexpr double kAerosolLidarRatio = 50.0;                                   // sr
    static constexpr double kCloudLidarRatio = 25.0;                                     // sr
    static constexpr double kCloudBase = 5.0, kCloudTop = 5.5, kCloudOpticalDepth = 0.3; // km
    static constexpr double kSmokeBase = 4.5, kSmokeTop = 5.5, kSmokeOpticalDepth = 0.1; // km
    static constexpr double kBoundaryLayerEarly = 0.8, kBoundaryLayerLate = 2.0;         // km
    static constexpr double kCleanAbove = 6.0;                                           // km
    static constexpr double kOverlapFull = 0.8;                                          // km
    static constexpr double kPeakRateMhz = 40.0, kPeakAnalogMv = 100.0;
    static constexpr double kSkyRateMhz = 0.002;      // night sky and dark counts
    static constexpr double kAnalogMvPerMhz = 2.5;    // analog mV of 1 MHz of photo-electrons
    static constexpr double kBaselineMv = 1.0;        // the analog recorder's offset
    static constexpr double kElectronicNoiseMv = 0.1; // a shot
};

// The truth of file `index`, at the bin centres (heights above the
// station): aerosol backscatter (km^-1 sr^-1) and extinction (km^-1, 25 sr
// in the cloud, 50 sr elsewhere), molecular backscatter (km^-1 sr^-1).
struct NightTruth {
    std::vector<double> height_km;
    std::vector<double> beta_aerosol, ext_aerosol, beta_molecular;
    double lidar_ratio = NightModel::kAerosolLidarRatio; // sr, outside the cloud
    double cloud_lidar_ratio = NightModel::kCloudLidarRatio;
    double boundary_layer_top_km = 0.0;
    bool smoke = false; // the file lies in the middle third of the night, without the cloud
    bool cloud = false; // the file lies in the middle third of a night with the cloud
};

// The expected signal of one shot at the bin centres: analog in mV and
// photon counting in MHz (what physical_values of a long average gives).
struct NightSignal {
    std::vector<double> analog_mv, photon_mhz;
};

// Each throws std::invalid_argument for options the files cannot hold (no
// bins, a bin width or zenith angle out of range, seconds_per_file below 1,
// index beyond count, no dataset, a pressure without a temperature, an ADC
// range or resolution or a dead time, return scale or photon shift out of
// range) and
// InputError for a wavelength without a molecular
// cross-section.
LicelFile synthetic_night_file(const NightOptions &options, uint32_t index);
NightTruth synthetic_night_truth(const NightOptions &options, uint32_t index);
NightSignal synthetic_night_signal(const NightOptions &options, uint32_t index);

// The model's geometric overlap at range r (km along the beam): x^2 (2 -
// x^2), x = r / NightModel::kOverlapFull, below full overlap; 1 beyond.
double synthetic_night_overlap(double range_km);

// a26122318.0000 for a start of 2026-12-23 18:00:00.
std::string synthetic_night_file_name(int64_t start);

// The raw file's bytes (write_licel) at path, written whole or not at all
// (output_file.h).  Throws InputError when the file cannot be written.
void write_licel_file(const std::string &path, const LicelFile &file);

// Creates dir (and its parents) and writes the night's files into it;
// returns their paths in time order.  InputError when dir or a file cannot
// be written.

std::vector<std::string> write_synthetic_night(const std::string &dir, const NightOptions &options);

} // namespace kr

#endif
