#include "report.h"

#include "beam.h"
#include "format.h"
#include "overlap.h"
#include "plausibility.h"
#include "sounding_atmosphere.h"
#include "uncertainty.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#ifndef KAVO_RETRIEVE_VERSION
#define KAVO_RETRIEVE_VERSION "0"
#endif
#ifndef KAVO_RETRIEVE_FEATURES
#define KAVO_RETRIEVE_FEATURES ""
#endif

namespace kr {

using format::g;
using format::km;

namespace {

const char *mode_name(CrossSectionMode m)
{
    switch (m) {
    case CrossSectionMode::physical:
        return "physical";
    case CrossSectionMode::given:
        return "given";
    default:
        return "automatic";
    }
}

// --z-ref auto: where it searched and what it chose.
std::string search_text(const Retrieval &r, const Settings &s)
{
    const ReferenceSearch &f = r.search;
    size_t acceptable = 0;
    for (const ReferenceCandidate &c : f.windows)
        acceptable += c.acceptable ? 1 : 0;
    const double w = s.bin_width;
    return km(r.altitude[f.low]) + " to " + km(r.altitude[f.high]) + ", " +
           std::to_string(f.windows.size()) + " windows of " + std::to_string(2 * f.half + 1) +
           " bins (" + g(s.fit_window) + " km) every " + std::to_string(f.step) + " bins (" +
           g(f.step * w) + " km), " + std::to_string(acceptable) +
           " acceptable (signal-to-noise >= " + g(plausible::kMinReferenceSnr) +
           ", |slope - 1| <= " + g(plausible::kFitSlopeSigmas) + " sigma + " +
           g(plausible::kFitSlopeMargin) + ", sigma <= " + g(plausible::kFitMaxSlopeSigma) +
           ", reduced chi-square <= " + g(plausible::kFitMaxChi2) +
           "; the highest signal-to-noise wins)";
}

std::string chosen_text(const Retrieval &r)
{
    const ReferenceCandidate &c = r.search.best();
    return km(r.altitude[c.centre]) + " (bin " + std::to_string(c.centre) + ", window " +
           km(r.altitude[c.centre - r.search.half]) + " to " +
           km(r.altitude[c.centre + r.search.half]) + "): slope " + g(c.fit.slope, 5) + " +- " +
           g(c.fit.slope_sigma, 3) + ", reduced chi-square " + g(c.fit.chi2_reduced, 4) +
           ", signal-to-noise " + g(c.snr, 4);
}

// --mc: what was drawn.
std::string mc_text(const Uncertainty &u)
{
    std::string t = std::to_string(u.realisations) + " Monte-Carlo realisations, seed " +
                    std::to_string(u.seed) + "; noise: " + u.noise;
    t += "; reference ratio sigma " + g(u.ratio_ref_sigma) + " (normal); lidar ratio sigma " +
         g(u.lidar_ratio_sigma) + " sr (lognormal, shape " + g(u.lognormal_shape, 4) + ")";
    if (u.failed)
        t += "; " + std::to_string(u.failed) + " without signal in the reference window left out";
    return t;
}

std::string percentile_text(const Uncertainty &u)
{
    if (u.exact_percentiles)
        return "16th and 84th percentiles of the sorted realisations (kept as float)";
    return "16th and 84th percentiles from a histogram of " + std::to_string(u.cells) +
           " cells a bin over +- " + g(kHistogramSigmas) + " sigma of the first " +
           std::to_string(kMcBatch) + " realisations (within one cell, " +
           g(2.0 * kHistogramSigmas / u.cells, 2) + " sigma)";
}

std::string aod_text(const Retrieval &r)
{
    const Uncertainty &u = *r.uncertainty;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%.6f +- %.2g (16-84 %%: %.6f to %.6f)", r.aerosol_od,
                  u.aod_sigma, u.aod_p16, u.aod_p84);
    return buf;
}

std::string lidar_pair_text(const Uncertainty &u)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "aerosol optical depth %.6f at %.6g sr, %.6f at %.6g sr",
                  u.aod_lidar_ratio_low, u.lidar_ratio_low, u.aod_lidar_ratio_high,
                  u.lidar_ratio_high);
    return buf;
}

// ", 3 bridged, stopped below bin 40" where bins had no signal, and the
// bins below a sounding's lowest level.
std::string empty_bins_text(const Retrieval &r)
{
    std::string t;
    if (r.low_from_sounding)
        t += ", from bin " + std::to_string(r.k_low) +
             ": the bins below lie below the sounding's "
             "lowest level";
    if (r.bridged)
        t += ", " + std::to_string(r.bridged) + " bridged (no signal)";
    if (r.stopped_at >= r.k_low)
        t += ", stopped above bin " + std::to_string(r.stopped_at) + " (" +
             std::to_string(r.stop_run) + " bins without signal)";
    return t;
}

