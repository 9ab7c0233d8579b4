// One profile, from a text file or the built-in model, through the
// pipeline to its summary, CSV and plot.
#include "run_profile.h"

#include "beam.h"
#include "checks.h"
#include "errors.h"
#include "format.h"
#include "input/text_profile.h"
#include "output/csv.h"
#include "output/netcdf.h"
#include "output/plot.h"
#include "parallel.h"
#include "pipeline.h"
#include "products.h"
#include "series_retrieval.h"
#include "synthetic.h"
#include "uncertainty.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <string>

namespace kr {

using format::g;

namespace {

constexpr double kDefaultBinWidth = 0.0075; // km, without a range column or --bin-width

struct Input {
    std::vector<double> record;
    std::vector<double> sigma; // --sigma-column: one per sample of record
    InputRecord record_info;
    bool synthetic = false;
    Synthetic truth;
    bool has_grid_width = false; // the bin width came from a range column
    double grid_width = 0.0;
    uint32_t padded_bins = 0; // empty bins before the first sample
};

// Reading: the built-in profile or a file, on the library's bin grid.
Input read_input(const Options &o)
{
    Input in;
    const Settings &s = o.settings;
    if (o.inputs.empty()) {
        if (o.given.bins && s.bins > Synthetic::kProfileBins)
            throw UsageError("--bins " + std::to_string(s.bins) +
                             ": the built-in profile has 2000 bins");
        in.synthetic = true;
        const double w = o.given.bin_width ? s.bin_width : kDefaultBinWidth;
        Settings cs = s;
        cs.bin_width = w;
        in.truth = make_synthetic(w, s.delayed, s.temperature, s.pressure,
                                  molecular_cross_section(cs).x1e5, s.lidar_ratio);
        in.record = in.truth.record;
        in.record_info.source =
            "built-in synthetic (lidar equation, boundary layer and a layer at 3.5 km)";
        if (o.noise_seed_given) {
            in.record = noisy_record(in.truth.record, o.noise_seed);
            in.record_info.source += " with Gaussian noise of " + g(Synthetic::kNoiseSigma) +
                                     " a sample (noise seed " + std::to_string(o.noise_seed) + ")";
        }
        return in;
    }
    const TextProfile p = read_text_profile_file(o.inputs.front(), o.read);
    GridOptions go;
    go.km_per_unit = o.km_per_range_unit;
    go.range_at = o.range_at;
    go.delayed = s.delayed;
    go.bin_width = o.given.bin_width ? s.bin_width : (p.ranges.empty() ? kDefaultBinWidth : 0.0);
    GridProfile grid = place_on_grid(p, go);
    in.record = std::move(grid.samples);
    in.sigma = std::move(grid.sigma);
    in.record_info.source = o.inputs.front();
    in.has_grid_width = grid.from_range_column;
    in.grid_width = grid.bin_width;
    in.padded_bins = grid.padded_bins;
    std::string notes;
    if (grid.from_range_column)
        notes = std::string("range column in ") + (o.km_per_range_unit == 1.0 ? "km" : "m") +
                (o.range_at == RangeAt::start ? " at bin starts" : " at bin centres");
    else
        notes = "no range column: samples from bin 0";
    if (grid.padded_bins)
        notes += "; " + std::to_string(grid.padded_bins) + " empty bins put before the first";
    if (grid.dropped_bins)
        notes += "; " + std::to_string(grid.dropped_bins) + " pretrigger samples dropped";
    if (o.read.decimal_comma)
        notes += "; decimal commas";
    if (o.read.sigma_column)
        notes += "; sigma in column " + std::to_string(o.read.sigma_column);
    in.record_info.read_notes = notes;
    return in;
}

// Settings: the command line's, completed from the data.
Settings resolve_settings(const Options &o, const Input &in)
{
    Settings s = o.settings;
    const size_t size = in.record.size();
    if (in.synthetic) {
        s.bin_width = o.given.bin_width ? s.bin_width : kDefaultBinWidth;
        s.bins = o.given.bins ? s.bins : Synthetic::kProfileBins;
        s.bg_first = o.given.bg_first ? s.bg_first : Synthetic::kProfileBins;
        s.bg_bins = o.given.bg_bins ? s.bg_bins : Synthetic::kBackgroundBins;
        if (!o.given.layer) {
            s.layer_low = Synthetic::kLayerLow;
            s.layer_high = Synthetic::kLayerHigh;
        }
        return s;
    }
    s.bin_width =
        in.has_grid_width ? in.grid_width : (o.given.bin_width ? s.bin_width : kDefaultBinWidth);
    complete_bins_from_record(s, o.given, size);
    if (in.padded_bins) {
        // The empty bins before the first range hold no signal.
        const double first_range = (in.padded_bins + (s.delayed ? kDelayBins : 0.0)) * s.bin_width;
        if (s.z_low < first_range)
            throw InputError(o.inputs.front() + ": the lower altitude " + g(s.z_low) +
                             " km lies below the first range of the file (the bins up to " +
                             g(first_range) + " km hold no data); give --z-low " + g(first_range) +
                             " or more");
        if (s.bg_first < in.padded_bins)
            throw InputError(o.inputs.front() + ": the background window starts at bin " +
                             std::to_string(s.bg_first) + ", in the " +
                             std::to_string(in.padded_bins) +
                             " empty bins before the first range of the file");
    }
    return s;
}

} // namespace

void write_profile_outputs(const Options &o, const InputRecord &info, const Retrieval &r,
                           const Settings &s, const Synthetic *truth, OutputSet &outputs)
{
    Metadata meta = run_metadata(r, s, info);
    meta.push_back({csv_column(product_info(Product::altitude)),
                    "height above the station (km), of the bin's centre"});
    if (!o.csv_path.empty()) {
        std::vector<Column> columns;
        for (const ProductInfo &q : product_table())
            columns.push_back({csv_column(q), &(r.*q.values)});
        if (truth)
            columns.push_back(
                {csv_column(product_info(Product::beta_total), "_true"), &truth->beta_total});
        if (r.uncertainty) {
            const Uncertainty &u = *r.uncertainty;
            for (const Product p : kSpreadProducts) {
                const ProductInfo &q = product_info(p);
                const Spread &spread = u.*q.spread;
                columns.push_back({csv_column(q, "_sigma"), &spread.sigma});
                columns.push_back({csv_column(q, "_p16"), &spread.p16});
                columns.push_back({csv_column(q, "_p84"), &spread.p84});
            }
            if (u.lidar_ratio_pair) {
                const ProductInfo &beta = product_info(Product::beta_aerosol);
                const ProductInfo &ext = product_info(Product::ext_aerosol);
                columns.push_back(
                    {csv_column(beta, "_lidar_ratio_low"), &u.beta_aerosol_lidar_ratio_low});
                columns.push_back(
                    {csv_column(beta, "_lidar_ratio_high"), &u.beta_aerosol_lidar_ratio_high});
                columns.push_back(
                    {csv_column(ext, "_lidar_ratio_low"), &u.ext_aerosol_lidar_ratio_low});
                columns.push_back(
                    {csv_column(ext, "_lidar_ratio_high"), &u.ext_aerosol_lidar_ratio_high});
            }
        }
        write_csv(outputs.add(o.csv_path), meta, columns);
    }
    if (o.plot_path.empty())
        return;
    if (!plots_available() && o.plot_is_default) {
        std::fprintf(stderr, "kavo-retrieve: note: built without cairo, no plot written\n");
        return;
    }
    ProfilePlot plot;
    plot.title =
        "kavo-retrieve: " + (truth ? std::string("built-in synthetic profile") : info.source);
    char sub[512];
    std::snprintf(sub, sizeof sub, "%s; lidar ratio %.6g sr, reference %.6g km%s; AOD %.4f",
                  molecular_label(r, s, o.given.wavelength).c_str(), s.lidar_ratio,
                  r.altitude[r.k_ref], r.auto_reference ? " (auto)" : "", r.aerosol_od);
    plot.subtitle = info.station.empty() ? sub : info.station + "; " + sub;
    if (r.uncertainty) {
        std::snprintf(sub, sizeof sub, " +- %.2g, bands 16-84 %%", r.uncertainty->aod_sigma);
        plot.subtitle += sub;
    }
    plot.altitude = r.altitude;
    plot.z_min = 0.0;
    plot.z_max = o.plot_top_km ? *o.plot_top_km : r.base_altitude + s.bins * s.bin_width;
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
    const Colour blue{0.12, 0.37, 0.75}, green{0.16, 0.62, 0.29}, red{0.82, 0.19, 0.19},
        orange{0.78, 0.49, 0.05}, grey{0.3, 0.3, 0.3};
    Panel sig{"range-corrected signal (signal km\u00b2)", true, 6.0, {}};
    sig.curves.push_back({"measured", r.rcs, {}, {}, grey, LineStyle::solid});
    sig.curves.push_back(
        {"molecular, at the reference", rayleigh, {}, {}, green, LineStyle::dashed});
    // The error bands: the realisations' 16th to 84th percentiles.
    const Uncertainty *u = r.uncertainty.get();
    const auto low = [&](const Spread Uncertainty::*q) {
        return u ? (u->*q).p16 : std::vector<double>{};
    };
    const auto high = [&](const Spread Uncertainty::*q) {
        return u ? (u->*q).p84 : std::vector<double>{};
    };
    Panel bsc{std::string("backscatter (") + product_info(Product::beta_total).display_unit + ")",
              true,
              3.0,
              {}};
    // The retrieved values where they are drawn (bin_drawn): low
    // signal-to-noise, signal lost, saturated and cleared bins left empty.
    const auto drawn = [&](const std::vector<double> &v) {
        std::vector<double> out = v;
        for (size_t i = 0; i < out.size() && i < r.flag.size(); ++i)
            if (!bin_drawn(r.flag[i]))
                out[i] = std::numeric_limits<double>::quiet_NaN();
        return out;
    };
    bsc.curves.push_back({"retrieved total", drawn(r.beta_total), low(&Uncertainty::beta_total),
                          high(&Uncertainty::beta_total), blue, LineStyle::solid});
    bsc.curves.push_back({"aerosol", drawn(r.beta_aerosol), low(&Uncertainty::beta_aerosol),
                          high(&Uncertainty::beta_aerosol), orange, LineStyle::solid});
    if (truth)
        bsc.curves.push_back({"true total", truth->beta_total, {}, {}, red, LineStyle::dashed});
    bsc.curves.push_back({"molecular", r.beta_mol, {}, {}, green, LineStyle::dotted});
    Panel ext{std::string("extinction (") + product_info(Product::extinction).display_unit + ")",
              false,
              6.0,
              {}};
    ext.curves.push_back({"total", drawn(r.extinction), {}, {}, blue, LineStyle::solid});
    ext.curves.push_back({"aerosol", drawn(r.ext_aerosol), low(&Uncertainty::ext_aerosol),
                          high(&Uncertainty::ext_aerosol), orange, LineStyle::solid});
    if (truth)
        ext.curves.push_back({"true aerosol", truth->ext_aerosol, {}, {}, red, LineStyle::dashed});
    ext.curves.push_back({"molecular", r.ext_molecular, {}, {}, green, LineStyle::dotted});
    plot.panels = {sig, bsc, ext};
    write_profile_plot(outputs.add(o.plot_path), plot);
}

namespace {

// How far the retrieval is from the backscatter the built-in profile was
// made from.
void report_truth(const Input &in, const Retrieval &r, const Settings &s)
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

} // namespace

int run_profile(const Options &o)
{
    const Input in = read_input(o);
    const Settings s = resolve_settings(o, in);
    check_settings(s);
    // Every output is committed at the end, together: a run that fails
    // leaves the previous ones as they were.
    OutputSet outputs;
    if (!o.write_synthetic.empty()) {
        std::vector<double> range(in.record.size());
        for (size_t i = 0; i < range.size(); ++i)
            range[i] = bin_centre_range(static_cast<int64_t>(i), s.bin_width, s.delayed);
        write_csv(outputs.add(o.write_synthetic), {},
                  {{"range_km", &range}, {"sample", &in.record}}, 17);
    }
    const std::string name =
        o.inputs.empty() ? std::string("the built-in profile") : o.inputs.front();
    Retrieval r;
    McOptions mo;
    mo.jobs = o.jobs ? o.jobs : default_jobs();
    retrieve_record(in.record, s, in.sigma, mo, name, r);
    for (const std::string &w : r.warnings)
        std::fprintf(stderr, "kavo-retrieve: warning: %s\n", w.c_str());
    try {
        write_profile_outputs(o, in.record_info, r, s, in.synthetic ? &in.truth : nullptr, outputs);
    } catch (const std::bad_alloc &) {
        throw InputTooLarge(name + ": input too large: the outputs of its " +
                            std::to_string(s.bins) + " bins do not fit in memory");
    }
    outputs.commit();
    print_summary(r, s, in.record_info);
    if (in.synthetic)
        report_truth(in, r, s);
    print_warning_count(r.warnings.size());
    print_written(o);
    return o.strict && !r.warnings.empty() ? 3 : 0;
}

void print_written(const Options &o)
{
    std::string w;
    const auto add = [&](const std::string &p, bool skipped) {
        if (!p.empty() && !skipped)
            w += " " + p;
    };
    add(o.csv_path, false);
    add(o.plot_path, o.plot_is_default && !plots_available());
    add(o.netcdf_path, o.netcdf_is_default && !netcdf_available());
    add(o.quicklook_path, o.quicklook_is_default && !plots_available());
    if (!w.empty())
        std::printf("wrote:%s\n", w.c_str());
}

} // namespace kr
