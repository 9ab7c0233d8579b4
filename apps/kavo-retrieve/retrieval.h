// The road of one lidar profile through the Kavo library.
#ifndef KAVO_RETRIEVE_RETRIEVAL_H
#define KAVO_RETRIEVE_RETRIEVAL_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr {

// The library's bin rounding, for the host's own checks and reports: a
// fraction above one half rounds up, exactly one half rounds down, negative
// values truncate toward zero, NaN gives 0, out-of-range values saturate.
int32_t round_to_int(double x);

struct RoadSettings {
    uint32_t bins = 0;      // bins processed, from bin 0 of the record
    double bin_width = 0.0; // km
    bool delayed = false;   // trigger delay: bin i at (i + 27.5) bin widths
    uint32_t bg_first = 0, bg_bins = 0;
    double wavelength = 5320.0;          // angstrom
    std::optional<double> cross_section; // cm^2 sr^-1 per molecule, overrides the library
    double temperature = 288.15;         // K
    double pressure = 1013.0;            // hPa
    double z_ref = 8.0, z_low = 0.2;     // km above the instrument
    double ratio_ref = 1.0;
    double lidar_ratio = 50.0; // sr
    std::optional<uint32_t> last_bin;
    std::optional<double> layer_low, layer_high; // km
};

struct Road {
    // One element per processed bin.
    std::vector<double> altitude;      // bin centre, km
    std::vector<double> raw;           // as read
    std::vector<double> signal;        // background removed
    std::vector<double> rcs;           // range corrected, signal km^2
    std::vector<double> lrcs;          // its natural logarithm
    std::vector<double> density;       // molecules cm^-3
    std::vector<double> beta_mol;      // molecular backscatter, km^-1 sr^-1
    std::vector<double> beta_total;    // retrieved total backscatter, km^-1 sr^-1
    std::vector<double> beta_aerosol;  // beta_total - beta_mol on the retrieved bins
    std::vector<double> ext_molecular; // km^-1
    std::vector<double> ext_aerosol;   // km^-1
    std::vector<double> extinction;    // total, km^-1
    std::vector<double> optical_depth; // total, from the instrument up to the bin

    double base_altitude = 0.0;      // where bin 0 begins, km
    double background = 0.0;         // mean of the window, raw units
    double cross_section_x1e5 = 0.0; // cm^2 sr^-1 per molecule times 100000
    int32_t k_ref = 0, k_low = 0;    // reference bin; lowest retrieved bin
    uint32_t last_bin = 0;
    double aerosol_od = 0.0;   // over bins k_low .. k_ref - 1
    double molecular_od = 0.0; // the same range

    bool has_layer = false;
    int32_t layer_first = 0, layer_last = 0;
    double layer_s_beta = 0.0; // Calc_S_coef of the total backscatter
    double layer_a_beta = 0.0; // Calc_A_coef of the total backscatter, weighted by exp(-2 tau)
    double layer_s_ext = 0.0;  // Calc_S_coef of the aerosol extinction

    std::vector<std::string> warnings;
};

// The molecular backscatter cross-section the road uses, cm^2 sr^-1 per
// molecule times 100000: the library's for the wavelength, or the override.
// Throws InputError for a wavelength the host cannot use.
double molecular_cross_section_x1e5(double wavelength, const std::optional<double> &override_);

// Walks the road over `record` (at least settings.bins samples, and the
// background window).  Throws InputError for settings that do not fit the
// profile.
Road walk_road(const std::vector<double> &record, const RoadSettings &settings);

} // namespace kr

#endif