// A sounding in words: its file, form, levels and what lies beyond them.
std::string sounding_levels_text(const SoundingAtmosphere &a)
{
    const Sounding &s = a.sounding();
    std::string t = s.name + " (" + sounding_form_name(s.form) +
                    "): " + std::to_string(s.height_km.size()) + " levels, " + km(a.bottom_km()) +
                    " to " + km(a.top_km()) + " above sea level";
    if (s.skipped)
        t +=
            ", " + std::to_string(s.skipped) + " without a pressure, height or temperature skipped";
    if (s.geopotential)
        t += "; geopotential heights converted to geometric ones (r0 = 6356.766 km)";
    return t;
}

std::string sounding_beyond_text(const SoundingAtmosphere &a)
{
    return "the standard atmosphere (kavo, 288.15 K and 1013 hPa at sea level) x " +
           g(a.top_ratio(), 6) + " above " + km(a.top_km()) + ", x " + g(a.bottom_ratio(), 6) +
           " below " + km(a.bottom_km()) +
           " (the molecular optical depth only: no bin below "
           "the lowest level is retrieved)";
}

std::string sounding_humidity_text(const Sounding &s)
{
    if (!s.has_humidity)
        return "none in the file";
    size_t with = 0;
    for (const double h : s.humidity)
        with += std::isnan(h) ? 0 : 1;
    return "read at " + std::to_string(with) + " of " + std::to_string(s.humidity.size()) +
           " levels, not used: the density is the ideal gas's of every molecule and the "
           "cross-section dry air's";
}

std::string or_none(const std::string &s)
{
    return s.empty() ? std::string("not given") : s;
}

// What the overlap did: the function, the bins corrected and those below
// it, and where the retrieval starts; or that no correction was made.
std::string overlap_summary(const Retrieval &r, const Settings &s)
{
    const int32_t lo = std::min(r.first_retrieved(), static_cast<int32_t>(r.altitude.size()) - 1);
    if (!has_overlap(s))
        return "none given: no overlap correction was made; the retrieval starts at the lower "
               "altitude, " +
               km(r.altitude[lo]);
    int32_t corrected = 0, below = 0, first = -1, last = -1;
    for (size_t i = 0; i < r.flag.size(); ++i) {
        if (r.flag[i] & kBinOverlapCorrected) {
            ++corrected;
            first = first < 0 ? static_cast<int32_t>(i) : first;
            last = static_cast<int32_t>(i);
        }
        below += (r.flag[i] & kBinBelowOverlap) ? 1 : 0;
    }
    std::string t = overlap_text(s) + ": ";
    if (corrected)
        t += "the signal of " + std::to_string(corrected) + " bins, " + km(r.altitude[first]) +
             " to " + km(r.altitude[last]) + ", divided by their overlap (" + g(s.overlap_min) +
             " to 1); ";
    else
        t += "no bin needs correcting; ";
    t += std::to_string(below) + " bins below an overlap of " + g(s.overlap_min) +
         " or where none is known, not retrieved; the retrieval starts at " + km(r.altitude[lo]) +
         (r.overlap_low > 0 && r.overlap_low >= r.k_low ? " (the overlap's lowest)" : "");
    return t;
}

} // namespace

std::string program_version()
{
    return std::string("kavo-retrieve ") + KAVO_RETRIEVE_VERSION + " (Kavo library " +
           KAVO_RETRIEVE_VERSION + ")";
}

std::string version_text()
{
    const std::string f = std::string(" ") + KAVO_RETRIEVE_FEATURES + " ";
    const bool cairo = f.find(" cairo ") != std::string::npos;
    const bool netcdf = f.find(" netcdf ") != std::string::npos;
    return program_version() + "; features: text profiles, raw recorder files, CSV, " +
           (netcdf ? "netCDF" : "no netCDF (built without it)") + ", " +
           (cairo ? "plots and quicklooks (cairo)" : "no plots (built without cairo)");
}

std::string version_line()
{
    const std::string f = std::string(" ") + KAVO_RETRIEVE_FEATURES + " ";
    const bool station = f.find(" station ") != std::string::npos;
    return version_text() + ", " +
           (station ? "station files (toml++)" : "no station files (built without toml++)");
}

