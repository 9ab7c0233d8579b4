#include "run_series.h"

#include "beam.h"
#include "checks.h"
#include "civil_time.h"
#include "errors.h"
#include "format.h"
#include "input/licel.h"
#include "input/series.h"
#include "output/csv.h"
#include "output/netcdf.h"
#include "output/plot.h"
#include "parallel.h"
#include "pipeline.h"
#include "products.h"
#include "report.h"
#include "run_profile.h"
#include "series_retrieval.h"
#include "synthetic_night.h"
#include "uncertainty.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#ifdef _WIN32
#include <io.h>
#define KR_ISATTY _isatty
#define KR_FILENO _fileno
#else
#include <unistd.h>
#define KR_ISATTY isatty
#define KR_FILENO fileno
#endif

namespace kr {

using format::g;

namespace {

// The series' CSV: a row a bin of each retrieved profile, these products
// (then, with --mc, the standard deviation of each spread product).
constexpr Product kSeriesCsvProducts[] = {Product::range_corrected, Product::beta_total,
                                          Product::beta_aerosol, Product::ext_aerosol,
                                          Product::optical_depth};

constexpr size_t kQuicklookRows = 1000;  // height rows kept a profile, at most
constexpr double kQuicklookTopKm = 15.0; // above the station: the troposphere

SeriesOptions series_options(const Options &o)
{
    SeriesOptions so = o.series;
    if (o.given.wavelength)
        so.wavelength_nm = o.settings.wavelength / 10.0;
    so.strict = o.strict;
    return so;
}

// Height rows of the quicklook: means over k bins, k chosen so that at
// most kQuicklookRows rows are kept a profile.
std::vector<double> decimate(const std::vector<double> &v, size_t k)
{
    std::vector<double> out((v.size() + k - 1) / k);
    for (size_t j = 0; j < out.size(); ++j) {
        double s = 0.0;
        size_t c = 0;
        for (size_t i = j * k; i < std::min(v.size(), (j + 1) * k); ++i)
            if (std::isfinite(v[i])) {
                s += v[i];
                ++c;
            }
        out[j] = c ? s / static_cast<double>(c) : std::numeric_limits<double>::quiet_NaN();
    }
    return out;
}

class Progress {
  public:
    // total: files of the series.
    Progress(size_t total, bool on) : total_(total), on_(on), t0_(clock::now()) {}
    // files: files done so far, in `profiles` profiles.
    void step(size_t files, size_t profiles)
    {
        if (!on_)
            return;
        const double t = seconds(clock::now() - t0_);
        // At most five times a second, or at once after a clear().
        if (t < 1.0 || (shown_ && t - last_ < 0.2))
            return;
        last_ = t;
        const double left = static_cast<double>(total_ - files) * t / static_cast<double>(files);
        std::fprintf(stderr, "\r%zu of %zu files, %.1f profiles/s, %.0f s left   ", files, total_,
                     static_cast<double>(profiles) / t, left);
        std::fflush(stderr);
        shown_ = true;
    }
    // Wipes the progress line, so that a warning starts on a clean line
    // (the next step draws it again).
    void clear()
    {
        if (shown_)
            std::fprintf(stderr, "\r%*s\r", 72, "");
        shown_ = false;
    }
    ~Progress() { clear(); }

