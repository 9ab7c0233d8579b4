// One lidar profile through the library's exports, in order, as a host
// carries the data; no input or output of files here.
//
//   L_array_bg -> L_Si_to_RCS -> RCS_LRCS             (the signal)
//   Create_Alti -> kavo, cross-section                (the molecular profile)
//   reference window value, Rayleigh-fit test         (the reference)
//   Klet -> B_Correction                              (the inversion)
//   Acof, Array_Integral, Calc_S_coef, Calc_A_coef    (extinction, optical depth, layer)
#ifndef KAVO_RETRIEVE_PIPELINE_H
#define KAVO_RETRIEVE_PIPELINE_H

#include "reference.h"
#include "settings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kr {

struct Uncertainty; // uncertainty.h

// What became of a bin, as the outputs record it.
enum class BinFlag : uint8_t {
    retrieved = 0,    // total backscatter retrieved
    cleared = 1,      // retrieved negative or NaN, cleared
    below_lowest = 2, // below the lowest retrieved altitude
    above_top = 3,    // the reference bin and above, or beyond the last kept bin
};

struct CrossSection {
    double x1e5 = 0.0;  // cm^2 sr^-1 per molecule times 100000, as Calc_Betray_Coef gives it
    std::string source; // "library row 5320 A", "physical formula (...)", "given"
};

struct LayerFigures {
    int32_t first = 0, last = 0;    // bins round(z / w), both counted
    double s_beta = 0.0;            // Calc_S_coef of the total backscatter: sum / (last - first)
    double a_beta = 0.0;            // Calc_A_coef: the same weighted by exp(-2 tau)
    double s_ext = 0.0;             // Calc_S_coef of the aerosol extinction
    double mean_beta_total = 0.0;   // km^-1 sr^-1, mean over the layer's bins
    double mean_beta_aerosol = 0.0; // km^-1 sr^-1
    double mean_ext_aerosol = 0.0;  // km^-1
    double aerosol_od = 0.0;        // trapezoid over the layer's bins
};

struct Retrieval {
    // One element per processed bin.  Derived values are NaN where no
    // retrieval holds (flag other than retrieved).
    std::vector<double> altitude;      // bin centre, km above the instrument
    std::vector<double> raw;           // as read
    std::vector<double> signal;        // background removed (negative bins cleared)
    std::vector<double> rcs;           // range corrected, signal km^2
    std::vector<double> lrcs;          // its natural logarithm, as Klet takes it
    std::vector<double> density;       // molecules cm^-3
    std::vector<double> beta_mol;      // molecular backscatter, km^-1 sr^-1
    std::vector<double> ext_molecular; // km^-1
    std::vector<double> tau_molecular; // molecular optical depth from the instrument (Acof)
    std::vector<double> beta_total;    // retrieved total backscatter, km^-1 sr^-1
    std::vector<double> beta_aerosol;  // km^-1 sr^-1
    std::vector<double> ext_aerosol;   // km^-1
    std::vector<double> extinction;    // total, km^-1
    std::vector<double> optical_depth; // total, from the instrument to the bin
    std::vector<BinFlag> flag;

    double base_altitude = 0.0;    // where bin 0 begins, km
    double background = 0.0;       // mean of the window, raw units
    double background_sigma = 0.0; // standard deviation of the window's samples
    CrossSection cross_section;
    int32_t k_ref = 0, k_low = 0, last_retrieved = 0;
    double z_ref = 0.0;        // km above the instrument: the settings' or the search's
    uint32_t last_bin = 0;     // last bin kept by B_Correction
    uint32_t cleared = 0;      // retrieved bins cleared as negative or NaN
    ReferenceWindow reference; // the window value Klet started from
    RayleighFit fit;           // the test of the signal around the reference
    double aerosol_od = 0.0;   // over bins k_low .. last_retrieved
    double molecular_od = 0.0; // the same range
    bool has_layer = false;
    LayerFigures layer;
    std::vector<std::string> warnings;

    bool auto_reference = false; // --z-ref auto: the reference came from `search`
    ReferenceSearch search;
    // --mc: the Monte-Carlo spread of the products (set by the caller,
    // uncertainty.h); null without.
    std::shared_ptr<const Uncertainty> uncertainty;
};

// The molecular backscatter cross-section for the settings.  Throws
// InputError for a wavelength nothing covers.
CrossSection molecular_cross_section(const Settings &settings);

// Runs the pipeline over `record` (at least settings.bins samples and the
// background window).  Throws InputError for settings that do not fit the
// profile; fills `warnings` for a retrieval that looks wrong.  With
// settings.z_ref_auto the reference bin is the one search_reference
// (reference.h) picks over the search range, from the same signal and
// molecular profile; InputError when no window there is acceptable.
Retrieval retrieve(const std::vector<double> &record, const Settings &settings);

// The height (km above the instrument) that settings.z_ref must hold for
// Klet to take bin k as its reference: ((k - 1) w + base) cos(zenith), the
// bin boundary whose quotient by w rounds to k - 1 beyond doubt.
double reference_height_of_bin(int32_t k, const Settings &settings);

} // namespace kr

#endif