std::string molecular_label(const Retrieval &r, const Settings &s, bool wavelength_given)
{
    std::string m;
    if (s.cross_section_mode != CrossSectionMode::given || wavelength_given)
        m = g(s.wavelength / 10.0) + " nm, ";
    m += "cross-section " + g(r.cross_section.x1e5 / kCmPerKm, 5) + " cm^2 sr^-1 (" +
         r.cross_section.source + ")";
    if (s.sounding) {
        const Sounding &snd = s.sounding->sounding();
        m += ", sounding";
        for (const std::string *t : {&snd.station, &snd.time})
            m += t->empty() ? std::string() : " " + *t;
    }
    return m;
}

Metadata sounding_metadata(const Settings &s)
{
    if (!s.sounding)
        return {};
    const SoundingAtmosphere &a = *s.sounding;
    return {{"molecular_atmosphere", "sounding"},
            {"sounding", sounding_levels_text(a)},
            {"sounding_station", or_none(a.sounding().station)},
            {"sounding_time", or_none(a.sounding().time)},
            {"sounding_humidity", sounding_humidity_text(a.sounding())},
            {"sounding_beyond", sounding_beyond_text(a)}};
}

Metadata settings_metadata(const Settings &s, const Retrieval &r)
{
    Metadata m;
    m.push_back({"bins", std::to_string(s.bins)});
    m.push_back({"bin_width_km", g(s.bin_width, 15)});
    m.push_back({"trigger_delay", s.delayed ? "yes (bin i at (i + 27.5) bin widths)" : "no"});
    m.push_back({"background_window", "bins " + std::to_string(s.bg_first) + " to " +
                                          std::to_string(uint64_t{s.bg_first} + s.bg_bins - 1) +
                                          ", mean " + g(r.background, 10) + ", sigma " +
                                          g(r.background_sigma, 6)});
    m.push_back({"wavelength_angstrom", g(s.wavelength, 10)});
    m.push_back({"cross_section_mode", mode_name(s.cross_section_mode)});
    m.push_back({"cross_section_cm2_sr-1", g(r.cross_section.x1e5 / kCmPerKm, 10)});
    m.push_back({"cross_section_source", r.cross_section.source});
    if (s.sounding) {
        // The sounding in the model's place: the ground values are not used.
        const Metadata sounding = sounding_metadata(s);
        m.insert(m.end(), sounding.begin(), sounding.end());
        if (s.station_altitude != 0.0)
            m.push_back({"station_altitude_km", g(s.station_altitude, 10)});
    } else {
        m.push_back({"ground_temperature_K", g(s.temperature, 10)});
        m.push_back({"ground_pressure_hPa", g(s.pressure, 10)});
    }
    if (!s.sounding && s.station_altitude != 0.0) {
        // kavo's datum is sea level: the station's altitude and the ground
        // values there that give the station's air.
        m.push_back({"station_altitude_km", g(s.station_altitude, 10)});
        m.push_back({"sea_level_temperature_K", g(r.sea_level.temperature, 10)});
        m.push_back({"sea_level_pressure_hPa", g(r.sea_level.pressure, 10)});
    }
    m.push_back({"z_ref_km", s.z_ref_auto ? "auto: " + g(r.z_ref, 10) : g(s.z_ref, 10)});
    if (s.z_ref_auto)
        m.push_back({"ref_range_km", g(s.ref_range_low, 10) + "," +
                                         (s.ref_range_high ? g(*s.ref_range_high, 10)
                                                           : std::string("top of the data"))});
    m.push_back({"z_low_km", g(s.z_low, 10)});
    m.push_back({"ratio_ref", g(s.ratio_ref, 10)});
    m.push_back({"lidar_ratio_sr", g(s.lidar_ratio, 10)});
    m.push_back({"ref_window_km", g(s.ref_window, 10)});
    m.push_back({"fit_window_km", g(s.fit_window, 10)});
    if (s.zenith_deg != 0.0)
        m.push_back({"zenith_deg", g(s.zenith_deg, 10)});
    if (s.mc) {
        m.push_back({"mc_realisations", std::to_string(s.mc)});
        m.push_back({"mc_seed", std::to_string(s.seed)});
        m.push_back({"ratio_ref_sigma", g(s.ratio_ref_sigma, 10)});
        m.push_back({"lidar_ratio_sigma_sr", g(s.lidar_ratio_sigma, 10)});
    }
    return m;
}

