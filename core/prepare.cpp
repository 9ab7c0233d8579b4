#include "prepare.h"

#include "beam.h"
#include "checks.h"
#include "errors.h"
#include "format.h"
#include "glue.h"
#include "overlap.h"
#include "plausibility.h"
#include "rayleigh.h"
#include "run_settings.h"
#include "sounding_atmosphere.h"

#include <kavo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kr {

using format::g;

namespace {

// The library's rows on the physical scale: 3550, 3870 and 5320 A (the
// fourth-power law).  Its 2890 and 2990 A rows come from a power law with a
// scale of their own and are not cross-sections in cm^2 sr^-1 x 100000.
bool physical_library_row(double wavelength)
{
    if (!(wavelength >= 3550.0 && wavelength < 5321.0))
        return false;
    const int32_t key = static_cast<int32_t>(wavelength); // in range: no overflow
    return key == 3550 || key == 3870 || key == 5320;
}

} // namespace

CrossSection molecular_cross_section(const Settings &s)
{
    CrossSection cs;
    if (s.cross_section_mode == CrossSectionMode::given) {
        cs.x1e5 = s.cross_section * kCmPerKm;
        cs.source = "given (--cross-section)";
        return cs;
    }
    if (s.cross_section_mode == CrossSectionMode::automatic && physical_library_row(s.wavelength)) {
        Calc_Betray_Coef(s.wavelength, &cs.x1e5);
        cs.source = "library row " + g(static_cast<int32_t>(s.wavelength)) +
                    " A (fourth-power law, no King factor)";
        return cs;
    }
    const double nm = s.wavelength / 10.0;
    const double sigma = rayleigh_backscatter_cross_section(nm);
    if (!std::isfinite(sigma))
        throw InputError("no molecular cross-section for " + g(s.wavelength) +
                         " angstrom: the physical formula covers " + g(kRayleighMinNm * 10.0) +
                         " to " + g(kRayleighMaxNm * 10.0) + " A (" + g(kRayleighMinNm) + " to " +
                         g(kRayleighMaxNm) + " nm); give --cross-section in cm^2 sr^-1");
    cs.x1e5 = sigma * kCmPerKm;
    cs.source = "physical formula (dry standard air, King factor, Bucholtz 1995 convention)";
    return cs;
}

SeaLevelAtmosphere sea_level_atmosphere(const Settings &s)
{
    constexpr double kLapseRate = 6.5;    // K/km, kavo's lowest layer
    constexpr double kStandardT = 288.15; // K at sea level
    constexpr double kStandardP = 1013.0; // hPa at sea level
    const double h = s.station_altitude;
    SeaLevelAtmosphere a;
    if (h == 0.0) {
        a.temperature = s.temperature_at_station ? s.temperature : kStandardT;
        a.pressure = s.pressure_at_station ? s.pressure : kStandardP;
        return a;
    }
    const double t_station = s.temperature_at_station ? s.temperature : kStandardT - kLapseRate * h;
    a.temperature = t_station + kLapseRate * h;
    if (s.pressure_at_station) {
        double target = 0.0, trial = h;
        kavo(&target, 1, t_station, s.pressure, &target);
        kavo(&trial, 1, a.temperature, kStandardP, &trial);
        a.pressure = kStandardP * (target / trial);
    }
    return a;
}

void station_from_header(Settings &s, const Given &given, const CombinedProfile &p)
{
    if (!given.temperature && p.temperature_k) {
        s.temperature = *p.temperature_k;
        s.temperature_at_station = true;
    }
    if (!given.pressure && p.pressure_hpa) {
        s.pressure = *p.pressure_hpa;
        s.pressure_at_station = true;
    }
    if (!given.station_altitude)
        s.station_altitude = p.altitude_m / 1000.0;
    s.recorder = p.photon_counting ? Recorder::photon_counting : Recorder::analog;
    s.adc_bits = p.adc_bits;
    s.adc_range_mv = p.adc_range_v * 1000.0;
    s.dead_time_ns = p.dead_time_ns;
    s.channel_wavelength_nm = p.wavelength_nm;
}

