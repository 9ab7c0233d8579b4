#include "report.h"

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

namespace {

std::string g(double v, int digits = 6)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

std::string km(double v)
{
    return g(v) + " km";
}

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

} // namespace

std::string version_text()
{
    const std::string f = std::string(" ") + KAVO_RETRIEVE_FEATURES + " ";
    const bool cairo = f.find(" cairo ") != std::string::npos;
    const bool netcdf = f.find(" netcdf ") != std::string::npos;
    return std::string("kavo-retrieve ") + KAVO_RETRIEVE_VERSION + " (Kavo library " +
           KAVO_RETRIEVE_VERSION +
           "); features: text profiles, raw recorder files, CSV, " +
           (netcdf ? "netCDF" : "no netCDF (built without it)") + ", " +
           (cairo ? "plots and quicklooks (cairo)" : "no plots (built without cairo)");
}

std::string molecular_label(const Retrieval &r, const Settings &s, bool wavelength_given)
{
    std::string m;
    if (s.cross_section_mode != CrossSectionMode::given || wavelength_given)
        m = g(s.wavelength / 10.0) + " nm, ";
    return m + "cross-section " + g(r.cross_section.x1e5 / 100000.0, 5) + " cm^2 sr^-1 (" +
           r.cross_section.source + ")";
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
    m.push_back({"cross_section_cm2_sr-1", g(r.cross_section.x1e5 / 100000.0, 10)});
    m.push_back({"cross_section_source", r.cross_section.source});
    m.push_back({"ground_temperature_K", g(s.temperature, 10)});
    m.push_back({"ground_pressure_hPa", g(s.pressure, 10)});
    m.push_back({"z_ref_km", g(s.z_ref, 10)});
    m.push_back({"z_low_km", g(s.z_low, 10)});
    m.push_back({"ratio_ref", g(s.ratio_ref, 10)});
    m.push_back({"lidar_ratio_sr", g(s.lidar_ratio, 10)});
    m.push_back({"ref_window_km", g(s.ref_window, 10)});
    m.push_back({"fit_window_km", g(s.fit_window, 10)});
    if (s.zenith_deg != 0.0)
        m.push_back({"zenith_deg", g(s.zenith_deg, 10)});
    return m;
}

Metadata run_metadata(const Retrieval &r, const Settings &s, const InputRecord &input)
{
    Metadata m;
    m.push_back({"program", version_text()});
    m.push_back({"input", input.source});
    if (!input.read_notes.empty())
        m.push_back({"input_reading", input.read_notes});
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
    m.push_back({"rayleigh_fit", f.valid ? "bins " + std::to_string(f.first) + " to " +
                                               std::to_string(f.last) + ", slope " + g(f.slope, 5) +
                                               " +- " + g(f.slope_sigma, 3) +
                                               ", reduced chi-square " + g(f.chi2_reduced, 4)
                                         : std::string("too few bins with signal")});
    m.push_back({"retrieved_bins", std::to_string(r.k_low) + " to " +
                                       std::to_string(r.last_retrieved) + ", " +
                                       std::to_string(r.cleared) + " cleared"});
    m.push_back({"aerosol_optical_depth", g(r.aerosol_od, 6)});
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
    std::printf("bins: %u of %.6g km, altitudes %.6g to %.6g km%s\n", n, s.bin_width,
                r.altitude.front(), r.altitude.back(), s.delayed ? " (trigger delay)" : "");
    std::printf("background: %.6g (mean of bins %u to %u), noise %.6g per sample\n", r.background,
                s.bg_first, s.bg_first + s.bg_bins - 1, r.background_sigma);
    std::printf("molecular: %.6g A, cross-section %.6g cm^2 sr^-1 (%s), %.6g K, %.6g hPa, "
                "beta_mol(bin 0) %.6g km^-1 sr^-1\n",
                s.wavelength, r.cross_section.x1e5 / 100000.0, r.cross_section.source.c_str(),
                s.temperature, s.pressure, r.beta_mol[0]);
    std::printf("reference bin: %d at %.6g km (z_ref %.6g km, ratio %.6g)\n", r.k_ref,
                r.altitude[r.k_ref], s.z_ref, s.ratio_ref);
    std::printf("reference window: bins %d to %d, %.6g to %.6g km, signal-to-noise %.4g\n",
                r.reference.first, r.reference.last, r.altitude[r.reference.first],
                r.altitude[r.reference.last], r.reference.snr);
    if (r.fit.valid)
        std::printf("rayleigh fit: %.6g to %.6g km, slope %.5g +- %.3g, reduced chi-square %.4g\n",
                    r.altitude[r.fit.first], r.altitude[r.fit.last], r.fit.slope, r.fit.slope_sigma,
                    r.fit.chi2_reduced);
    const int32_t last = std::max(r.last_retrieved, r.k_low);
    std::printf("retrieved bins: %d to %d, %.6g to %.6g km, lidar ratio %.6g sr, %u cleared\n",
                r.k_low, r.last_retrieved, r.altitude[r.k_low], r.altitude[last], s.lidar_ratio,
                r.cleared);
    std::printf("aerosol optical depth: %.6f (%.6g to %.6g km)\n", r.aerosol_od,
                r.altitude[r.k_low], r.altitude[last]);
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
    for (const std::string &w : r.warnings)
        std::printf("warning: %s\n", w.c_str());
}

} // namespace kr