Metadata station_metadata(const InputRecord &input)
{
    Metadata m;
    if (input.station_sha256.empty())
        return m;
    m.push_back({"station_file_sha256", input.station_sha256});
    const std::string &t = input.station_text;
    for (size_t from = 0; from < t.size();) {
        size_t end = t.find('\n', from);
        end = end == std::string::npos ? t.size() : end;
        std::string line = t.substr(from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        m.push_back({"station_file", line});
        from = end + 1;
    }
    return m;
}

std::string station_summary(const InputRecord &input)
{
    return "station file: " + input.station_path + ", sha256 " + input.station_sha256;
}

Metadata run_metadata(const Retrieval &r, const Settings &s, const InputRecord &input)
{
    Metadata m;
    m.push_back({"program", version_text()});
    m.push_back({"input", input.source});
    if (!input.read_notes.empty())
        m.push_back({"input_reading", input.read_notes});
    const Metadata station = station_metadata(input);
    m.insert(m.end(), station.begin(), station.end());
    const Metadata settings = settings_metadata(s, r);
    m.insert(m.end(), settings.begin(), settings.end());
    m.push_back({"last_bin", std::to_string(r.last_bin) + (s.last_bin ? "" : " (default)")});
    m.push_back({"layer_km", s.layer_low ? g(*s.layer_low) + "," + g(*s.layer_high) : "none"});
    m.push_back({"reference_bin", std::to_string(r.k_ref) + " at " + km(r.altitude[r.k_ref])});
    m.push_back({"reference_window",
                 "bins " + std::to_string(r.reference.first) + " to " +
                     std::to_string(r.reference.last) + ", " + km(r.altitude[r.reference.first]) +
                     " to " + km(r.altitude[r.reference.last]) + ", value " +
                     g(r.reference.rcs, 10) + ", signal-to-noise " + g(r.reference.snr, 4)});
    const RayleighFit &f = r.fit;
    m.push_back({"rayleigh_fit",
                 f.valid ? "bins " + std::to_string(f.first) + " to " + std::to_string(f.last) +
                               ", slope " + g(f.slope, 5) + " +- " + g(f.slope_sigma, 3) +
                               ", reduced chi-square " + g(f.chi2_reduced, 4)
                         : std::string(f.used < 3 ? "too few bins with signal" : "no fit")});
    m.push_back({"retrieved_bins",
                 std::to_string(r.first_retrieved()) + " to " + std::to_string(r.last_retrieved) +
                     ", " + std::to_string(r.cleared) + " cleared" + empty_bins_text(r)});
    if (has_overlap(s))
        m.push_back({"overlap", overlap_summary(r, s)});
    m.push_back({"aerosol_optical_depth", r.uncertainty ? aod_text(r) : g(r.aerosol_od, 6)});
    if (r.auto_reference) {
        m.push_back({"reference_search", search_text(r, s)});
        m.push_back({"reference_chosen", chosen_text(r)});
    }
    if (r.uncertainty) {
        const Uncertainty &u = *r.uncertainty;
        m.push_back({"uncertainty", mc_text(u)});
        m.push_back({"uncertainty_percentiles", percentile_text(u)});
        if (u.lidar_ratio_pair)
            m.push_back({"lidar_ratio_alone", lidar_pair_text(u)});
    }
    for (const std::string &w : r.warnings)
        m.push_back({"warning", w});
    return m;
}

void print_summary(const Retrieval &r, const Settings &s, const InputRecord &input)
{
    const uint32_t n = s.bins;
    std::printf("profile: %s\n", input.source.c_str());
    if (!input.read_notes.empty())
        std::printf("read: %s\n", input.read_notes.c_str());
    if (!input.station_sha256.empty())
        std::printf("%s\n", station_summary(input).c_str());
    std::printf("bins: %u of %.6g km, altitudes %.6g to %.6g km%s\n", n, s.bin_width,
                r.altitude.front(), r.altitude.back(), s.delayed ? " (trigger delay)" : "");
    std::printf("background: %.6g (mean of bins %u to %u), noise %.6g per sample\n", r.background,
                s.bg_first, s.bg_first + s.bg_bins - 1, r.background_sigma);
    if (s.sounding) {
        const SoundingAtmosphere &a = *s.sounding;
        std::printf("molecular: %.6g A, cross-section %.6g cm^2 sr^-1 (%s), the sounding's "
                    "atmosphere, beta_mol(bin 0) %.6g km^-1 sr^-1\n",
                    s.wavelength, r.cross_section.x1e5 / kCmPerKm, r.cross_section.source.c_str(),
                    r.beta_mol[0]);
        std::printf("sounding: %s\n", sounding_levels_text(a).c_str());
        std::printf("sounding station: %s, time %s; humidity %s\n",
                    or_none(a.sounding().station).c_str(), or_none(a.sounding().time).c_str(),
                    sounding_humidity_text(a.sounding()).c_str());
        std::printf("sounding beyond its levels: %s\n", sounding_beyond_text(a).c_str());
        if (s.station_altitude != 0.0)
            std::printf("station: %.6g km above sea level, where the bins meet the sounding's "
                        "heights\n",
                        s.station_altitude);
    } else {
        std::printf("molecular: %.6g A, cross-section %.6g cm^2 sr^-1 (%s), %.6g K, %.6g hPa, "
                    "beta_mol(bin 0) %.6g km^-1 sr^-1\n",
                    s.wavelength, r.cross_section.x1e5 / kCmPerKm, r.cross_section.source.c_str(),
                    s.temperature, s.pressure, r.beta_mol[0]);
    }
    if (!s.sounding && s.station_altitude != 0.0)
        std::printf("station: %.6g km above sea level, the molecular atmosphere's datum; at sea "
                    "level %.6g K, %.6g hPa\n",
                    s.station_altitude, r.sea_level.temperature, r.sea_level.pressure);
    if (r.auto_reference) {
        std::printf("reference search: %s\n", search_text(r, s).c_str());
        std::printf("reference chosen: %s\n", chosen_text(r).c_str());
        std::printf("reference bin: %d at %.6g km (z_ref auto, ratio %.6g)\n", r.k_ref,
                    r.altitude[r.k_ref], s.ratio_ref);
    } else {
        std::printf("reference bin: %d at %.6g km (z_ref %.6g km, ratio %.6g)\n", r.k_ref,
                    r.altitude[r.k_ref], s.z_ref, s.ratio_ref);
    }
    std::printf("reference window: bins %d to %d, %.6g to %.6g km, signal-to-noise %.4g\n",
                r.reference.first, r.reference.last, r.altitude[r.reference.first],
                r.altitude[r.reference.last], r.reference.snr);
    if (r.fit.valid)
        std::printf("rayleigh fit: %.6g to %.6g km, slope %.5g +- %.3g, reduced chi-square %.4g\n",
                    r.altitude[r.fit.first], r.altitude[r.fit.last], r.fit.slope, r.fit.slope_sigma,
                    r.fit.chi2_reduced);
    std::printf("overlap: %s\n", overlap_summary(r, s).c_str());
    const int32_t lo = std::min(r.first_retrieved(), static_cast<int32_t>(n) - 1);
    const int32_t last = std::max(r.last_retrieved, lo);
    std::printf("retrieved bins: %d to %d, %.6g to %.6g km, lidar ratio %.6g sr, %u cleared%s\n",
                lo, r.last_retrieved, r.altitude[lo], r.altitude[last], s.lidar_ratio, r.cleared,
                empty_bins_text(r).c_str());
    if (r.uncertainty) {
        const Uncertainty &u = *r.uncertainty;
        std::printf("uncertainty: %s\n", mc_text(u).c_str());
        std::printf("aerosol optical depth: %s, %.6g to %.6g km\n", aod_text(r).c_str(),
                    r.altitude[lo], r.altitude[last]);
        if (u.lidar_ratio_pair)
            std::printf("lidar ratio alone: %s\n", lidar_pair_text(u).c_str());
    } else {
        std::printf("aerosol optical depth: %.6f (%.6g to %.6g km)\n", r.aerosol_od, r.altitude[lo],
                    r.altitude[last]);
    }
    std::printf("molecular optical depth: %.6f (same range)\n", r.molecular_od);
    if (r.has_layer) {
        const LayerFigures &L = r.layer;
        std::printf("layer: %.6g to %.6g km, bins %d to %d (%d bins, %d intervals)\n", *s.layer_low,
                    *s.layer_high, L.first, L.last, L.last - L.first + 1, L.last - L.first);
        std::printf("layer mean backscatter: %.6g km^-1 sr^-1 total, %.6g aerosol\n",
                    L.mean_beta_total, L.mean_beta_aerosol);
        std::printf("layer mean aerosol extinction: %.6g km^-1, aerosol optical depth %.6f\n",
                    L.mean_ext_aerosol, L.aerosol_od);
        std::printf("layer S coefficient: %.6g km^-1 sr^-1 (total backscatter summed over the "
                    "layer's bins / bin intervals)\n",
                    L.s_beta);
        std::printf("layer A coefficient: %.6g km^-1 sr^-1 (the same, each bin x exp(-2 tau))\n",
                    L.a_beta);
        std::printf("layer S coefficient of aerosol extinction: %.6g km^-1\n", L.s_ext);
    }
}

void print_warning_count(size_t count)
{
    if (count)
        std::printf("warnings: %zu (on standard error)\n", count);
}

} // namespace kr
