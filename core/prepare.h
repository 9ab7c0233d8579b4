// One lidar profile made ready for the inversion, once: its bins, its
// signal (background, range correction, logarithm), the noise of each raw
// sample and the molecular profile.  The inversion (invert.h) then runs on
// it once for the retrieval, and once a realisation for the Monte-Carlo.
//
//   L_array_bg -> L_Si_to_RCS -> RCS_LRCS             (the signal)
//   Create_Alti -> kavo, cross-section -> Acof        (the molecular profile)
#ifndef KAVO_RETRIEVE_PREPARE_H
#define KAVO_RETRIEVE_PREPARE_H

#include "settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kr {

struct CrossSection {
    double x1e5 = 0.0;  // cm^2 sr^-1 per molecule times 100000, as Calc_Betray_Coef gives it
    std::string source; // "library row 5320 A", "physical formula (...)", "given"
};

// The molecular backscatter cross-section for the settings.  Throws
// InputError for a wavelength nothing covers.
CrossSection molecular_cross_section(const Settings &settings);

// The ground values kavo takes at its datum, sea level, for a station at
// settings.station_altitude (h, km above sea level):
//
//   temperature  measured at the station: T + 6.5 K/km x h (the lapse rate
//                of kavo's lowest layer); else the standard 288.15 K;
//   pressure     measured at the station: the ground pressure P0 for which
//                kavo's density at h is that of the station's temperature
//                and pressure (kavo's own gas law, its density at 0 km for
//                them); below 12 km kavo's density is proportional to the
//                ground pressure, so one call at h with a trial pressure
//                fixes it: P0 = 1013 x n(T, P) / kavo(h; T0, 1013).  Else
//                the standard 1013 hPa.  Without a measured temperature
//                the station's is the standard atmosphere's,
//                288.15 K - 6.5 K/km x h.
//
// At h = 0 the ground values are the settings' as they stand.
struct SeaLevelAtmosphere {
    double temperature = 288.15; // K
    double pressure = 1013.0;    // hPa
};
SeaLevelAtmosphere sea_level_atmosphere(const Settings &settings);

struct CombinedProfile; // input/series.h
struct Given;           // run_settings.h

// A raw file's station into the settings, each field unless given: its
// altitude, and its header's temperature and pressure as the station's;
// and its channel's recorder (the ADC, the dead time corrected for), for
// the saturation limits.
void station_from_header(Settings &settings, const Given &given, const CombinedProfile &profile);

struct Prepared {
    // One element per processed bin.
    std::vector<double> altitude;      // bin centre, km above the instrument
    std::vector<double> raw;           // as read
    std::vector<double> signal;        // background removed (negative bins cleared)
    std::vector<double> unclipped;     // the same, negative bins kept (see below)
    std::vector<double> rcs;           // range corrected, signal km^2
    std::vector<double> lrcs;          // its natural logarithm, as Klet takes it
    std::vector<double> density;       // molecules cm^-3 at station altitude + height: kavo's,
                                       // or the sounding's (sounding_atmosphere.h)
    std::vector<double> beta_mol;      // molecular backscatter, km^-1 sr^-1
    std::vector<double> beta_mol_cm;   // the same per cm, as Klet takes it
    std::vector<double> ext_molecular; // km^-1
    std::vector<double> tau_molecular; // molecular optical depth from the instrument (Acof)
    std::vector<double> noise;         // standard deviation of each raw sample
    std::vector<double> range2;        // squared range of each bin centre, km^2
    // unclipped is the measure of signal of every signal-to-noise ratio
    // (the reference window's, the search's, the per-bin notes'): noise
    // alone averages 0 in it, but 0.4 of a sample's noise in signal, whose
    // negative bins are cleared.  It is signal before the clearing, divided
    // by the overlap as signal is, and equal to it wherever signal > 0.
    //
    // The overlap O of each bin centre (overlap.h; NaN where not known):
    // signal, rcs, lrcs and noise are corrected by it.  Empty without an
    // overlap function.
    std::vector<double> overlap;
    int32_t overlap_low = 0; // the lowest bin the overlap lets a retrieval start from

    double base_altitude = 0.0;    // where bin 0 begins along the beam, km
    double cos_zenith = 1.0;       // heights are range x cos_zenith
    double background = 0.0;       // mean of the window, raw units
    double background_sigma = 0.0; // standard deviation of the window's samples
    CrossSection cross_section;
    SeaLevelAtmosphere sea_level; // kavo's ground values
    // With a sounding: the first bin at or above its lowest level (the bins
    // below are not retrieved); 0 without one.
    int32_t first_measured = 0;
};

// The signal of bins 0 .. count - 1 of `record`: the background window's
// mean removed (L_array_bg, the window bg_first .. bg_first + bg_bins - 1 of
// the record, which may lie beyond `count`), divided by the overlap where
// one is given (overlap: count values, apply_overlap of overlap.h with
// settings.overlap_min; null: none), range corrected (L_Si_to_RCS, with the
// trigger delay of the settings) and its logarithm (RCS_LRCS).  signal, rcs
// and lrcs hold count values each.
void condition_signal(const double *record, uint32_t count, const Settings &settings,
                      double *signal, double *rcs, double *lrcs, const double *overlap = nullptr);

// Fills p for `record` (at least settings.bins samples and the background
// window): the settings checked against the profile (with --z-ref auto,
// everything but the reference, checked with the highest reference the
// profile allows in its place), the cross-section, the signal of the
// settings' bins (cleared and unclipped), the background's mean and
// scatter, the molecular profile on the bin centres (kavo's, or the
// sounding's of settings.sounding), and each sample's noise: Poisson's for
// photon counting (settings.photon_exposure_us), a glued record's by its model (glue.h,
// settings.glued); otherwise sample_sigma where it holds a finite value of
// 0 or more (the record's own standard deviation per sample, such as the
// scatter of the files an analog profile averages, which holds the signal's
// shot noise), and the background window's scatter elsewhere (the
// recorder's and the sky's noise alone).  With an overlap function
// (overlap.h) the overlap of each bin, the signal and the noise corrected by
// it, and the lowest bin it lets a retrieval start from.  sample_sigma is
// empty or holds a value for each of the settings' bins at least.  Reuses
// p's buffers.  Throws InputError for settings that do not fit.
void prepare(const std::vector<double> &record, const Settings &settings, Prepared &p,
             const std::vector<double> &sample_sigma = {});

// The height (km above the instrument) that settings.z_ref must hold for
// Klet to take bin k as its reference: ((k - 1) w + base) cos(zenith), the
// bin boundary whose quotient by w rounds to k - 1 beyond doubt.
double reference_height_of_bin(int32_t k, const Settings &settings);

} // namespace kr

#endif