double reference_height_of_bin(int32_t k, const Settings &s)
{
    const double w = s.bin_width;
    return (static_cast<double>(k - 1) * w + first_bin_start(w, s.delayed)) *
           cos_zenith(s.zenith_deg);
}

void condition_signal(const double *record, uint32_t count, const Settings &s, double *signal,
                      double *rcs, double *lrcs, const double *overlap)
{
    const int32_t n = static_cast<int32_t>(count);
    L_array_bg(record, count, s.bg_first, s.bg_bins, signal);
    if (overlap)
        apply_overlap(overlap, s.overlap_min, signal, nullptr, count);
    L_Si_to_RCS(signal, n, s.bin_width, s.delayed ? 1 : 0, rcs);
    RCS_LRCS(rcs, n, lrcs);
}

void prepare(const std::vector<double> &record, const Settings &s, Prepared &p,
             const std::vector<double> &sample_sigma)
{
    const uint32_t n = s.bins;
    const double w = s.bin_width;
    p.base_altitude = first_bin_start(w, s.delayed);
    // Heights along a tilted beam: range x cos(zenith).
    const double cosz = cos_zenith(s.zenith_deg);
    p.cos_zenith = cosz;
    if (s.z_ref_auto) {
        Settings provisional = s;
        provisional.z_ref = reference_height_of_bin(static_cast<int32_t>(n) - 1, s);
        check_against_profile(provisional, record.size(), p.base_altitude, cosz);
    } else {
        check_against_profile(s, record.size(), p.base_altitude, cosz);
    }
    // A channel that recorded nothing: every sample the retrieval reads is
    // 0 (the processed bins and the background window).  Said so here, not
    // later as a reference window without signal.
    {
        bool any = false;
        for (uint32_t i = 0; i < n && !any; ++i)
            any = record[i] != 0.0;
        for (uint32_t j = s.bg_first; j < s.bg_first + s.bg_bins && !any; ++j)
            any = record[j] != 0.0;
        if (!any)
            throw InputError("every sample of the profile is 0 (bins 0 to " +
                             std::to_string(std::max(n, s.bg_first + s.bg_bins) - 1) +
                             "): the channel recorded nothing; is it the right channel, "
                             "and was its recorder on?");
    }
    p.cross_section = molecular_cross_section(s);
    if (!(s.station_altitude >= plausible::kMinStationAltitudeKm &&
          s.station_altitude <= plausible::kMaxStationAltitudeKm)) {
        std::string m = "station altitude " + g(s.station_altitude) +
                        " km above sea level is implausible (expected " +
                        g(plausible::kMinStationAltitudeKm) + " to " +
                        g(plausible::kMaxStationAltitudeKm) + " km)";
        if (s.station_altitude / 1000.0 >= plausible::kMinStationAltitudeKm &&
            s.station_altitude / 1000.0 <= plausible::kMaxStationAltitudeKm)
            m += "; did you mean " + g(s.station_altitude / 1000.0) + " km (" +
                 g(s.station_altitude) + " m)?";
        throw InputError(m);
    }
    p.sea_level = sea_level_atmosphere(s);

    const int32_t ni = static_cast<int32_t>(n);
    p.raw.assign(record.begin(), record.begin() + n);
    p.signal.resize(n);
    p.rcs.resize(n);
    p.lrcs.resize(n);

    // The signal: background, overlap, range correction, logarithm.  The
    // window may lie beyond the processed bins (the far end of a longer
    // record).  Its mean is the library's; its scatter is the noise of one
    // sample.
    p.overlap = overlap_at_bins(s, n);
    p.overlap_low = lowest_overlap_bin(p.overlap, s.overlap_min);
    condition_signal(record.data(), n, s, p.signal.data(), p.rcs.data(), p.lrcs.data(),
                     p.overlap.empty() ? nullptr : p.overlap.data());
    double sum = 0.0;
    for (uint32_t j = s.bg_first; j < s.bg_first + s.bg_bins; ++j)
        sum += record[j];
    p.background = sum / s.bg_bins;
    double ss = 0.0;
    for (uint32_t j = s.bg_first; j < s.bg_first + s.bg_bins; ++j)
        ss += (record[j] - p.background) * (record[j] - p.background);
    p.background_sigma = s.bg_bins > 1 ? std::sqrt(ss / (s.bg_bins - 1)) : 0.0;
    // The same differences before the clearing: the background is the
    // library's mean to the bit, so wherever a bin keeps its signal the two
    // agree exactly.
    p.unclipped.resize(n);
    for (uint32_t i = 0; i < n; ++i)
        p.unclipped[i] = record[i] - p.background;
    if (!p.overlap.empty())
        apply_overlap(p.overlap.data(), s.overlap_min, p.unclipped.data(), nullptr, n);

    // The molecular profile on the bin centres of the range correction (27
    // bins farther out with the trigger delay).  The density is in cm^-3 and
    // the cross-section in cm^2 sr^-1 per molecule times 100000, so their
    // product is the backscatter in cm^-1 sr^-1 times 100000, that is in
    // km^-1 sr^-1; Klet takes it per cm.  Acof turns it into the molecular
    // extinction (8 pi / 3 sr) and its optical depth from the instrument.
    p.altitude.resize(n);
    Create_Alti(ni, w * cosz, p.base_altitude * cosz, p.altitude.data());
    // kavo's datum is sea level, and a sounding's heights are above it:
    // altitudes are the station's plus the heights (in place: kavo reads
    // each altitude before writing its result).
    p.first_measured = 0;
    if (s.sounding) {
        s.sounding->density(p.altitude, s.station_altitude, p.density);
        const double bottom = s.sounding->bottom_km();
        while (p.first_measured < ni && s.station_altitude + p.altitude[p.first_measured] < bottom)
            ++p.first_measured;
    } else {
        p.density.resize(n);
        for (uint32_t i = 0; i < n; ++i)
            p.density[i] = s.station_altitude + p.altitude[i];
        kavo(p.density.data(), ni, p.sea_level.temperature, p.sea_level.pressure, p.density.data());
    }
    p.beta_mol.resize(n);
    p.beta_mol_cm.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        p.beta_mol[i] = p.density[i] * p.cross_section.x1e5;
        p.beta_mol_cm[i] = p.beta_mol[i] / kCmPerKm;
    }
    p.ext_molecular = p.beta_mol;
    p.tau_molecular.resize(n);
    Acof(p.ext_molecular.data(), ni, w, p.tau_molecular.data());

    // The noise of each raw sample.  The Rayleigh fit's noise of a
    // range-corrected bin is that of one sample times r^2.  The background
    // window's scatter is the recorder's and the sky's noise only: where the
    // return is strong its shot noise is many times that (the synthetic
    // night's analog channel: 1.5 times at 8 km, 22 times at 0.9 km), which
    // the record's own sigma, where given, holds.
    if (!sample_sigma.empty() && sample_sigma.size() < n)
        throw InputError("the noise of the profile has " + std::to_string(sample_sigma.size()) +
                         " standard deviations for " + std::to_string(n) + " bins");
    p.noise.assign(n, p.background_sigma);
    if (s.glued.on) {
        for (uint32_t i = 0; i < n; ++i)
            p.noise[i] = glued_noise(s.glued, s.photon_exposure_us, i, record[i]);
    } else if (s.photon_exposure_us > 0.0) {
        for (uint32_t i = 0; i < n; ++i)
            p.noise[i] = std::sqrt(std::max(record[i], 0.0) / s.photon_exposure_us);
    } else if (!sample_sigma.empty()) {
        for (uint32_t i = 0; i < n; ++i)
            if (std::isfinite(sample_sigma[i]) && sample_sigma[i] >= 0.0)
                p.noise[i] = sample_sigma[i];
    }
    // The noise of the signal the overlap corrected is the sample's over O.
    if (!p.overlap.empty())
        for (uint32_t i = 0; i < n; ++i)
            if (p.overlap[i] >= s.overlap_min)
                p.noise[i] = p.noise[i] / p.overlap[i];
    p.range2.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const double c = bin_centre_range(i, w, s.delayed);
        p.range2[i] = c * c;
    }
}

} // namespace kr
