// kavo-retrieve: aerosol backscatter and extinction from one elastic lidar
// return, by the Kavo library.  See --help.
#include "checks.h"
#include "input/text_profile.h"
#include "options.h"
#include "output/csv.h"
#include "output/plot.h"
#include "pipeline.h"
#include "report.h"
#include "synthetic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

namespace {

constexpr const char *kProgram = "kavo-retrieve";
constexpr double kDefaultBinWidth = 0.0075; // km, without a range column or --bin-width

struct Input {
    std::vector<double> record;
    kr::InputRecord record_info;
    bool synthetic = false;
    kr::Synthetic truth;
    bool has_grid_width = false; // the bin width came from a range column
    double grid_width = 0.0;
    uint32_t padded_bins = 0; // empty bins before the first sample
};

std::string g(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// Reading: the built-in profile or a file, on the library's bin grid.
Input read_input(const kr::Options &o)
{
    Input in;
    const kr::Settings &s = o.settings;
    if (o.input.empty()) {
        if (o.given.bins && s.bins > kr::Synthetic::kProfileBins)
            throw kr::UsageError("--bins " + std::to_string(s.bins) +
                                 ": the built-in profile has 2000 bins");
        in.synthetic = true;
        const double w = o.given.bin_width ? s.bin_width : kDefaultBinWidth;
        kr::Settings cs = s;
        cs.bin_width = w;
        in.truth = kr::make_synthetic(w, s.delayed, s.temperature, s.pressure,
                                      kr::molecular_cross_section(cs).x1e5, s.lidar_ratio);
        in.record = in.truth.record;
        in.record_info.source =
            "built-in synthetic (lidar equation, boundary layer and a layer at 3.5 km)";
        return in;
    }
    if (!o.write_synthetic.empty())
        throw kr::UsageError("--write-synthetic writes the built-in profile; give no PROFILE");
    const kr::TextProfile p = kr::read_text_profile_file(o.input, o.read);
    kr::GridOptions go;
    go.km_per_unit = o.km_per_range_unit;
    go.range_at = o.range_at;
    go.delayed = s.delayed;
    go.bin_width = o.given.bin_width ? s.bin_width : (p.ranges.empty() ? kDefaultBinWidth : 0.0);
    kr::GridProfile grid = kr::place_on_grid(p, go);
    in.record = std::move(grid.samples);
    in.record_info.source = o.input;
    in.has_grid_width = grid.from_range_column;
    in.grid_width = grid.bin_width;
    in.padded_bins = grid.padded_bins;
    std::string notes;
    if (grid.from_range_column)
        notes = std::string("range column in ") + (o.km_per_range_unit == 1.0 ? "km" : "m") +
                (o.range_at == kr::RangeAt::start ? " at bin starts" : " at bin centres");
    else
        notes = "no range column: samples from bin 0";
    if (grid.padded_bins)
        notes += "; " + std::to_string(grid.padded_bins) + " empty bins put before the first";
    if (grid.dropped_bins)
        notes += "; " + std::to_string(grid.dropped_bins) + " pretrigger samples dropped";
    if (o.read.decimal_comma)
        notes += "; decimal commas";
    in.record_info.read_notes = notes;
    return in;
}

// Settings: the command line's, completed from the data.
kr::Settings resolve_settings(const kr::Options &o, const Input &in)
{
    kr::Settings s = o.settings;
    const size_t size = in.record.size();
    if (in.synthetic) {
        s.bin_width = o.given.bin_width ? s.bin_width : kDefaultBinWidth;
        s.bins = o.given.bins ? s.bins : kr::Synthetic::kProfileBins;
        s.bg_first = o.given.bg_first ? s.bg_first : kr::Synthetic::kProfileBins;
        s.bg_bins = o.given.bg_bins ? s.bg_bins : kr::Synthetic::kBackgroundBins;
        if (!o.given.layer) {
            s.layer_low = kr::Synthetic::kLayerLow;
            s.layer_high = kr::Synthetic::kLayerHigh;
        }
        return s;
    }
    s.bin_width =
        in.has_grid_width ? in.grid_width : (o.given.bin_width ? s.bin_width : kDefaultBinWidth);
    s.bins = o.given.bins ? s.bins : static_cast<uint32_t>(size);
    const uint32_t tenth = std::max<uint32_t>(1, static_cast<uint32_t>(size / 10));
    s.bg_bins = o.given.bg_bins ? s.bg_bins : tenth;
    s.bg_first = o.given.bg_first ? s.bg_first
                                  : static_cast<uint32_t>(size - std::min<size_t>(s.bg_bins, size));
    if (in.padded_bins) {
        // The empty bins before the first range hold no signal.
        const double first_range = (in.padded_bins + (s.delayed ? 27.0 : 0.0)) * s.bin_width;
        if (s.z_low < first_range)
            throw kr::InputError(o.input + ": the lower altitude " + g(s.z_low) +
                                 " km lies below the first range of the file (the bins up to " +
                                 g(first_range) + " km hold no data); give --z-low " +
                                 g(first_range) + " or more");
        if (s.bg_first < in.padded_bins)
            throw kr::InputError(o.input + ": the background window starts at bin " +
                                 std::to_string(s.bg_first) + ", in the " +
                                 std::to_string(in.padded_bins) +
                                 " empty bins before the first range of the file");
    }
    return s;
}

void write_outputs(const kr::Options &o, const Input &in, const kr::Retrieval &r,
                   const kr::Settings &s)
{
    const kr::Metadata meta = kr::run_metadata(r, s, in.record_info);
    if (!o.csv_path.empty()) {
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
        if (in.synthetic)
            columns.push_back({"beta_total_true_km-1_sr-1", &in.truth.beta_total});
        kr::write_csv(o.csv_path, meta, columns);
    }
    if (o.plot_path.empty())
        return;
    if (!kr::plots_available() && o.plot_is_default) {
        std::fprintf(stderr, "%s: note: built without cairo, no plot written\n", kProgram);
        return;
    }
    kr::ProfilePlot plot;
    plot.title = "kavo-retrieve: " +
                 (in.synthetic ? std::string("built-in synthetic profile") : in.record_info.source);
    char sub[512];
    std::snprintf(sub, sizeof sub, "%s; lidar ratio %.6g sr, reference %.6g km; AOD %.4f",
                  kr::molecular_label(r, s, o.given.wavelength).c_str(), s.lidar_ratio,
                  r.altitude[r.k_ref], r.aerosol_od);
    plot.subtitle = sub;
    plot.altitude = r.altitude;
    plot.z_min = 0.0;
    plot.z_max = r.base_altitude + s.bins * s.bin_width;
    plot.lines.push_back({r.altitude[r.k_ref], "reference"});
    plot.bands.push_back({r.altitude[r.reference.first] - 0.5 * s.bin_width,
                          r.altitude[r.reference.last] + 0.5 * s.bin_width,
                          "reference window",
                          {0.55, 0.55, 0.55}});
    if (r.has_layer)
        plot.bands.push_back({*s.layer_low, *s.layer_high, "layer", {0.95, 0.75, 0.3}});

    // The molecular attenuated backscatter scaled to the reference value:
    // where the signal follows it, the air is clean.
    std::vector<double> rayleigh(r.rcs.size());
    const double k_att = r.beta_mol[r.k_ref] * std::exp(-2.0 * r.tau_molecular[r.k_ref]);
    for (size_t i = 0; i < rayleigh.size(); ++i)
        rayleigh[i] = r.reference.rcs * r.beta_mol[i] * std::exp(-2.0 * r.tau_molecular[i]) / k_att;
    const kr::Colour blue{0.12, 0.37, 0.75}, green{0.16, 0.62, 0.29}, red{0.82, 0.19, 0.19},
        orange{0.78, 0.49, 0.05}, grey{0.3, 0.3, 0.3};
    using kr::LineStyle;
    kr::Panel sig{"range-corrected signal (signal km\u00b2)", true, {}};
    sig.curves.push_back({"measured", r.rcs, {}, {}, grey, LineStyle::solid});
    sig.curves.push_back(
        {"molecular, at the reference", rayleigh, {}, {}, green, LineStyle::dashed});
    kr::Panel bsc{"backscatter (km\u207b\u00b9 sr\u207b\u00b9)", true, {}};
    bsc.curves.push_back({"retrieved total", r.beta_total, {}, {}, blue, LineStyle::solid});
    bsc.curves.push_back({"aerosol", r.beta_aerosol, {}, {}, orange, LineStyle::solid});
    if (in.synthetic)
        bsc.curves.push_back({"true total", in.truth.beta_total, {}, {}, red, LineStyle::dashed});
    bsc.curves.push_back({"molecular", r.beta_mol, {}, {}, green, LineStyle::dotted});
    kr::Panel ext{"extinction (km\u207b\u00b9)", false, {}};
    ext.curves.push_back({"total", r.extinction, {}, {}, blue, LineStyle::solid});
    ext.curves.push_back({"aerosol", r.ext_aerosol, {}, {}, orange, LineStyle::solid});
    if (in.synthetic)
        ext.curves.push_back(
            {"true aerosol", in.truth.ext_aerosol, {}, {}, red, LineStyle::dashed});
    ext.curves.push_back({"molecular", r.ext_molecular, {}, {}, green, LineStyle::dotted});
    plot.panels = {sig, bsc, ext};
    kr::write_profile_plot(o.plot_path, plot);
}

// How far the retrieval is from the backscatter the built-in profile was
// made from.
void report_truth(const Input &in, const kr::Retrieval &r, const kr::Settings &s)
{
    double worst = 0.0, sum2 = 0.0;
    int32_t worst_bin = r.k_low;
    for (int32_t i = r.k_low; i <= r.last_retrieved; ++i) {
        const double e = (r.beta_total[i] - in.truth.beta_total[i]) / in.truth.beta_total[i];
        sum2 += e * e;
        if (std::fabs(e) > worst) {
            worst = std::fabs(e);
            worst_bin = i;
        }
    }
    const int32_t count = r.last_retrieved - r.k_low + 1;
    double aod_true = 0.0;
    for (int32_t i = r.k_low; i < r.last_retrieved; ++i)
        aod_true += 0.5 * (in.truth.ext_aerosol[i] + in.truth.ext_aerosol[i + 1]) * s.bin_width;
    std::printf("truth: max relative backscatter error %.3e (bin %d, %.6g km), rms %.3e\n", worst,
                worst_bin, r.altitude[worst_bin], std::sqrt(sum2 / count));
    std::printf("truth: aerosol optical depth %.6f, retrieved %.6f, relative error %.3e\n",
                aod_true, r.aerosol_od, std::fabs(r.aerosol_od - aod_true) / aod_true);
}

int run(int argc, char **argv)
{
    const kr::Options o = kr::parse_options(argc, argv);
    if (o.help) {
        std::fputs(kr::help_text().c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::printf("%s\n", kr::version_text().c_str());
        return 0;
    }
    kr::check_settings(o.settings);
    const Input in = read_input(o);
    const kr::Settings s = resolve_settings(o, in);
    kr::check_settings(s);
    if (!o.write_synthetic.empty()) {
        std::vector<double> range(in.record.size());
        for (size_t i = 0; i < range.size(); ++i)
            range[i] = ((s.delayed ? 27.5 : 0.5) + static_cast<double>(i)) * s.bin_width;
        kr::write_csv(o.write_synthetic, {}, {{"range_km", &range}, {"sample", &in.record}}, 17);
    }

    const kr::Retrieval r = kr::retrieve(in.record, s);
    for (const std::string &w : r.warnings)
        std::fprintf(stderr, "%s: warning: %s\n", kProgram, w.c_str());
    write_outputs(o, in, r, s);
    kr::print_summary(r, s, in.record_info);
    if (in.synthetic)
        report_truth(in, r, s);
    std::printf("wrote:%s%s%s%s\n", o.csv_path.empty() ? "" : " ", o.csv_path.c_str(),
                o.plot_path.empty() ? "" : " ", o.plot_path.c_str());
    return o.strict && !r.warnings.empty() ? 3 : 0;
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