  private:
    using clock = std::chrono::steady_clock;
    static double seconds(clock::duration d) { return std::chrono::duration<double>(d).count(); }
    size_t total_;
    bool on_;
    clock::time_point t0_;
    double last_ = 0.0;
    bool shown_ = false;
};

} // namespace

// The settings of one combined profile: the command line's, completed from
// the files (wavelength, ground temperature and pressure, zenith angle).
Settings profile_settings(const Options &o, const CombinedProfile &p)
{
    Settings s = o.settings;
    s.bin_width = p.bin_width_km;
    s.zenith_deg = p.zenith_deg;
    if (!o.given.wavelength)
        s.wavelength = p.wavelength_nm * 10.0;
    if (!o.given.temperature && p.temperature_k)
        s.temperature = *p.temperature_k;
    if (!o.given.pressure && p.pressure_hpa)
        s.pressure = *p.pressure_hpa;
    if (p.photon_counting)
        s.photon_exposure_us = static_cast<double>(p.shots) * p.bin_time_us;
    complete_bins_from_record(s, o.given, p.record.size());
    return s;
}

int list_raw_files(const std::vector<std::string> &paths)
{
    int status = 0;
    for (const std::string &p : paths) {
        try {
            std::fputs(list_datasets(read_licel_file(p), p).c_str(), stdout);
        } catch (const InputError &e) {
            std::fprintf(stderr, "kavo-retrieve: error: %s\n", e.what());
            status = 1;
        }
    }
    return status;
}

int write_raw_channel(const Options &o, const std::vector<std::string> &paths)
{
    if (paths.size() != 1)
        throw UsageError("--raw converts one file, found " + std::to_string(paths.size()));
    const LicelFile f = read_licel_file(paths[0]);
    const size_t k = select_channel(
        f.header, o.series.channel,
        o.given.wavelength ? std::optional<double>(o.settings.wavelength / 10.0) : std::nullopt);
    const LicelDataset &d = f.header.datasets[k];
    const std::vector<double> value = physical_values(d, f.raw[k]);
    std::vector<double> range(value.size());
    for (size_t i = 0; i < range.size(); ++i)
        range[i] = (static_cast<double>(i) + 0.5) * d.bin_width_m / 1000.0;
    const Metadata meta = {{"file", paths[0]},
                           {"channel", channel_name(d)},
                           {"unit", physical_unit(d)},
                           {"shots", std::to_string(d.shots)},
                           {"start", licel_time_text(f.header.start) + " (recorder clock)"}};
    const std::vector<Column> cols = {{"range_km", &range}, {"value", &value}};
    write_csv(o.named.csv ? o.csv_path : "-", meta, cols, 10);
    return 0;
}

SeriesProfile series_profile(const SeriesItem &d, size_t n, double station_altitude_m,
                             bool with_uncertainty)
{
    const Retrieval &r = d.r;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SeriesProfile sp;
    sp.time_start = static_cast<double>(d.profile.start);
    sp.time_stop = static_cast<double>(d.profile.stop);
    if (d.retrieved) {
        sp.range_corrected_signal = r.rcs;
        sp.backscatter = r.beta_total;
        sp.aerosol_backscatter = r.beta_aerosol;
        sp.aerosol_extinction = r.ext_aerosol;
        sp.optical_depth = r.optical_depth;
        sp.molecular_backscatter = r.beta_mol;
        sp.retrieval_flag = r.flag;
        sp.reference_altitude = r.altitude[r.k_ref] * 1000.0 + station_altitude_m;
        sp.aerosol_optical_depth = r.aerosol_od;
        if (r.uncertainty) {
            sp.backscatter_uncertainty = r.uncertainty->beta_total.sigma;
            sp.aerosol_backscatter_uncertainty = r.uncertainty->beta_aerosol.sigma;
            sp.aerosol_extinction_uncertainty = r.uncertainty->ext_aerosol.sigma;
            sp.optical_depth_uncertainty = r.uncertainty->optical_depth.sigma;
        }
    } else {
        const std::vector<double> none(n, nan);
        sp.range_corrected_signal = sp.backscatter = sp.aerosol_backscatter = none;
        sp.aerosol_extinction = sp.optical_depth = sp.molecular_backscatter = none;
        sp.retrieval_flag.assign(n, kBinAboveReference);
        sp.reference_altitude = sp.aerosol_optical_depth = nan;
        if (with_uncertainty)
            sp.backscatter_uncertainty = sp.aerosol_backscatter_uncertainty =
                sp.aerosol_extinction_uncertainty = sp.optical_depth_uncertainty = none;
    }
    return sp;
}

int run_series(Options o, const std::vector<std::string> &paths)
{
    if (o.read.sigma_column)
        throw UsageError("--sigma-column reads a column of a text profile; raw recorder files "
                         "have none (an averaged series takes the scatter of its files)");
    if (o.noise_seed_given)
        throw UsageError("--noise-seed seeds the noise of the built-in profile or of "
                         "--write-synthetic-series; raw recorder files have their own");
    const SeriesOptions so = series_options(o);
    SeriesPlan plan = plan_series(paths, so);
    for (const std::string &w : plan.warnings)
        std::fprintf(stderr, "kavo-retrieve: warning: %s\n", w.c_str());
    const LicelDataset &ds = plan.reference.datasets[plan.dataset];
    const size_t groups = plan.groups.size();
    const bool single = groups == 1 && !o.named.netcdf && !o.named.quicklook;
    apply_default_outputs(o, !single);
    if (!single && (o.named.plot))
        throw UsageError("--plot draws one profile; a series of " + std::to_string(groups) +
                         " profiles has --quicklook");
    const unsigned jobs = o.jobs ? o.jobs : default_jobs();

    // The grid all profiles share.
    const size_t n =
        static_cast<size_t>(std::max<int64_t>(0, static_cast<int64_t>(ds.bins) + so.bin_shift));
    const double zenith = so.zenith_deg ? *so.zenith_deg : plan.reference.zenith_deg;
    const double cosz = cos_zenith(zenith);
    SeriesLayout layout;
    for (size_t i = 0; i < n; ++i) {
        const double range = (static_cast<double>(i) + 0.5) * ds.bin_width_m;
        layout.range_m.push_back(range);
        layout.height_m.push_back(range * cosz);
        layout.altitude_m.push_back(range * cosz + plan.reference.altitude_m);
    }
    layout.signal_units = std::string(physical_unit(ds)) + " km2";
    const std::string time_basis =
        so.utc_offset_hours == 0.0
            ? "UTC (recorder clock taken as UTC)"
            : "UTC (recorder clock " + g(so.utc_offset_hours) + " h ahead, corrected)";
    std::string files;
    for (const std::string &p : plan.paths)
        files += (files.empty() ? "" : ", ") + p;
    const Settings &base = o.settings;
    layout.attributes = {
        {"title", "Aerosol backscatter and extinction retrieved from elastic lidar returns"},
        {"source", version_text()},
        {"site", plan.reference.site},
        {"channel", channel_name(ds)},
        {"time_basis", time_basis},
        {"input_files", files},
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
        {"ground_temperature", o.given.temperature
                                   ? g(base.temperature) + " K"
                                   : "from each file's header, else " + g(base.temperature) + " K"},
        {"ground_pressure", o.given.pressure
                                ? g(base.pressure) + " hPa"
                                : "from each file's header, else " + g(base.pressure) + " hPa"},
        {"cross_section", base.cross_section_mode == CrossSectionMode::given
                              ? g(base.cross_section) + " cm2 sr-1 (given)"
                          : base.cross_section_mode == CrossSectionMode::physical
                              ? "physical formula"
                              : "library row where physical, else the physical formula"},
        {"background_window",
         o.given.bg_first || o.given.bg_bins
             ? "bins " + std::to_string(base.bg_first) + " + " + std::to_string(base.bg_bins)
             : "the last tenth of each profile"},
        {"averaging", so.average_seconds > 0
                          ? std::to_string(so.average_seconds) + " s slots aligned to the clock"
                          : std::to_string(so.average_count) + " file(s) a profile"},
        {"dead_time_ns", so.dead_time_ns > 0.0 ? g(so.dead_time_ns) : "off"},
        {"bin_shift", std::to_string(so.bin_shift)},
    };
    if (base.mc) {
        layout.with_uncertainty = true;
        layout.attributes.push_back(
            {"uncertainty",
             std::to_string(base.mc) + " Monte-Carlo realisations a profile, seed " +
                 std::to_string(base.seed) + ", reference ratio sigma " + g(base.ratio_ref_sigma) +
                 ", lidar ratio sigma " + g(base.lidar_ratio_sigma) + " sr (lognormal); noise: " +
                 (ds.photon_counting ? "Poisson on the raw counts"
                                     : "Gaussian, from the scatter of the files combined, or "
                                       "from the background window for a profile of one file") +
                 "; the *_uncertainty variables are standard deviations"});
    }
    layout.number_attributes = {{"station_altitude", plan.reference.altitude_m},
                                {"latitude", plan.reference.latitude_deg},
                                {"longitude", plan.reference.longitude_deg},
                                {"zenith_angle", zenith},
                                {"wavelength", ds.wavelength_nm}};

    std::optional<SeriesWriter> nc;
    if (!o.netcdf_path.empty() && (netcdf_available() || !o.netcdf_is_default))
        nc.emplace(o.netcdf_path, layout);
    else if (!o.netcdf_path.empty())
        std::fprintf(stderr, "kavo-retrieve: note: built without netCDF, no %s written\n",
                     o.netcdf_path.c_str());
    const bool quicklook =
        !o.quicklook_path.empty() && (plots_available() || !o.quicklook_is_default);
    if (!o.quicklook_path.empty() && !quicklook)
        std::fprintf(stderr, "kavo-retrieve: note: built without cairo, no quicklook written\n");
    std::FILE *csv = nullptr;
    if (!single && !o.csv_path.empty()) {
        csv = std::fopen(o.csv_path.c_str(), "w");
        if (!csv)
            throw InputError(o.csv_path + ": cannot write");
        std::fprintf(csv, "# program: %s\n# time: %s\n# channel: %s\n", version_text().c_str(),
                     time_basis.c_str(), channel_name(ds).c_str());
        std::string header = "time,height_km";
        for (const Product q : kSeriesCsvProducts)
            header += "," + csv_column(product_info(q));
        for (const Product q : kSpreadProducts)
            header += base.mc ? "," + csv_column(product_info(q), "_sigma") : "";
        std::fprintf(csv, "%s\n", header.c_str());
    }

    // The quicklook shows the bins up to 15 km above the station.
    size_t ql_bins = 0;
    while (ql_bins < n && layout.height_m[ql_bins] <= kQuicklookTopKm * 1000.0)
        ++ql_bins;
    const size_t k = std::max<size_t>(1, (ql_bins + kQuicklookRows - 1) / kQuicklookRows);
    Quicklook ql;
    const ProductInfo &rcs_info = product_info(Product::range_corrected),
                      &beta_info = product_info(Product::beta_total);
    QuicklookField ql_rcs{rcs_info.title, layout.signal_units, true, {}};
    QuicklookField ql_beta{beta_info.title, beta_info.display_unit, true, {}};
    std::vector<std::string> all_warnings;
    size_t retrieved = 0, failed = 0;
    Progress progress(plan.paths.size(), !o.quiet && KR_ISATTY(KR_FILENO(stderr)));
    size_t files_done = 0;
    const bool stdout_tty = KR_ISATTY(KR_FILENO(stdout)) != 0;

    auto sink = [&](size_t gi, SeriesItem &d) {
        const std::string when = iso_time(d.profile.start);
        // Lines about to be printed go on a clean line, not after the
        // progress line.
        if (stdout_tty || !d.warnings.empty() || d.profile.empty() || !d.retrieved ||
            !d.r.warnings.empty())
            progress.clear();
        for (const std::string &w : d.warnings) {
            std::fprintf(stderr, "kavo-retrieve: warning: %s\n", w.c_str());
            all_warnings.push_back(w);
        }
        if (d.profile.empty()) {
            ++failed;
            std::fprintf(stderr, "kavo-retrieve: warning: profile %zu: %s\n", gi + 1,
                         d.error.c_str());
            all_warnings.push_back("profile " + std::to_string(gi + 1) + ": " + d.error);
            files_done += plan.groups[gi].size();
            progress.step(files_done, gi + 1);
            return;
        }
        if (!d.retrieved) {
            ++failed;
            std::fprintf(stderr, "kavo-retrieve: warning: %s: not retrieved: %s\n", when.c_str(),
                         d.error.c_str());
            all_warnings.push_back(when + ": not retrieved: " + d.error);
        } else {
            ++retrieved;
            for (const std::string &w : d.r.warnings) {
                std::fprintf(stderr, "kavo-retrieve: warning: %s: %s\n", when.c_str(), w.c_str());
                all_warnings.push_back(when + ": " + w);
            }
        }
        if (single) {
            if (!d.retrieved)
                throw InputError(d.error);
            InputRecord info;
            info.source = d.profile.files.front();
            info.read_notes = "channel " + channel_name(ds) + ", " +
                              std::to_string(d.profile.shots) + " shots, " + d.profile.unit + ", " +
                              time_basis + " " + when;
            // Where the molecular model's ground values came from.
            const bool t_file = !o.given.temperature && d.profile.temperature_k;
            const bool p_file = !o.given.pressure && d.profile.pressure_hpa;
            info.read_notes += std::string("; ground temperature ") +
                               (t_file                ? "from the file"
                                : o.given.temperature ? "given"
                                                      : "default") +
                               ", pressure " +
                               (p_file             ? "from the file"
                                : o.given.pressure ? "given"
                                                   : "default");
            write_profile_outputs(o, info, d.r, d.settings, nullptr);
            print_summary(d.r, d.settings, info);
            return;
        }
        const Retrieval &r = d.r;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const SeriesProfile sp =
            series_profile(d, n, plan.reference.altitude_m, layout.with_uncertainty);
        if (nc)
            nc->append(sp);
        if (quicklook) {
            ql.time_start.push_back(sp.time_start);
            ql.time_stop.push_back(sp.time_stop);
            for (const auto &[field, values] :
                 {std::pair<QuicklookField *, const std::vector<double> *>{
                      &ql_rcs, &sp.range_corrected_signal},
                  {&ql_beta, &sp.backscatter}}) {
                const std::vector<double> rows =
                    decimate(std::vector<double>(values->begin(), values->begin() + ql_bins), k);
                field->values.insert(field->values.end(), rows.begin(), rows.end());
            }
        }
        if (csv) {
            for (size_t i = 0; i < n && d.retrieved; ++i) {
                std::fprintf(csv, "%s,%.6g", when.c_str(), r.altitude[i]);
                std::vector<double> row;
                for (const Product q : kSeriesCsvProducts)
                    row.push_back((r.*product_info(q).values)[i]);
                if (const Uncertainty *u = r.uncertainty.get())
                    for (const Product q : kSpreadProducts)
                        row.push_back((u->*product_info(q).spread).sigma[i]);
                for (double v : row) {
                    if (std::isnan(v))
                        std::fputc(',', csv);
                    else
                        std::fprintf(csv, ",%.10g", v);
                }
                std::fputc('\n', csv);
            }
        }
        const std::string aod = !d.retrieved ? "-"
                                : r.uncertainty
                                    ? g(r.aerosol_od) + " +- " + g(r.uncertainty->aod_sigma)
                                    : g(r.aerosol_od);
        std::printf("%s  %zu file%s  reference %.6g km  aerosol optical depth %s%s\n", when.c_str(),
                    d.profile.files.size(), d.profile.files.size() == 1 ? "" : "s",
                    d.retrieved ? r.altitude[r.k_ref] : nan, aod.c_str(),
                    d.retrieved
                        ? (r.warnings.empty() ? ""
                                              : ("  " + std::to_string(r.warnings.size()) +
                                                 " warning" + (r.warnings.size() == 1 ? "" : "s"))
                                                    .c_str())
                        : "  not retrieved");
        files_done += plan.groups[gi].size();
        progress.step(files_done, gi + 1);
    };
    retrieve_series(
        plan, so, [&](const CombinedProfile &p) { return profile_settings(o, p); }, jobs, sink);

    if (csv && std::fclose(csv) != 0)
        throw InputError(o.csv_path + ": cannot write");
    if (nc) {
        for (size_t i = 0; i < all_warnings.size(); ++i)
            nc->add_attribute("warning_" + std::to_string(i + 1), all_warnings[i]);
        nc->close();
    }
    if (quicklook && !ql.time_start.empty()) {
        for (size_t j = 0; j < (ql_bins + k - 1) / k; ++j) {
            // The row's centre, km above sea level.
            const size_t mid = std::min(ql_bins - 1, j * k + k / 2);
            ql.height.push_back(layout.altitude_m[mid] / 1000.0);
        }
        ql.title = plan.reference.site + ", " + channel_name(ds) + ", " +
                   iso_time(static_cast<int64_t>(ql.time_start.front())).substr(0, 10);
        ql.fields = {ql_rcs, ql_beta};
        write_quicklook(o.quicklook_path, ql);
    }
    if (!single) {
        std::printf("series: %zu profiles from %zu files, %zu retrieved, %zu not; channel %s; %s\n",
                    groups, plan.paths.size(), retrieved, failed, channel_name(ds).c_str(),
                    time_basis.c_str());
        for (const std::string &w : plan.warnings)
            std::printf("skipped: %s\n", w.c_str());
        for (const std::string &w : all_warnings)
            if (w.find("skipped") != std::string::npos)
                std::printf("skipped: %s\n", w.c_str());
    }
    print_written(o);
    const bool warned = !plan.warnings.empty() || !all_warnings.empty();
    return o.strict && warned ? 3 : 0;
}

} // namespace kr

namespace kr {

int write_synthetic_series(const Options &o)
{
    if (!o.inputs.empty())
        throw UsageError("--write-synthetic-series writes a synthetic night; give no PROFILE");
    NightOptions n;
    n.count = o.count;
    if (o.given.bins)
        n.bins = o.settings.bins;
    n.noise_seed = o.noise_seed;
    if (o.given.wavelength)
        n.wavelength_nm = o.settings.wavelength / 10.0;
    if (o.series.zenith_deg)
        n.zenith_deg = *o.series.zenith_deg;
    const std::vector<std::string> paths = write_synthetic_night(o.write_synthetic_series, n);
    std::printf("wrote %zu raw files of %u bins to %s (%s to %s UTC, noise seed %llu)\n",
                paths.size(), n.bins, o.write_synthetic_series.c_str(),
                licel_time_text(n.start).c_str(),
                licel_time_text(n.start + n.seconds_per_file * n.count).c_str(),
                static_cast<unsigned long long>(n.noise_seed));
    return 0;
}

} // namespace kr
