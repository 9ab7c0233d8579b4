// kavo-retrieve: aerosol backscatter and extinction from one elastic lidar
// return, by the Kavo library.  See --help.
#include "options.h"
#include "profile_io.h"
#include "retrieval.h"
#include "svg_plot.h"
#include "synthetic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

namespace {

constexpr const char *kProgram = "kavo-retrieve";

// Relative tolerance for a range column that is meant to agree with the bin
// grid or with --bin-width (ranges are usually written with few decimals).
constexpr double kRangeTolerance = 1e-6;

void print_summary(const kr::Road &r, const kr::RoadSettings &s, const std::string &source)
{
    const uint32_t n = s.bins;
    std::printf("profile: %s\n", source.c_str());
    std::printf("bins: %u of %.6g km, altitudes %.6g to %.6g km%s\n", n, s.bin_width,
                r.altitude.front(), r.altitude.back(), s.delayed ? " (trigger delay)" : "");
    std::printf("background: %.6g (mean of bins %u to %u)\n", r.background, s.bg_first,
                s.bg_first + s.bg_bins - 1);
    std::printf("molecular: %.6g A, cross-section %.6g cm^2 sr^-1, %.6g K, %.6g hPa, "
                "beta_mol(bin 0) %.6g km^-1 sr^-1\n",
                s.wavelength, r.cross_section_x1e5 / 100000.0, s.temperature, s.pressure,
                r.beta_mol[0]);
    std::printf("reference bin: %d at %.6g km (z_ref %.6g km, ratio %.6g)\n", r.k_ref,
                r.altitude[r.k_ref], s.z_ref, s.ratio_ref);
    const int32_t last = std::min<int64_t>(r.k_ref - 1, r.last_bin);
    std::printf("retrieved bins: %d to %d, %.6g to %.6g km, lidar ratio %.6g sr\n", r.k_low, last,
                r.altitude[r.k_low], r.altitude[std::max(last, r.k_low)], s.lidar_ratio);
    std::printf("aerosol optical depth: %.6f (%.6g to %.6g km)\n", r.aerosol_od,
                r.altitude[r.k_low], r.altitude[std::max(last, r.k_low)]);
    std::printf("molecular optical depth: %.6f (same range)\n", r.molecular_od);
    if (r.has_layer) {
        std::printf("layer: %.6g to %.6g km, bins %d to %d\n", *s.layer_low, *s.layer_high,
                    r.layer_first, r.layer_last);
        std::printf("layer S coefficient: %.6g km^-1 sr^-1 (total backscatter)\n", r.layer_s_beta);
        std::printf("layer A coefficient: %.6g km^-1 sr^-1 (total backscatter x exp(-2 tau))\n",
                    r.layer_a_beta);
        std::printf("layer S coefficient of aerosol extinction: %.6g km^-1\n", r.layer_s_ext);
    }
}

int run(int argc, char **argv)
{
    const kr::Options o = kr::parse_options(argc, argv);
    if (o.help) {
        std::fputs(kr::help_text(), stdout);
        return 0;
    }

    kr::RoadSettings s;
    s.wavelength = o.wavelength;
    s.cross_section = o.cross_section;
    s.temperature = o.temperature;
    s.pressure = o.pressure;
    s.z_ref = o.z_ref;
    s.z_low = o.z_low;
    s.ratio_ref = o.ratio_ref;
    s.lidar_ratio = o.lidar_ratio;
    s.delayed = o.delayed;
    s.last_bin = o.last_bin;

    std::vector<double> record;
    std::string source;
    kr::Synthetic truth;
    const bool synthetic = o.input.empty();
    if (synthetic) {
        if (o.bins && *o.bins > kr::Synthetic::kProfileBins)
            throw kr::UsageError("--bins " + std::to_string(*o.bins) +
                                 ": the built-in profile has 2000 bins");
        s.bin_width = o.bin_width.value_or(0.0075);
        const double cs = kr::molecular_cross_section_x1e5(s.wavelength, s.cross_section);
        truth = kr::make_synthetic(s.bin_width, s.delayed, s.temperature, s.pressure, cs,
                                   s.lidar_ratio);
        record = truth.record;
        s.bins = kr::Synthetic::kProfileBins;
        s.bg_first = kr::Synthetic::kProfileBins;
        s.bg_bins = kr::Synthetic::kBackgroundBins;
        s.layer_low = kr::Synthetic::kLayerLow;
        s.layer_high = kr::Synthetic::kLayerHigh;
        source = "built-in synthetic (lidar equation, boundary layer and a layer at 3.5 km)";
    } else {
        kr::RawProfile p = kr::read_profile_file(o.input);
        record = std::move(p.samples);
        source = o.input;
        if (p.range_step) {
            const double step = *p.range_step;
            if (o.bin_width && std::fabs(*o.bin_width - step) > kRangeTolerance * step)
                throw kr::InputError(o.input + ": the range column has a spacing of " +
                                     std::to_string(step) + " km, but --bin-width is " +
                                     std::to_string(*o.bin_width) + " km");
            s.bin_width = o.bin_width.value_or(step);
            const double centre = (s.delayed ? 27.5 : 0.5) * s.bin_width;
            if (std::fabs(*p.first_range - centre) > kRangeTolerance * s.bin_width + 1e-9)
                throw kr::InputError(
                    o.input + ": the first range, " + std::to_string(*p.first_range) +
                    " km, is not the centre of the first bin, " + std::to_string(centre) + " km" +
                    (s.delayed
                         ? " with the trigger delay"
                         : " (with --delayed: " + std::to_string(27.5 * s.bin_width) + " km)"));
        } else {
            s.bin_width = o.bin_width.value_or(0.0075);
        }
        s.bins = o.bins.value_or(static_cast<uint32_t>(record.size()));
        const uint32_t tenth = std::max<uint32_t>(1, static_cast<uint32_t>(record.size() / 10));
        s.bg_bins = o.bg_bins.value_or(tenth);
        s.bg_first = o.bg_first.value_or(
            static_cast<uint32_t>(record.size() - std::min<size_t>(s.bg_bins, record.size())));
    }
    if (o.bins)
        s.bins = *o.bins;
    if (o.bg_first)
        s.bg_first = *o.bg_first;
    if (o.bg_bins)
        s.bg_bins = *o.bg_bins;
    if (o.layer_low) {
        s.layer_low = o.layer_low;
        s.layer_high = o.layer_high;
    }
    if (!o.write_synthetic.empty()) {
        if (!synthetic)
            throw kr::UsageError("--write-synthetic writes the built-in profile; give no PROFILE");
        std::vector<double> range(record.size());
        for (size_t i = 0; i < range.size(); ++i)
            range[i] = ((s.delayed ? 27.5 : 0.5) + static_cast<double>(i)) * s.bin_width;
        kr::write_csv(o.write_synthetic, {{"range_km", &range}, {"sample", &record}}, 17);
    }

    const kr::Road r = kr::walk_road(record, s);
    for (const std::string &w : r.warnings)
        std::fprintf(stderr, "%s: warning: %s\n", kProgram, w.c_str());

    std::vector<kr::Column> columns = {
        {"altitude_km", &r.altitude},
        {"raw", &r.raw},
        {"range_corrected", &r.rcs},
        {"beta_total_km-1_sr-1", &r.beta_total},
        {"beta_molecular_km-1_sr-1", &r.beta_mol},
        {"beta_aerosol_km-1_sr-1", &r.beta_aerosol},
        {"extinction_km-1", &r.extinction},
        {"extinction_aerosol_km-1", &r.ext_aerosol},
        {"optical_depth", &r.optical_depth},
    };
    if (synthetic)
        columns.push_back({"beta_total_true_km-1_sr-1", &truth.beta_total});
    kr::write_csv(o.csv_path, columns);

    print_summary(r, s, source);

    const int32_t last = std::min<int64_t>(r.k_ref - 1, r.last_bin);
    if (synthetic) {
        // How far the retrieval is from the backscatter the profile was made from.
        double worst = 0.0, sum2 = 0.0;
        int32_t worst_bin = r.k_low;
        for (int32_t i = r.k_low; i <= last; ++i) {
            const double e = (r.beta_total[i] - truth.beta_total[i]) / truth.beta_total[i];
            sum2 += e * e;
            if (std::fabs(e) > worst) {
                worst = std::fabs(e);
                worst_bin = i;
            }
        }
        const int32_t count = last - r.k_low + 1;
        double aod_true = 0.0;
        for (int32_t i = r.k_low; i < last; ++i)
            aod_true += 0.5 * (truth.ext_aerosol[i] + truth.ext_aerosol[i + 1]) * s.bin_width;
        std::printf("truth: max relative backscatter error %.3e (bin %d, %.6g km), rms %.3e\n",
                    worst, worst_bin, r.altitude[worst_bin], std::sqrt(sum2 / count));
        std::printf("truth: aerosol optical depth %.6f, retrieved %.6f, relative error %.3e\n",
                    aod_true, r.aerosol_od, std::fabs(r.aerosol_od - aod_true) / aod_true);
    }

    kr::Plot plot;
    plot.title = "kavo-retrieve: " +
                 (synthetic ? std::string("built-in synthetic profile") : std::string(o.input));
    char sub[256];
    std::snprintf(sub, sizeof sub,
                  "%.6g nm, lidar ratio %.6g sr, reference %.6g km; aerosol optical depth %.4f",
                  s.wavelength / 10.0, s.lidar_ratio, r.altitude[r.k_ref], r.aerosol_od);
    plot.subtitle = sub;
    plot.altitude = &r.altitude;
    plot.z_min = 0.0;
    plot.z_max = std::min(r.altitude.back(), r.altitude[r.k_ref] * 1.15);
    plot.z_ref = r.altitude[r.k_ref];
    if (r.has_layer) {
        plot.layer_low = *s.layer_low;
        plot.layer_high = *s.layer_high;
    }
    // The retrieved curves are drawn on the retrieved bins only.
    auto retrieved_only = [&](const std::vector<double> &v) {
        std::vector<double> m(v.size(), NAN);
        for (int32_t i = r.k_low; i <= last; ++i)
            m[i] = v[i];
        return m;
    };
    const std::vector<double> beta_plot = retrieved_only(r.beta_total);
    const std::vector<double> ext_plot = retrieved_only(r.extinction);
    const std::vector<double> ext_aer_plot = retrieved_only(r.ext_aerosol);
    kr::Panel bsc{"backscatter (km\u207b\u00b9 sr\u207b\u00b9)", true, {}};
    bsc.curves.push_back({"retrieved total", &beta_plot, "#1f5fbf", ""});
    if (synthetic)
        bsc.curves.push_back({"true total", &truth.beta_total, "#d03030", "6 4"});
    bsc.curves.push_back({"molecular", &r.beta_mol, "#2a9d4a", "2 3"});
    kr::Panel ext{"extinction (km\u207b\u00b9)", false, {}};
    ext.curves.push_back({"total", &ext_plot, "#1f5fbf", ""});
    ext.curves.push_back({"aerosol", &ext_aer_plot, "#c77c0e", ""});
    if (synthetic)
        ext.curves.push_back({"true aerosol", &truth.ext_aerosol, "#d03030", "6 4"});
    ext.curves.push_back({"molecular", &r.ext_molecular, "#2a9d4a", "2 3"});
    plot.panels = {bsc, ext};
    kr::write_svg(o.svg_path, plot);
    std::printf("wrote: %s %s\n", o.csv_path.c_str(), o.svg_path.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const kr::UsageError &e) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for the options.\n", kProgram, e.what(),
                     kProgram);
        return 2;
    } catch (const kr::InputError &e) {
        std::fprintf(stderr, "%s: error: %s\n", kProgram, e.what());
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: error: %s\n", kProgram, e.what());
        return 1;
    }
}
