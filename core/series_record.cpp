#include "series_record.h"

#include "beam.h"
#include "civil_time.h"
#include "format.h"
#include "glue.h"
#include "overlap.h"
#include "settings_table.h"

#include <algorithm>
#include <cstdint>

namespace kr {

using format::g;

namespace {

// The settings of the core not at their defaults, as the command line gives
// them, in the order of the settings table.  Only what changes the result:
// not the threads (jobs), nor a time or a host, so that the same series
// gives the same record.  The files are input_files.
std::string history_text(const RunSettings &run)
{
    const RunSettings defaults;
    std::string used;
    for (const auto &e : settings_table()) {
        if (std::string(e.setting.name) == "jobs" || !setting_in_use(e, run, defaults))
            continue;
        used += " " + option_name(e.setting);
        if (e.setting.type == SettingType::flag)
            continue; // given alone
        const std::string value = setting_text(e, run);
        used += value.find_first_of(" \t'") == std::string::npos ? " " + value : " '" + value + "'";
    }
    return "retrieved the series of input_files with " +
           (used.empty() ? std::string("the default settings")
                         : "the settings" + used + ", the others at their defaults") +
           " (or from the files' headers)";
}

} // namespace

std::string time_basis_text(const SeriesOptions &so)
{
    return so.utc_offset_hours == 0.0
               ? "UTC (recorder clock taken as UTC)"
               : "UTC (recorder clock " + utc_offset_text(so.utc_offset_hours) + ", corrected)";
}

SeriesRecord series_record(const RunSettings &run, const SeriesPlan &plan)
{
    const SeriesOptions so = channel_reader_options(run, plan);
    // The profiles' channel: the photon-counting one of a glued pair.
    const LicelDataset &ds =
        plan.reference.datasets[plan.glue_photon ? *plan.glue_photon : plan.dataset];
    const size_t n = series_bins(plan, so);
    const double zenith = so.zenith_deg ? *so.zenith_deg : plan.reference.zenith_deg;
    const double cosz = cos_zenith(zenith);
    SeriesRecord rec;
    for (size_t i = 0; i < n; ++i) {
        const double range = (static_cast<double>(i) + 0.5) * ds.bin_width_m;
        rec.range_m.push_back(range);
        rec.height_m.push_back(range * cosz);
        rec.altitude_m.push_back(range * cosz + plan.reference.altitude_m);
    }
    rec.signal_units = std::string(physical_unit(ds)) + " km2";
    const Settings &base = run.settings;
    const Given &given = run.given;
    rec.attributes = {
        {"title", "Aerosol backscatter and extinction retrieved from elastic lidar returns"},
        {"history", history_text(run)},
        {"site", plan.reference.site},
        {"channel", series_channel_name(plan)},
        {"time_basis", time_basis_text(so)},
        {"z_ref_km", base.z_ref_auto
                         ? "auto: the Rayleigh fit's best window over " + g(base.ref_range_low) +
                               " km to " +
                               (base.ref_range_high ? g(*base.ref_range_high) + " km"
                                                    : std::string("the top of the data")) +
                               " above the station, for each profile"
                         : g(base.z_ref) + " above the station"},
        {"z_low_km", g(base.z_low)},
        {"ratio_ref", g(base.ratio_ref)},
        {"lidar_ratio_sr", g(base.lidar_ratio)},
        {"ref_window_km", g(base.ref_window)},
        {"fit_window_km", g(base.fit_window)},
        {"ground_temperature", given.temperature
                                   ? g(base.temperature) + " K"
                                   : "from each file's header, else " + g(base.temperature) + " K"},
        {"ground_pressure", given.pressure
                                ? g(base.pressure) + " hPa"
                                : "from each file's header, else " + g(base.pressure) + " hPa"},
        {"cross_section", base.cross_section_mode == CrossSectionMode::given
                              ? g(base.cross_section) + " cm2 sr-1 (given)"
                          : base.cross_section_mode == CrossSectionMode::physical
                              ? "physical formula"
                              : "library row where physical, else the physical formula"},
        {"background_window",
         given.bg_first || given.bg_bins
             ? "bins " + std::to_string(base.bg_first) + " + " + std::to_string(base.bg_bins)
             : "the last tenth of each profile"},
        {"averaging",
         (so.average_seconds > 0
              ? std::to_string(so.average_seconds) + " s slots aligned to the clock"
              : std::to_string(so.average_count) + " file(s) a profile") +
             (so.split == TimePeriod::none
                  ? std::string()
                  : std::string(", cut at the start of each UTC ") + period_word(so.split))},
        {"dead_time_ns", so.dead_time_ns > 0.0 ? g(so.dead_time_ns) : "off"},
        {"bin_shift", std::to_string(so.bin_shift)},
    };
    if (has_overlap(base))
        rec.attributes.push_back(
            {"overlap", overlap_text(base) +
                            ": the background-free signal and its noise divided "
                            "by the overlap where it is " +
                            g(base.overlap_min) +
                            " or more (retrieval_flag overlap_corrected where below 1); the bins "
                            "below or where none is known are not retrieved (below_overlap)"});
    if (plan.glue_photon)
        rec.attributes.push_back(
            {"glue",
             series_channel_name(plan) +
                 ": the photon-counting rate less its background fitted against the analog "
                 "signal less its background by least squares over the " +
                 g(kGlueWindowKm) + " km of bins where the rate lies from " + g(kGlueMinRateMhz) +
                 " MHz to the pile-up limit and the analog signal above " + g(kGlueMinAnalogSnr) +
                 " times its background noise that correlates best, in each profile; the "
                 "scaled analog signal below that window, the photon-counting rate above it, a "
                 "linear fade across it; signals in MHz; after the bin shift the analog channel "
                 "moved by " +
                 std::to_string(so.glue_analog_shift) + " bins, the photon-counting one by " +
                 std::to_string(so.glue_photon_shift)});
    if (base.mc) {
        rec.with_uncertainty = true;
        rec.attributes.push_back(
            {"uncertainty",
             std::to_string(base.mc) + " Monte-Carlo realisations a profile, seed " +
                 std::to_string(base.seed) + ", reference ratio sigma " + g(base.ratio_ref_sigma) +
                 ", lidar ratio sigma " + g(base.lidar_ratio_sigma) + " sr (lognormal); noise: " +
                 (plan.glue_photon     ? "below each glue window Gaussian, the analog channel's "
                                         "background scatter times the glue slope, above it "
                                         "Poisson on the raw counts, the two weighted by the fade "
                                         "across it"
                  : ds.photon_counting ? "Poisson on the raw counts"
                                       : "Gaussian, from the scatter of the files combined, or "
                                         "from the file's own scatter for a profile of one file") +
                 "; the *_uncertainty variables are standard deviations"});
    }
    rec.latitude_deg = plan.reference.latitude_deg;
    rec.longitude_deg = plan.reference.longitude_deg;
    rec.station_altitude_m = plan.reference.altitude_m;
    rec.number_attributes = {{"station_altitude", plan.reference.altitude_m},
                             {"latitude", plan.reference.latitude_deg},
                             {"longitude", plan.reference.longitude_deg},
                             {"zenith_angle", zenith},
                             {"wavelength", ds.wavelength_nm}};
    return rec;
}

} // namespace kr
