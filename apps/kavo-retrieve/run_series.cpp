#include "run_series.h"

#include "beam.h"
#include "checks.h"
#include "civil_time.h"
#include "errors.h"
#include "format.h"
#include "input/licel.h"
#include "input/series.h"
#include "output/csv.h"
#include "output/name_pattern.h"
#include "output/netcdf.h"
#include "output/plot.h"
#include "output/series_outputs.h"
#include "overlap.h"
#include "parallel.h"
#include "pipeline.h"
#include "report.h"
#include "run_profile.h"
#include "series_record.h"
#include "series_retrieval.h"
#include "settings_table.h"
#include "synthetic_night.h"
#include "uncertainty.h"

#include <algorithm>
#include <any>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>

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

// --strict does not reach the reader: a file that cannot take part is
// skipped whatever it says (the exit status then 4), and a warning with
// --strict makes the status 3.
SeriesOptions series_options(const Options &o)
{
    SeriesOptions so = series_reader_options(o);
    so.split = o.split;
    return so;
}

// The variable of the tests that makes a series fail when the profile of
// the named raw file reaches the outputs.
constexpr const char *kTestFailVariable = "KAVO_RETRIEVE_TEST_FAIL_AT";

std::string base_name(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

int list_raw_files(const std::vector<std::string> &paths, uint64_t max_bins)
{
    int status = 0;
    for (const std::string &p : paths) {
        try {
            std::fputs(list_datasets(read_licel_file(p, max_bins), p).c_str(), stdout);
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
    if (!o.series.glue.empty())
        throw UsageError("--raw writes one dataset as recorded; --glue joins two for the "
                         "retrieval (--channel names the one to write)");
    const LicelFile f = read_licel_file(paths[0], o.series.max_bins);
    const size_t k = select_channel(
        f.header, series_reader_options(o).channel,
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
    sp.retrieval_status = profile_status(d);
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
        if (const Uncertainty *u = r.uncertainty.get()) {
            sp.backscatter_uncertainty = u->beta_total.sigma;
            sp.aerosol_backscatter_uncertainty = u->beta_aerosol.sigma;
            sp.aerosol_extinction_uncertainty = u->ext_aerosol.sigma;
            sp.optical_depth_uncertainty = u->optical_depth.sigma;
            sp.backscatter_p16 = u->beta_total.p16;
            sp.aerosol_backscatter_p16 = u->beta_aerosol.p16;
            sp.aerosol_extinction_p16 = u->ext_aerosol.p16;
            sp.optical_depth_p16 = u->optical_depth.p16;
            sp.backscatter_p84 = u->beta_total.p84;
            sp.aerosol_backscatter_p84 = u->beta_aerosol.p84;
            sp.aerosol_extinction_p84 = u->ext_aerosol.p84;
            sp.optical_depth_p84 = u->optical_depth.p84;
            sp.aerosol_optical_depth_uncertainty = u->aod_sigma;
            sp.aerosol_optical_depth_p16 = u->aod_p16;
            sp.aerosol_optical_depth_p84 = u->aod_p84;
        }
    } else {
        const std::vector<double> none(n, nan);
        sp.range_corrected_signal = sp.backscatter = sp.aerosol_backscatter = none;
        sp.aerosol_extinction = sp.optical_depth = sp.molecular_backscatter = none;
        sp.retrieval_flag.assign(n, kBinAboveReference);
        sp.reference_altitude = sp.aerosol_optical_depth = nan;
        if (with_uncertainty)
            for (std::vector<double> *v :
                 {&sp.backscatter_uncertainty, &sp.aerosol_backscatter_uncertainty,
                  &sp.aerosol_extinction_uncertainty, &sp.optical_depth_uncertainty,
                  &sp.backscatter_p16, &sp.aerosol_backscatter_p16, &sp.aerosol_extinction_p16,
                  &sp.optical_depth_p16, &sp.backscatter_p84, &sp.aerosol_backscatter_p84,
                  &sp.aerosol_extinction_p84, &sp.optical_depth_p84})
                *v = none;
    }
    return sp;
}

namespace {

// The grid all profiles of the series share and the file's metadata: the
// core's record of the series (the settings, where each came from, the
// station and the channel), with the program as the source and at the head
// of the history, and the station file read.
SeriesLayout series_layout(const Options &o, const SeriesPlan &plan)
{
    // --split is the command line's: the series' groups are cut by it.
    RunSettings run = o;
    run.series.split = o.split;
    SeriesRecord rec = series_record(run, plan);
    SeriesLayout layout;
    layout.range_m = std::move(rec.range_m);
    layout.height_m = std::move(rec.height_m);
    layout.altitude_m = std::move(rec.altitude_m);
    layout.signal_units = rec.signal_units;
    for (auto &a : rec.attributes) {
        if (a.first == "history")
            a.second = program_version() + ": " + a.second;
        layout.attributes.push_back(a);
        if (a.first == "title")
            layout.attributes.push_back({"source", version_text()});
    }
    layout.with_uncertainty = rec.with_uncertainty;
    layout.station = StationPosition{rec.latitude_deg, rec.longitude_deg, rec.station_altitude_m};
    if (o.settings.sounding) {
        for (std::pair<std::string, std::string> &a : layout.attributes)
            if (a.first == "ground_temperature" || a.first == "ground_pressure")
                a.second = "not used: the molecular atmosphere is the sounding's";
        const Metadata sounding = sounding_metadata(o.settings);
        layout.attributes.insert(layout.attributes.end(), sounding.begin(), sounding.end());
    }
    layout.station = StationPosition{rec.latitude_deg, rec.longitude_deg, rec.station_altitude_m};
    if (o.station) {
        layout.attributes.push_back({"station_file", o.station->text});
        layout.attributes.push_back({"station_file_sha256", o.station->sha256});
    }
    // The netCDF file's storage; a chunk of too many values is told by the
    // options that made it.
    const size_t n = layout.range_m.size();
    layout.compression = o.compression.value_or(SeriesLayout::kDefaultCompression);
    layout.chunk_profiles = o.chunk_profiles.value_or(SeriesLayout::kDefaultChunkProfiles);
    layout.chunk_bins = o.chunk_bins.value_or(SeriesLayout::kDefaultChunkBins);
    const size_t chunk_bins = std::min(layout.chunk_bins, std::max<size_t>(n, 1));
    if (layout.chunk_profiles > kMaxChunkValues / chunk_bins)
        throw UsageError("--chunk-profiles " + std::to_string(layout.chunk_profiles) +
                         " x --chunk-bins " + std::to_string(layout.chunk_bins) +
                         (chunk_bins < layout.chunk_bins
                              ? " (the profile's " + std::to_string(chunk_bins) + " bins)"
                              : std::string()) +
                         ": a chunk of more than " + std::to_string(kMaxChunkValues) +
                         " values; expected fewer profiles or bins a chunk");
    layout.number_attributes = rec.number_attributes;
    return layout;
}

// The quicklook's settings of the command line.
QuicklookOptions quicklook_options(const Options &o)
{
    QuicklookOptions q;
    if (o.plot_top_km)
        q.top_km = *o.plot_top_km;
    q.colour_ranges = o.colour_ranges;
    return q;
}

// The station file of the run, for the outputs' records.
InputRecord station_record(const Options &o)
{
    InputRecord info;
    if (o.station) {
        info.station_path = o.station->path;
        info.station_text = o.station->text;
        info.station_sha256 = o.station->sha256;
    }
    return info;
}

// The second that holds the middle of start .. stop, (start + stop) / 2
// rounded down: a profile of 23:59:59 to 00:00:00 is of the day before.
int64_t mid_second(int64_t start, int64_t stop)
{
    const int64_t sum = start + stop;
    return (sum >= 0 ? sum : sum - 1) / 2;
}

// The periods of --split that a profile of the plan may be of, ascending:
// those from each group's first start to its last stop, UTC, between which
// the profile's middle lies whichever of its files are read.
std::vector<int64_t> split_periods(const SeriesPlan &plan, const SeriesOptions &so)
{
    std::vector<int64_t> periods;
    for (const std::vector<size_t> &g : plan.groups) {
        const int64_t first = recorder_to_utc(plan.starts[g.front()], so.utc_offset_hours);
        const int64_t last = recorder_to_utc(plan.stops[g.back()], so.utc_offset_hours);
        for (int64_t p = period_start(first, so.split); p <= last;
             p = next_period_start(p, so.split))
            if (periods.empty() || periods.back() < p)
                periods.push_back(p);
    }
    return periods;
}

// A series of one profile: the profile's own outputs (CSV, plot) and
// summary, with where its values came from.
void write_single_profile(const Options &o, const SeriesItem &d, const SeriesPlan &plan,
                          const std::string &time_basis, OutputSet &outputs)
{
    const std::string when = iso_time(d.profile.start);
    InputRecord info = station_record(o);
    info.source = d.profile.files.front();
    info.station = plan.reference.site + ", " + series_channel_name(plan) + ", " + when;
    info.read_notes = "channel " + series_channel_name(plan) + ", " +
                      std::to_string(d.profile.shots) + " shots, " + d.profile.unit + ", " +
                      time_basis + " " + when;
    if (d.profile.glue)
        info.read_notes +=
            "; glued: " + glue_text(*d.profile.glue, d.r.altitude,
                                    plan.reference.datasets[plan.dataset].device_id,
                                    plan.reference.datasets[*plan.glue_photon].device_id);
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
    write_profile_outputs(o, info, d.r, d.settings, nullptr, outputs);
    print_summary(d.r, d.settings, info);
}

// A profile's record for the outputs (series_profile) and what each output
// made of it, in the outputs' order, made by the thread that retrieved it.
struct HostRecord {
    SeriesProfile sp;
    std::vector<std::any> prepared;
};

// One line a profile of a series on standard output.
void print_profile_line(const SeriesItem &d)
{
    const Retrieval &r = d.r;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string when = iso_time(d.profile.start);
    const std::string aod = !d.retrieved    ? "-"
                            : r.uncertainty ? g(r.aerosol_od) + " +- " + g(r.uncertainty->aod_sigma)
                                            : g(r.aerosol_od);
    std::printf("%s  %zu file%s  reference %.6g km  aerosol optical depth %s%s\n", when.c_str(),
                d.profile.files.size(), d.profile.files.size() == 1 ? "" : "s",
                d.retrieved ? r.altitude[r.k_ref] : nan, aod.c_str(),
                d.retrieved
                    ? (r.warnings.empty() ? ""
                                          : ("  " + std::to_string(r.warnings.size()) + " warning" +
                                             (r.warnings.size() == 1 ? "" : "s"))
                                                .c_str())
                    : "  not retrieved");
}

} // namespace

int run_series(Options o, const std::vector<std::string> &paths)
{
    SeriesPlan plan = plan_series(paths, series_options(o));
    // The channel's own dead time and bin shift, once the plan has found it.
    SeriesOptions so = channel_reader_options(o, plan);
    so.split = o.split;
    for (const std::string &w : plan.warnings)
        std::fprintf(stderr, "kavo-retrieve: warning: %s\n", w.c_str());
    const size_t groups = plan.groups.size();
    const bool single =
        groups == 1 && !o.named.netcdf && !o.named.quicklook && o.split == TimePeriod::none;
    apply_default_outputs(o, !single);
    if (!single && (o.named.plot))
        throw UsageError("--plot draws one profile; a series of " + std::to_string(groups) +
                         " profiles has --quicklook");
    // The outputs in force, now that the defaults are known, before any is
    // made: with --split every period's names.
    if (o.split == TimePeriod::none)
        check_outputs(o, paths, true);
    else
        check_split_outputs(o, paths, split_periods(plan, so));
    const unsigned jobs = o.jobs ? o.jobs : default_jobs();

    const std::string time_basis = time_basis_text(so);
    const SeriesLayout layout = series_layout(o, plan);
    const size_t n = layout.range_m.size();
    const Settings &base = o.settings;

    // The outputs, each fed every profile in time order, and committed
    // together at the end: a run that fails leaves the previous ones.
    // With --split a set of them a period, made when its first profile
    // comes and committed when the next period's does (or at the end).
    // The pool's threads compress the netCDF files' chunks (tasks), made
    // before the outputs and dropped after them.
    TaskQueue tasks;
    const bool split = o.split != TimePeriod::none;
    const bool with_netcdf = !o.netcdf_path.empty() && (netcdf_available() || !o.netcdf_is_default);
    const bool with_csv = !single && !o.csv_path.empty();
    const bool with_quicklook =
        !o.quicklook_path.empty() && (plots_available() || !o.quicklook_is_default);
    std::vector<std::string> csv_header;
    if (with_csv) {
        csv_header = {
            "program: " + version_text(),
            "time: the middle of each profile, (start + stop) / 2, as the netCDF file's time; " +
                time_basis,
            "channel: " + series_channel_name(plan),
            "height_km: height above the station (km), of the bin's centre; the station " +
                plan.reference.site + " is " + g(plan.reference.altitude_m) + " m above sea level"};
        for (const auto &[key, value] : station_metadata(station_record(o)))
            csv_header.push_back(key + ": " + value);
        for (const auto &m : sounding_metadata(base))
            csv_header.push_back(m.first + ": " + m.second);
    }
    const std::string title =
        plan.reference.site + ", " +
        (plan.glue_photon ? series_channel_name(plan)
                          : channel_title(plan.reference.datasets[plan.dataset]));
    const QuicklookOptions quicklook = quicklook_options(o);
    // The outputs of one set of files, each name given by `name` from the
    // option's (a pattern with --split).
    const auto make_outputs = [&](const std::function<std::string(const std::string &)> &name) {
        std::vector<std::unique_ptr<SeriesOutput>> made;
        if (with_netcdf)
            made.push_back(netcdf_series_output(name(o.netcdf_path), layout, &tasks));
        else if (!o.netcdf_path.empty() && !split)
            std::fprintf(stderr, "kavo-retrieve: note: built without netCDF, no %s written\n",
                         o.netcdf_path.c_str());
        if (with_csv)
            made.push_back(csv_series_output(name(o.csv_path), csv_header, base.mc != 0));
        if (with_quicklook)
            made.push_back(
                quicklook_series_output(name(o.quicklook_path), layout, title, quicklook));
        else if (!o.quicklook_path.empty() && !split)
            std::fprintf(stderr,
                         "kavo-retrieve: note: built without cairo, no quicklook written\n");
        return made;
    };
    std::vector<std::unique_ptr<SeriesOutput>> outputs;
    OutputSet single_outputs;
    if (!split) {
        outputs = make_outputs([](const std::string &path) { return path; });
    } else {
        if (!o.netcdf_path.empty() && !with_netcdf)
            std::fprintf(stderr, "kavo-retrieve: note: built without netCDF, no %s written\n",
                         o.netcdf_path.c_str());
        if (!o.quicklook_path.empty() && !with_quicklook)
            std::fprintf(stderr,
                         "kavo-retrieve: note: built without cairo, no quicklook written\n");
    }
    SeriesRun run;
    std::vector<std::string> &all_warnings = run.warnings;
    run.skipped = plan.skipped;
    size_t retrieved = 0, failed = 0;
    // Files named that took no part: dropped while planning, or skipped
    // when their profile was read.
    size_t skipped = paths.size() - plan.paths.size();
    Progress progress(plan.paths.size(), !o.quiet && KR_ISATTY(KR_FILENO(stderr)));
    size_t files_done = 0;
    const bool stdout_tty = KR_ISATTY(KR_FILENO(stdout)) != 0;
    const char *fail_at = std::getenv(kTestFailVariable);

    // With --split: the period being written, its outputs and what they
    // record.
    struct Period {
        int64_t start = 0; // UTC
        std::vector<std::string> names;
        std::vector<std::unique_ptr<SeriesOutput>> outputs;
        SeriesRun run;
        size_t retrieved = 0;
    };
    std::optional<Period> period;
    // The period's outputs finished and committed, or with no profile
    // retrieved dropped (their temporaries removed) with a warning.
    const auto close_period = [&] {
        if (!period)
            return;
        if (period->retrieved > 0) {
            for (const std::unique_ptr<SeriesOutput> &out : period->outputs)
                out->finish(period->run);
            for (const std::unique_ptr<SeriesOutput> &out : period->outputs)
                out->commit();
            std::string w;
            for (const std::string &name : period->names)
                w += " " + name;
            if (!w.empty())
                std::printf("wrote:%s\n", w.c_str());
        } else {
            std::string names;
            for (const std::string &name : period->names)
                names += (names.empty() ? "" : ", ") + name;
            const std::string w = period_text(period->start, o.split) + ": no profile retrieved; " +
                                  (names.empty() ? std::string("nothing") : names) + " not written";
            progress.clear();
            std::fprintf(stderr, "kavo-retrieve: warning: %s\n", w.c_str());
            all_warnings.push_back(w);
        }
        period.reset();
    };
    // The outputs of the period starting at `start`, and the files of it
    // that planning skipped (by their start; those without one are named
    // in every period's).
    const auto open_period = [&](int64_t start) {
        period.emplace();
        period->start = start;
        const auto name = [&](const std::string &pattern) {
            period->names.push_back(expand_name_pattern(pattern, start));
            return period->names.back();
        };
        period->outputs = make_outputs(name);
        for (const SkippedFile &f : plan.skipped)
            if (!f.start || period_start(*f.start, o.split) == start)
                period->run.skipped.push_back(f);
    };

    auto sink = [&](size_t gi, SeriesItem &d) {
        const std::string when = iso_time(d.profile.start);
        skipped += plan.groups[gi].size() - d.profile.files.size();
        if (split) {
            // The period of the profile's middle; of a profile with no
            // file left, that of its files' start.
            const int64_t t =
                d.profile.empty()
                    ? recorder_to_utc(plan.starts[plan.groups[gi].front()], so.utc_offset_hours)
                    : mid_second(d.profile.start, d.profile.stop);
            const int64_t start = period_start(t, o.split);
            if (period && period->start != start)
                close_period();
            if (!period)
                open_period(start);
            if (d.retrieved)
                ++period->retrieved;
        }
        SeriesRun &record = split ? period->run : run;
        record.skipped.insert(record.skipped.end(), d.skipped.begin(), d.skipped.end());
        if (fail_at)
            for (size_t k : plan.groups[gi])
                if (base_name(plan.paths[k]) == fail_at)
                    throw InputError(plan.paths[k] + ": the run fails here (" + kTestFailVariable +
                                     ", a test)");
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
        // A series of one profile that was not retrieved is an error,
        // told once, as the error.
        if (single && !d.retrieved)
            throw InputError(d.error);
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
            write_single_profile(o, d, plan, time_basis, single_outputs);
            return;
        }
        if (split) {
            // A period's outputs are made on this thread: what each makes
            // of the profile is too.
            SeriesProfile sp =
                series_profile(d, n, plan.reference.altitude_m, layout.with_uncertainty);
            for (const std::unique_ptr<SeriesOutput> &out : period->outputs) {
                std::any prepared = out->prepare(sp);
                out->add(d, sp, prepared);
            }
        } else {
            HostRecord &rec = *std::any_cast<HostRecord>(&d.host);
            for (size_t k = 0; k < outputs.size(); ++k)
                outputs[k]->add(d, rec.sp, rec.prepared[k]);
        }
        print_profile_line(d);
        files_done += plan.groups[gi].size();
        progress.step(files_done, gi + 1);
    };
    SeriesHooks hooks;
    // The profile's record and what each output makes of it, on the thread
    // that retrieved it (the outputs' prepare only reads what is fixed).
    hooks.prepare = [&](size_t, SeriesItem &d) {
        if (single || split || d.profile.empty())
            return;
        HostRecord rec;
        rec.sp = series_profile(d, n, plan.reference.altitude_m, layout.with_uncertainty);
        for (const std::unique_ptr<SeriesOutput> &out : outputs)
            rec.prepared.push_back(out->prepare(rec.sp));
        d.host = std::move(rec);
    };
    hooks.tasks = &tasks;
    // Nothing usable (below): the outputs are not finished, nor replaced.
    // Finished while the pool's threads still compress their last chunks.
    hooks.at_end = [&] {
        close_period();
        if (retrieved > 0)
            for (const std::unique_ptr<SeriesOutput> &out : outputs)
                out->finish(run);
    };
    retrieve_series(
        plan, so, [&](const CombinedProfile &p) { return profile_settings(o, p); }, jobs, sink,
        hooks);
    if (!single && o.station)
        std::printf("%s\n", station_summary(station_record(o)).c_str());
    if (!single || skipped > 0) {
        const std::string skipped_text =
            skipped
                ? "; " + std::to_string(skipped) + (skipped == 1 ? " file" : " files") + " skipped"
                : std::string();
        std::printf("series: %zu profiles from %zu files, %zu retrieved, %zu not%s; channel %s; "
                    "%s\n",
                    groups, paths.size() - skipped, retrieved, failed, skipped_text.c_str(),
                    series_channel_name(plan).c_str(), time_basis.c_str());
    }
    // Every warning went to standard error once, as it was found; the
    // summary counts them.
    print_warning_count(plan.warnings.size() + all_warnings.size());
    if (retrieved == 0) {
        std::fprintf(stderr,
                     "kavo-retrieve: error: no profile of the series could be retrieved; no "
                     "output written\n");
        return 1;
    }
    for (const std::unique_ptr<SeriesOutput> &out : outputs)
        out->commit();
    single_outputs.commit();
    if (!split)
        print_written(o);
    // 1 (nothing usable) was told above; then files skipped, then
    // warnings with --strict (a profile not retrieved is one).
    if (skipped > 0)
        return 4;
    const bool warned = !plan.warnings.empty() || !all_warnings.empty();
    return o.strict && warned ? 3 : 0;
}

} // namespace kr

namespace kr {

int write_synthetic_series(const Options &o)
{
    NightOptions n;
    n.count = o.count;
    if (o.given.bins)
        n.bins = o.settings.bins;
    n.noise_seed = o.noise_seed;
    if (o.given.wavelength)
        n.wavelength_nm = o.settings.wavelength / 10.0;
    if (o.series.zenith_deg)
        n.zenith_deg = *o.series.zenith_deg;
    if (!o.series.site.empty())
        n.site = o.series.site;
    if (o.night_altitude_m)
        n.altitude_m = *o.night_altitude_m;
    if (o.night_start)
        n.start = *o.night_start;
    n.cloud = o.night_cloud;
    const std::vector<std::string> paths = write_synthetic_night(o.write_synthetic_series, n);
    std::printf("wrote %zu raw files of %u bins to %s (%s to %s UTC, noise seed %llu)\n",
                paths.size(), n.bins, o.write_synthetic_series.c_str(),
                licel_time_text(n.start).c_str(),
                licel_time_text(n.start + n.seconds_per_file * n.count).c_str(),
                static_cast<unsigned long long>(n.noise_seed));
    return 0;
}

} // namespace kr
