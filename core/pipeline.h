// One lidar profile through the library's exports, in order, as a host
// carries the data; no input or output of files here.
//
//   prepare: the signal, the molecular profile, the noise   (prepare.h)
//   the reference: the automatic search, the window value   (reference.h)
//   invert: Klet, B_Correction, the products                (invert.h)
//   Acof, Array_Integral, Calc_S_coef, Calc_A_coef          (extinction, optical depth, layer)
//   the checks of the result                                (checks.h)
#ifndef KAVO_RETRIEVE_PIPELINE_H
#define KAVO_RETRIEVE_PIPELINE_H

#include "bin_flags.h"
#include "invert.h"
#include "prepare.h"
#include "reference.h"
#include "settings.h"
#include "warnings.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kr {

struct Uncertainty; // uncertainty.h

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

// The prepared profile (its signal, molecular profile and noise; lrcs with
// the reference bin's value as Klet took it) and what the inversion made
// of it.
struct Retrieval : Prepared {
    // One element per processed bin.  Derived values are NaN where no
    // retrieval holds (flag other than retrieved).
    std::vector<double> beta_total;    // retrieved total backscatter, km^-1 sr^-1
    std::vector<double> beta_aerosol;  // km^-1 sr^-1
    std::vector<double> ext_aerosol;   // km^-1
    std::vector<double> extinction;    // total, km^-1
    std::vector<double> optical_depth; // total, from the instrument to the bin
    std::vector<BinFlags> flag;        // bin_flags.h
    // The signal-to-noise ratio of each bin's running mean over the
    // reference window's length (plausibility.h); infinite without noise.
    std::vector<double> snr;

    int32_t k_ref = 0, k_low = 0, last_retrieved = 0;
    // With a sounding whose lowest level lies above the lower altitude:
    // k_low is first_measured, the bins below it not retrieved.
    bool low_from_sounding = false;
    double z_ref = 0.0;    // km above the instrument: the settings' or the search's
    uint32_t last_bin = 0; // last bin kept by B_Correction
    uint32_t cleared = 0;  // retrieved bins cleared as negative or NaN
    // Bins without signal below the reference (invert.h): bridged ones,
    // and the top bin of the run that ended the retrieval (-1: none; it
    // and the bins below are not retrieved, flagged signal lost).
    int32_t bridged = 0;
    int32_t stopped_at = -1, stop_run = 0;
    int32_t first_retrieved() const { return std::max(k_low, stopped_at + 1); }
    ReferenceWindow reference; // the window value Klet started from
    RayleighFit fit;           // the test of the signal around the reference
    double aerosol_od = 0.0;   // over bins k_low .. last_retrieved
    double molecular_od = 0.0; // the same range
    bool has_layer = false;
    LayerFigures layer;
    Warnings warnings; // warnings.h: each with its code

    bool auto_reference = false; // --z-ref auto: the reference came from `search`
    ReferenceSearch search;
    // --mc: the Monte-Carlo spread of the products (set by the caller,
    // uncertainty.h); null without.
    std::shared_ptr<const Uncertainty> uncertainty;

    InversionBins inversion;  // the bins the inversion took (the Monte-Carlo's too)
    InversionScratch scratch; // kept for the next retrieval into this record
    std::vector<double> tau;  // scratch: the total optical depth of every bin
};

// Runs the pipeline over `record` (at least settings.bins samples and the
// background window).  Throws InputError for settings that do not fit the
// profile; fills `warnings` for a retrieval that looks wrong.  With
// settings.z_ref_auto the reference bin is the one search_reference
// (reference.h) picks over the search range, from the same signal and
// molecular profile; InputError when no window there is acceptable.
// sample_sigma: the record's own standard deviation per sample for the
// noise of an analog or text record (prepare), empty for the background
// window's scatter.
Retrieval retrieve(const std::vector<double> &record, const Settings &settings,
                   const std::vector<double> &sample_sigma = {});

// The same into r, reusing its buffers: a series or a host that retrieves
// profile after profile into one record allocates nothing once it has
// grown to the profiles' size.  r's warnings, search and uncertainty are
// those of this retrieval alone.
void retrieve_into(const std::vector<double> &record, const Settings &settings, Retrieval &r,
                   const std::vector<double> &sample_sigma = {});

} // namespace kr

#endif
