#include "options.h"

#include "civil_time.h"
#include "format.h"
#include "glue.h"
#include "output/name_pattern.h"
#include "output/netcdf.h"
#include "output/output_file.h"
#include "output/plot.h"
#include "plausibility.h"
#include "products.h"
#include "rayleigh.h"
#include "settings_table.h"
#include "synthetic.h"
#include "synthetic_night.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace kr {

namespace {

using CommandLineEntry = SettingEntry<Options>;
using V = SettingValue;

const char *const kSeriesOutputs = "--netcdf and --quicklook write a series of raw recorder "
                                   "files; a text profile has --csv and --plot";
const char *const kSplitText = "--split writes a series of raw recorder files a file a period; "
                               "{input} is a text profile";
const char *const kSplitBuiltin = "--split writes a series of raw recorder files a file a "
                                  "period; give them";
const char *const kNightWriter = "--write-synthetic-series writes a synthetic night; give no "
                                 "PROFILE";

const char *const kNightHeader = "--altitude and --start write the header of "
                                 "--write-synthetic-series";

const char *const kNightCloud = "--cloud puts a cloud into the night of "
                                "--write-synthetic-series";

const char *const kStationText = "--station holds the settings of a station's raw recorder "
                                 "files; {input} is a text profile";
const char *const kStationBuiltin = "--station holds the settings of a station's raw recorder "
                                    "files; give them";

// "2026-12-23T18:00:00" (a trailing Z allowed) as seconds since 1970 UTC;
// UsageError naming the option otherwise.
int64_t parse_utc_time(const char *option, const std::string &text)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    char tail = 0;
    const int got =
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &sec, &tail);
    const bool ok = (got == 6 || (got == 7 && tail == 'Z' && text.back() == 'Z')) &&
                    text.size() == (got == 7 ? 20u : 19u) && y >= 1970 && y <= 9999 && mo >= 1 &&
                    mo <= 12 && d >= 1 && h <= 23 && h >= 0 && mi >= 0 && mi <= 59 && sec >= 0 &&
                    sec <= 59 && d <= 31;
    const int64_t days = ok ? days_from_civil(y, mo, d) : 0;
    int64_t yy = 0;
    int mm = 0, dd = 0;
    if (ok)
        civil_from_days(days, yy, mm, dd);
    if (!ok || mm != mo || dd != d)
        throw UsageError(std::string(option) + " '" + text +
                         "': expected a UTC time YYYY-MM-DDTHH:MM:SS from 1970 on");
    return days * 86400 + h * 3600 + mi * 60 + sec;
}

// "PANEL=LOW:HIGH" of --color-range, checked: a panel of the quicklook
// (given once), finite limits, LOW below HIGH and above 0 (the panels'
// scales are logarithmic).  UsageError naming the option otherwise.
ColourRange parse_colour_range(const std::string &text, const std::vector<ColourRange> &before)
{
    std::string panels;
    for (const Product p : kQuicklookProducts)
        panels += (panels.empty() ? "" : ", ") + std::string(product_info(p).name);
    const std::string option = "--color-range " + text;
    const size_t eq = text.find('='), colon = text.find(':', eq == std::string::npos ? 0 : eq);
    if (eq == std::string::npos || colon == std::string::npos)
        throw UsageError(option + ": expected PANEL=LOW:HIGH, PANEL one of the quicklook's " +
                         panels);
    ColourRange c;
    c.panel = text.substr(0, eq);
    bool known = false;
    for (const Product p : kQuicklookProducts)
        known |= c.panel == product_info(p).name;
    if (!known)
        throw UsageError(option + ": no panel '" + c.panel + "'; the quicklook's panels are " +
                         panels);
    for (const ColourRange &b : before)
        if (b.panel == c.panel)
            throw UsageError(option + ": the panel " + c.panel +
                             " has a colour range already; give one a panel");
    const auto number = [&](const std::string &t, double &v) {
        char *end = nullptr;
        v = std::strtod(t.c_str(), &end);
        if (t.empty() || *end != '\0' || !std::isfinite(v))
            throw UsageError(option + ": expected PANEL=LOW:HIGH with finite numbers, found '" + t +
                             "'");
    };
    number(text.substr(eq + 1, colon - eq - 1), c.low);
    number(text.substr(colon + 1), c.high);
    if (!(c.low < c.high))
        throw UsageError(option + ": LOW must lie below HIGH");
    if (!(c.low > 0))
        throw UsageError(option + ": the panel's colours are on a log scale; expected LOW above 0");
    return c;
}

// --compression LEVEL: zlib's levels, 0 for none.
constexpr Setting compression_setting()
{
    Setting s = Setting::choice("compression", "0|1|2|3|4|5|6|7|8|9");
    s.metavar = "LEVEL";
    return s;
}

// The command line's own options, in the settings table's form.  The order
// is that of their refusals: the first that does not fit the input is told.
const CommandLineEntry kCommandLine[] = {
    {Setting::flag("list")
         .helps("print each file's datasets and header")
         .only_for(kRawFiles)
         .refused(InputKind::text, "--list reads raw recorder files; {input} is a text profile")
         .refused(InputKind::builtin, "--list reads raw recorder files; give one"),
     [](Options &o, const V &v) { o.list = v.n != 0; },
     [](const Options &o) { return V::of_flag(o.list); }},
    {Setting::flag("raw")
         .helps("write the channel's samples in physical units (mV or MHz) as CSV (range_km,value) "
                "to standard output or --csv FILE")
         .only_for(kRawFiles)
         .refused(InputKind::text, "--raw reads raw recorder files; {input} is a text profile")
         .refused(InputKind::builtin, "--raw reads raw recorder files; give one"),
     [](Options &o, const V &v) { o.raw = v.n != 0; },
     [](const Options &o) { return V::of_flag(o.raw); }},
    {Setting::text("netcdf", "FILE")
         .helps("the series as CF-1.8 netCDF-4")
         .only_for(kRawFiles)
         .refused(InputKind::text, kSeriesOutputs)
         .refused(InputKind::builtin, kSeriesOutputs),
     [](Options &o, const V &v) { o.netcdf_path = v.word; },
     [](const Options &o) { return V::of_word(o.netcdf_path); }},
    {compression_setting()
         .by_default("2")
         .helps("the netCDF file's (time, range) variables deflated at LEVEL (zlib's: 1 "
                "fastest, 9 smallest) after the shuffle; 0: no filters")
         .only_for(kRawFiles),
     [](Options &o, const V &v) { o.compression = std::stoi(v.word); },
     [](const Options &o) {
         return o.compression ? V::of_word(std::to_string(*o.compression)) : V();
     }},
    {Setting::count("chunk_profiles", 100000, "profiles")
         .at_least(1, "expected 1 or more profiles a chunk")
         .by_default("60")
         .helps("the netCDF file's chunks along time: N profiles")
         .only_for(kRawFiles),
     [](Options &o, const V &v) { o.chunk_profiles = static_cast<size_t>(v.n); },
     [](const Options &o) { return o.chunk_profiles ? V::of_count(*o.chunk_profiles) : V(); }},
    {Setting::count("chunk_bins", 10000000, "bins")
         .at_least(1, "expected 1 or more bins a chunk")
         .by_default("1000")
         .helps("the netCDF file's chunks along range: N bins, at most the profile's")
         .only_for(kRawFiles),
     [](Options &o, const V &v) { o.chunk_bins = static_cast<size_t>(v.n); },
     [](const Options &o) { return o.chunk_bins ? V::of_count(*o.chunk_bins) : V(); }},
    {Setting::text("quicklook", "FILE")
         .helps("the time-height picture (.png, .svg, .pdf)")
         .only_for(kRawFiles)
         .refused(InputKind::text, kSeriesOutputs)
         .refused(InputKind::builtin, kSeriesOutputs),
     [](Options &o, const V &v) { o.quicklook_path = v.word; },
     [](const Options &o) { return V::of_word(o.quicklook_path); }},
    {Setting::choice("split", "hour|day|month")
         .helps("write the series' outputs a file a UTC hour, day or month, each with the "
                "profiles whose middle lies in it; the names of --out, --netcdf, --quicklook "
                "and --csv are patterns of the period's fields")
         .only_for(kRawFiles)
         .refused(InputKind::text, kSplitText)
         .refused(InputKind::builtin, kSplitBuiltin),
     [](Options &o, const V &v) {
         o.split = v.word == "hour"  ? TimePeriod::hour
                   : v.word == "day" ? TimePeriod::day
                                     : TimePeriod::month;
     },
     [](const Options &o) {
         return o.split == TimePeriod::none ? V() : V::of_word(period_word(o.split));
     }},
    {Setting::text("color_range", "PANEL=LOW:HIGH")
         .spelt("--color-range", "--colour-range")
         .helps("one quicklook panel's colour scale, LOW to HIGH in the panel's units, the same "
                "for every run (two days compare by eye); repeatable, once a panel")
         .default_is("each panel's 1st to 99th percentiles")
         .only_for(kRawFiles),
     [](Options &o, const V &v) {
         o.colour_ranges.push_back(parse_colour_range(v.word, o.colour_ranges));
     },
     [](const Options &o) {
         std::string t;
         for (const ColourRange &c : o.colour_ranges)
             t += (t.empty() ? "" : ",") + c.panel + "=" + format::g(c.low, 17) + ":" +
                  format::g(c.high, 17);
         return t.empty() ? V() : V::of_word(t);
     }},
    {Setting::text("station", "FILE")
         .helps("the station's settings and channels, a TOML file read before the options, "
                "which override it")
         .only_for(kRawFiles)
         .refused(InputKind::text, kStationText)
         .refused(InputKind::builtin, kStationBuiltin),
     [](Options &o, const V &v) {
         if (v.word.empty())
             throw UsageError("--station: expected a file name, not an empty one");
         o.station_path = v.word;
     },
     [](const Options &o) { return V::of_word(o.station_path); }},
    {Setting::flag("quiet").helps("no progress line on a terminal"),
     [](Options &o, const V &v) { o.quiet = v.n != 0; },
     [](const Options &o) { return V::of_flag(o.quiet); }},
    {Setting::text("write_synthetic_series", "DIR")
         .helps("write a synthetic night of raw files")
         .only_for(kBuiltinOnly)
         .refused(InputKind::text, kNightWriter)
         .refused(InputKind::raw, kNightWriter),
     [](Options &o, const V &v) { o.write_synthetic_series = v.word; },
     [](const Options &o) { return V::of_word(o.write_synthetic_series); }},
    {Setting::count("count", 100000, "files")
         .at_least(1, "expected 1 or more files")
         .by_default("60")
         .helps("files of --write-synthetic-series"),
     [](Options &o, const V &v) { o.count = static_cast<uint32_t>(v.n); },
     [](const Options &o) { return V::of_count(o.count); }},
    // The night's header (and --site, a setting of the series).
    {Setting::real("altitude", "m", "M")
         .default_is("200")
         .helps("station altitude above sea level, m, in the header of --write-synthetic-series")
         .only_for(kBuiltinOnly)
         .refused(InputKind::text, kNightHeader)
         .refused(InputKind::raw, kNightHeader),
     [](Options &o, const V &v) { o.night_altitude_m = v.x; },
     [](const Options &o) { return o.night_altitude_m ? V::of_real(*o.night_altitude_m) : V(); }},
    {Setting::text("start", "TIME")
         .default_is("2026-12-23T18:00:00")
         .helps("start of the first file of --write-synthetic-series, UTC, as "
                "YYYY-MM-DDTHH:MM:SS")
         .only_for(kBuiltinOnly)
         .refused(InputKind::text, kNightHeader)
         .refused(InputKind::raw, kNightHeader),
     [](Options &o, const V &v) { o.night_start = parse_utc_time("--start", v.word); },
     [](const Options &o) {
         return o.night_start ? V::of_count(static_cast<uint64_t>(*o.night_start)) : V();
     }},
    {Setting::flag("cloud")
         .helps("in the middle third of --write-synthetic-series, a cloud of 25 sr at 5-5.5 km "
                "(optical depth 0.3) in place of the smoke layer of 50 sr at 4.5-5.5 km")
         .only_for(kBuiltinOnly)
         .refused(InputKind::text, kNightCloud)
         .refused(InputKind::raw, kNightCloud),
     [](Options &o, const V &v) { o.night_cloud = v.n != 0; },
     [](const Options &o) { return V::of_flag(o.night_cloud); }},
    // With raw files it is named in the common refusal, with the options of
    // text profiles.
    {Setting::text("write_synthetic", "FILE")
         .helps("also write the built-in raw record (range km, sample) as CSV, a valid PROFILE")
         .only_for(kBuiltinOnly)
         .refused(InputKind::text,
                  "--write-synthetic writes the built-in profile; give no PROFILE"),
     [](Options &o, const V &v) { o.write_synthetic = v.word; },
     [](const Options &o) { return V::of_word(o.write_synthetic); }},
    // Also the night writer's.
    {Setting::seed("noise_seed", "K")
         .default_is("1")
         .helps("seed of the synthetic shot noise")
         .only_for(kBuiltinOnly)
         .refused(InputKind::text, "--noise-seed seeds the noise of the built-in profile or of "
                                   "--write-synthetic-series; a PROFILE has its own")
         .refused(InputKind::raw, "--noise-seed seeds the noise of the built-in profile or of "
                                  "--write-synthetic-series; raw recorder files have their own"),
     [](Options &o, const V &v) {
         o.noise_seed = v.n;
         o.noise_seed_given = true;
     },
     [](const Options &o) { return o.noise_seed_given ? V::of_count(o.noise_seed) : V(); }},
    {Setting::text("out", "PREFIX")
         .by_default("kavo-retrieve")
         .helps("write PREFIX.csv and PREFIX.svg, for a series PREFIX.nc and PREFIX.png"),
     [](Options &o, const V &v) {
         o.out_prefix = v.word;
         o.named.out = true;
     },
     [](const Options &o) { return V::of_word(o.out_prefix); }},
    {Setting::text("csv", "FILE")
         .helps("the retrieved profile as CSV: a '#' header of every setting and warning, empty "
                "fields where nothing was retrieved"),
     [](Options &o, const V &v) {
         o.csv_path = v.word;
         o.named.csv = true;
     },
     [](const Options &o) { return V::of_word(o.csv_path); }},
    {Setting::text("plot", "FILE").helps("the plot: .png, .svg or .pdf"),
     [](Options &o, const V &v) {
         o.plot_path = v.word;
         o.named.plot = true;
     },
     [](const Options &o) { return V::of_word(o.plot_path); }},
    {Setting::real("plot_top", "km", "KM")
         .positive()
         .default_is("the top of the profile for --plot, 15 km for --quicklook")
         .helps("the top of the plot and the quicklook, a height above the station as --z-ref"),
     [](Options &o, const V &v) { o.plot_top_km = v.x; },
     [](const Options &o) { return o.plot_top_km ? V::of_real(*o.plot_top_km) : V(); }},
    {Setting::text("svg", "FILE").helps("the same as --plot"),
     [](Options &o, const V &v) {
         o.plot_path = v.word;
         o.named.plot = true;
     },
     [](const Options &o) { return V::of_word(o.plot_path); }},
    {Setting::flag("strict").helps("any warning makes the exit status 3; a series still skips "
                                   "the files it cannot use (status 4)"),
     [](Options &o, const V &v) { o.strict = v.n != 0; },
     [](const Options &o) { return V::of_flag(o.strict); }},
    {Setting::flag("version").helps("show the version and the features built in"),
     [](Options &o, const V &v) { o.version = v.n != 0; },
     [](const Options &o) { return V::of_flag(o.version); }},
    {Setting::flag("help").spelt("--help", "-h").helps("show this help and exit"),
     [](Options &o, const V &v) { o.help = v.n != 0; },
     [](const Options &o) { return V::of_flag(o.help); }},
};

// An option of either table.
struct Option {
    const SettingEntry<RunSettings> *core = nullptr;
    const CommandLineEntry *own = nullptr;

    explicit operator bool() const { return core || own; }
    const Setting &setting() const { return core ? core->setting : own->setting; }
    // The core's settings by set_setting, the command line's own the same
    // way; the messages name the option as given.
    void set(Options &o, const std::string &name, const std::string &text) const
    {
        if (core)
            set_setting(o, name, text);
        else
            own->store(o, parse_setting(own->setting, name, text));
    }
};

Option find_option(const std::string &name)
{
    if (const auto *e = settings_table().find(name))
        return {e, nullptr};
    return {nullptr, command_line_table().find(name)};
}

} // namespace

SettingTable<SettingEntry<Options>> command_line_table()
{
    return {kCommandLine, sizeof kCommandLine / sizeof kCommandLine[0]};
}

namespace {

constexpr size_t kHelpWidth = 79;  // columns of --help, at most
constexpr size_t kHelpIndent = 24; // where an option's text starts

// Text wrapped at kHelpWidth after `head` (padded to `indent`, or followed by
// two spaces when longer), later lines indented; runs of spaces within a
// line are kept (two after a full stop).
std::string wrap(const std::string &head, const std::string &text, size_t indent)
{
    std::string out, line = head;
    if (line.size() + 2 > indent)
        line += "  ";
    else
        line.resize(indent, ' ');
    bool words = false;
    for (size_t i = 0; i < text.size();) {
        const size_t word = text.find_first_not_of(' ', i);
        if (word == std::string::npos)
            break;
        const size_t spaces = word - i;
        const size_t stop = std::min(text.find(' ', word), text.size());
        if (words && line.size() + spaces + (stop - word) > kHelpWidth) {
            out += line + "\n";
            line.assign(indent, ' ');
            words = false;
        }
        if (words)
            line.append(spaces, ' ');
        line.append(text, word, stop - word);
        words = true;
        i = stop;
    }
    return out + line + "\n";
}

// An option's lines: its spelling and value, its help, its default and
// what the command line says of it beyond the table (`more`, which brings
// its own punctuation).
std::string option_help(const Setting &s, const std::string &more)
{
    std::string head = "  ";
    if (s.alias)
        head += std::string(s.alias) + ", ";
    head += option_name(s);
    if (s.metavar)
        head += std::string(" ") + s.metavar;
    std::string text = s.help;
    if (s.default_value && s.type != SettingType::flag)
        text += std::string(" (default ") + s.default_value + ")";
    else if (s.default_words)
        text += std::string(" (default: ") + s.default_words + ")";
    return wrap(head, text + more, kHelpIndent);
}

} // namespace

std::string help_text()
{
    using namespace plausible;
    const auto g = [](double v) { return format::g(v); };
    const std::string rayleigh_range =
        g(kRayleighMinNm * 10.0) + " to " + g(kRayleighMaxNm * 10.0) + " A";
    const NightOptions night;

    // The sections, their paragraphs and their options by name, from the
    // settings table or the command line's; `more` is what --help says of an
    // option beyond its help and default.
    struct Item {
        const char *name; // an option's; "" for a heading or paragraph, in `more` as printed
        std::string more;
    };
    const auto heading = [](const char *title) { return Item{"", std::string(title) + "\n"}; };
    const auto paragraph = [](const char *text) { return Item{"", wrap("", text, 2)}; };
    const std::vector<Item> items = {
        heading("Profile:"),
        {"bin_width", ""},
        {"range_unit", "; options stay in km"},
        {"range_at", ".  The library puts bin i at (i + 0.5) bin widths: a profile that starts "
                     "farther out is padded with empty bins, pretrigger bins (range at or below "
                     "0) are dropped, and a first range that is not a whole number of bins from "
                     "that grid is refused"},
        {"decimal_comma", ""},
        {"max_bins", ""},
        {"bins", "; the built-in record has " + std::to_string(Synthetic::kProfileBins) +
                     " profile bins followed by " + std::to_string(Synthetic::kBackgroundBins) +
                     " background bins"},
        {"bg_first", ""},
        {"bg_bins", ""},
        {"delayed", ""},
        heading("Atmosphere:"),
        {"wavelength", ".  The library's rows serve 3550, 3870 and 5320; any other wavelength "
                       "from " +
                           rayleigh_range + " uses the physical Rayleigh cross-section"},
        {"cross_section", "; 'physical' uses the physical formula for every wavelength (dry "
                          "standard air with the King factor, about 3-4 % above the library's "
                          "rows: consistent colour ratios)"},
        {"temperature", ""},
        {"pressure", ""},
        {"station_altitude", ""},
        {"sounding",
         ".  Each level's pressure (" + g(kMinSoundingPressureHpa) + " to " +
             g(kMaxSoundingPressureHpa) + " hPa), temperature (" + g(kMinSoundingTemperatureK) +
             " to " + g(kMaxSoundingTemperatureK) + " K), height (" + g(kMinSoundingHeightKm) +
             " to " + g(kMaxSoundingHeightKm) + " km) and humidity (" + g(kMinRelativeHumidity) +
             " to " + g(kMaxRelativeHumidity) +
             " %) is checked, heights increasing; TEXT:LIST's geopotential HGHT is converted to "
             "geometric height.  ln P and T are interpolated linearly in height, the density "
             "is the ideal gas's (the humidity is recorded, not used); beyond the levels the "
             "standard atmosphere continues, scaled to meet them.  Not with --temperature or "
             "--pressure"},
        heading("Overlap:"),
        {"overlap", ".  Between its rows the overlap is interpolated linearly in range; below the "
                    "first row it is not known, from the last on it is 1.  The summary says "
                    "whether a correction was made and from where the retrieval starts"},
        {"full_overlap_km", ""},
        {"overlap_min", ""},
        heading("Retrieval:"),
        {"z_ref", "; auto: the Rayleigh fit's window (--fit-window) slid over --ref-range in "
                  "steps of a quarter window; a window is acceptable when its signal-to-noise "
                  "ratio is at least " +
                      g(kMinReferenceSnr) +
                      " (a weaker signal's value is mostly noise), its slope is 1 within " +
                      g(kFitSlopeSigmas) + " sigma + " + g(kFitSlopeMargin) +
                      " with a sigma of at most " + g(kFitMaxSlopeSigma) +
                      " (a slope of 0.61 +- 0.12 passed 3 sigma and left 79 % of "
                      "the bins below the molecular; a larger sigma tests nothing) and its reduced "
                      "chi-square at most " +
                      g(kFitMaxChi2) + " (the residuals are the noise's)" +
                      "; the acceptable one with the highest signal-to-noise ratio wins (the "
                      "lower on a tie), the reference its centre.  None acceptable: an error (in "
                      "a series, a warning and the profile left unretrieved)"},
        {"ref_range", ""},
        {"ref_window", ""},
        {"fit_window", ""},
        {"z_low", ""},
        {"ratio_ref", ""},
        {"lidar_ratio", ""},
        {"last_bin", ""},
        {"layer", "; the built-in profile's is " + g(Synthetic::kLayerLow) + "," +
                      g(Synthetic::kLayerHigh) +
                      ".  The S and A coefficients are the library's: the sum over the layer's "
                      "bins (A: each times exp(-2 tau)) divided by the number of bin intervals, "
                      "not of bins (a 2-bin layer reports twice the mean).  The layer's mean "
                      "backscatter and extinction and its aerosol optical depth are reported "
                      "beside them"},
        heading("Uncertainty:"),
        {"mc", ".  Each draws the raw record's noise and the two settings below and is "
               "retrieved; per bin the standard deviation and the 16th and 84th percentiles of "
               "the total and aerosol backscatter, aerosol extinction and optical depth, and the "
               "aerosol optical depth +- sigma.  Noise: photon counting Poisson on the raw counts "
               "(rate x shots x bin time); analog and text profiles Gaussian with the background "
               "window's standard deviation, or the scatter of the files of an averaged series "
               "(--average), or --sigma-column.  The same results for any -j"},
        {"seed", ": realisation k draws from stream k of seed S"},
        {"ratio_ref_sigma", ""},
        {"lidar_ratio_sigma", "; the retrievals at S - sigma and S + sigma are reported beside"},
        {"sigma_column", "; the other one or two columns are read as without it"},
        heading("Raw recorder files and series:"),
        paragraph("PROFILE may be raw transient-recorder files (told from text by their "
                  "content); several files, a directory or a glob make a series, ordered by "
                  "start time.  Heights (--z-ref, --z-low, --layer, --plot-top) are above the "
                  "station: range x cos(zenith)."),
        {"list", ""},
        {"raw", ""},
        {"station", ": its top-level keys are settings by their names (z_ref, lidar_ratio, "
                    "zenith, ...), each [[channel]] entry a channel of the files (device, "
                    "wavelength in nm, role elastic, raman, parallel or perpendicular, pair, "
                    "dead_time, bin_shift) whose dead time and bin shift apply to its dataset; "
                    "without --channel the first elastic channel listed is retrieved; the file "
                    "and its SHA-256 go into every output"},
        {"channel", ""},
        {"site", ".  A station is a site name and a location: a file of that name more "
                 "than " +
                     g(kSameStationDeg) + " degrees (latitude or longitude) or " +
                     g(kSameStationAltitudeM) +
                     " m (altitude) from the first file of the name is of another station.  "
                     "Files of several stations without --site are an error that lists them"},
        {"zenith", ""},
        {"bin_shift", ""},
        {"utc_offset", "; every output gives UTC"},
        {"dead_time", ""},
        {"glue", ".  The photon-counting rate less its background is fitted against the analog "
                 "signal less its background by least squares over the " +
                     g(kGlueWindowKm) + " km of bins where the rate lies from " +
                     g(kGlueMinRateMhz) + " MHz to the pile-up limit (" +
                     g(plausible::kMaxUncorrectedRateMhz) +
                     " MHz, or with --dead-time TAU a registered rate times TAU of " +
                     g(plausible::kMaxDeadTimeLoss) + ") and the analog signal above " +
                     g(kGlueMinAnalogSnr) +
                     " times its background noise that correlates best; the profile is the "
                     "scaled analog signal below that window, the photon-counting rate above "
                     "it and a linear fade across it, with the analog channel's noise below and "
                     "Poisson's above for --mc.  The summary gives the fit and the residual "
                     "offset of the two channels (the lag of their best correlation, bins); a "
                     "fit with r^2 below " +
                     g(kGlueMinR2) + ", a slope that changes by more than " +
                     g(100.0 * kGlueMaxSlopeChange) +
                     " % between the window's halves, and a photon channel without --dead-time "
                     "are warned about"},
        {"glue_analog_shift", ""},
        {"glue_photon_shift", ""},
        {"average", ".  Counts and shots are summed, analog signals averaged weighted by shots"},
        {"netcdf", ""},
        {"compression", "; the values are the same at every level"},
        {"chunk_profiles", ""},
        {"chunk_bins", ".  A chunk is read whole: 60 x 1000 serves a time-height picture, "
                       "one height over a day and one profile alike (bench/README.md)"},
        {"quicklook", ""},
        {"split", ".  A profile is of the period of its middle, (start + stop) / 2, and no "
                  "profile combines files of two periods: an --average slot or count that would "
                  "reach over a period's start ends there, the next begins with the first file "
                  "of the new period.  The fields, of the period's start in UTC: %Y (year), %m "
                  "(month), %d (day), %H (hour), %j (day of the year), %% (a '%'); each "
                  "period's name must differ (night_%Y%m%d for days).  --out PATTERN gives "
                  "PATTERN.nc and PATTERN.png; --csv PATTERN.csv adds the CSV.  Each file is "
                  "committed once its period's last profile is in: a run that fails keeps the "
                  "periods before.  A period without a profile retrieved writes no file (a "
                  "warning)"},
        {"color_range", ".  PANEL is range_corrected_signal (the signal's unit times km2: mV km2 "
                        "or MHz km2) or backscatter (km-1 sr-1), LOW above 0 (log scales): "
                        "--color-range backscatter=1e-4:1e-2"},
        {"jobs", ", which taskset or a container's cpuset narrows; the output does not depend "
                 "on N"},
        {"quiet", ""},
        {"write_synthetic_series", " of --count files, each of --bins per channel (default " +
                                       std::to_string(night.bins) +
                                       ") with the noise of --noise-seed, and exit"},
        {"count", ""},
        {"altitude", ""},
        {"start", ""},
        {"cloud", ""},
        {"noise_seed", "; given for the built-in profile, it adds Gaussian noise of " +
                           g(Synthetic::kNoiseSigma) + " a sample"},
        heading("Output:"),
        {"out", "; outputs named by the options below replace these defaults.  With --split "
                "PREFIX and the names of the series' outputs are patterns (--split)"},
        {"csv", ""},
        {"plot", ""},
        {"svg", ""},
        {"plot_top", "; the quicklook's axis, the altitude above sea level, ends at the station's "
                     "altitude plus KM"},
        {"write_synthetic", "; with --noise-seed K Gaussian noise of " + g(Synthetic::kNoiseSigma) +
                                " a sample is added to it (and to the built-in profile "
                                "retrieved)"},
        {"strict", ""},
        {"version", ""},
        {"help", ""},
    };

    std::string text = R"(Usage: kavo-retrieve [OPTION]... [PROFILE]

Retrieves the aerosol backscatter and extinction profile of one elastic
lidar return with the Kavo library: background removal, range correction,
logarithm, molecular atmosphere, Fernald-Klett inversion, clearing,
extinction, optical depth and layer coefficients.

PROFILE is a text or CSV file ("-" for standard input) with one column of
raw samples, or two columns: range and sample.  Fields are separated by
commas, semicolons, tabs or spaces, and may be quoted; blank lines and lines
starting with '#' are skipped, and the first line may be a header (a line
of names only).  UTF-8 with or without a byte-order mark.  Without PROFILE,
a built-in synthetic profile made from the lidar equation with a known
aerosol layer is used, and the retrieval is compared with the truth.

)";
    for (const Item &item : items) {
        if (!*item.name) {
            text += item.more;
            continue;
        }
        const Option o = find_option(item.name);
        if (!o)
            throw std::logic_error(std::string("--help names no option '") + item.name + "'");
        text += option_help(o.setting(), item.more);
    }

    char thresholds[1800];
    std::snprintf(thresholds, sizeof thresholds,
                  R"(Checks.  These settings are taken for unit slips and refused: a ground
temperature outside %g to %g K (degrees C?), a pressure outside %g to %g
hPa (Pa?), a wavelength below %g A (nm?), a bin width above %g km or a range
column reaching beyond %g km (metres?).  A retrieval that ran is warned
about (once, on stderr, counted by the summary, and in the CSV's header;
with --strict the exit status is then 3) when:
  - the aerosol optical depth over the retrieval range is below -%g;
  - more than %g %% of the retrieved bins came out negative or NaN and were
    cleared;
  - more than %g %% of the retrieved bins have a total backscatter below the
    molecular by more than %g sigma (a reference ratio too low, a reference
    in an aerosol layer): sigma the bin's first-order noise, the relative
    noise of its range-corrected signal and of the reference window's value
    in quadrature, or with --mc the Monte-Carlo sigma; a sample's noise is
    Poisson's for photon counting, for an analog raw file the files'
    scatter of an average or one file's own, else the background window's;
  - the signal over the fit window does not follow the molecular profile:
    a weighted fit of the range-corrected signal by A (beta_mol x two-way
    molecular transmission)^slope, each bin's noise as above (range
    corrected) with a floor of %g %% of the fitted signal, gives a
    slope farther from 1 than %g sigma + %g, a sigma above %g, or a reduced
    chi-square above %g;
  - the reference window's signal-to-noise ratio (its mean signal over the
    standard error of that mean) is below %g;
)",
                  kMinTemperatureK, kMaxTemperatureK, kMinPressureHpa, kMaxPressureHpa,
                  kMinWavelengthA, kMaxBinWidthKm, kMaxRangeKm, kNegativeAod,
                  100.0 * kMaxClearedFraction, 100.0 * kMaxBelowMolecularFraction,
                  kBelowMolecularSigmas, 100.0 * kFitNoiseFloor, kFitSlopeSigmas, kFitSlopeMargin,
                  kFitMaxSlopeSigma, kFitMaxChi2, kMinReferenceSnr);
    std::string lines;
    for (const RamanLine &line : kRamanLines)
        lines += (lines.empty() ? "" : ", ") + format::g(line.line_nm) + " nm (" + line.gas +
                 ", of " + format::g(line.laser_nm) + " nm)";
    // An item of the list above: its later lines under its first word.
    const std::string raman =
        "  - " + wrap("",
                      "the channel's wavelength (a text profile's --wavelength) lies within " +
                          format::g(kRamanLineToleranceNm) + " nm of a Raman line: " + lines +
                          ".  Its elastic retrieval is not meaningful.",
                      4)
                     .substr(4);
    return text + "\n" + thresholds + raman + R"(
Heights are above the station (the instrument): the settings, the summary,
the CSV's height_km and the profile plot's axis; the quicklook's axis is
the altitude above sea level.  Backscatter is in km^-1 sr^-1, extinction
in km^-1.

Outputs are written under a temporary name beside each (.NAME.PID.tmp) and
renamed over it once complete: a run that fails or is interrupted (SIGINT,
SIGTERM) leaves the earlier files as they were.  Before any input is read,
an output that is an input, two outputs on one file, and an output that
cannot be written are refused.

Exit status:
  0  every file was read (and with --strict, nothing was warned about);
  4  a series finished with files skipped: its closing line counts them and
     the profiles not retrieved;
  3  --strict and a warning (a profile not retrieved is one);
  1  nothing usable was produced: the input unreadable, a bad profile or
     settings that do not fit it, no profile of a series retrieved, an
     output or standard output that could not be written;
  2  a bad command line.
When several apply, the first of 2, 1, 4, 3 is given.
)";
}

Options parse_options(int argc, char **argv)
{
    Options o;
    // Every option as given, set once the station file has been read.
    struct Argument {
        Option option;
        std::string name, value;
    };
    std::vector<Argument> given;
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (only_files || arg == "-" || arg.empty() || arg[0] != '-') {
            if (arg.empty())
                throw UsageError("empty profile file name");
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_files = true;
            continue;
        }
        if (const Option f = find_option(arg); f && f.setting().type == SettingType::flag) {
            given.push_back({f, arg, "true"});
            continue;
        }
        // --name VALUE, --name=VALUE, and a short option's -jVALUE.
        std::string name = arg, value;
        bool has_value = false;
        const Option short_option = find_option(arg.substr(0, 2));
        if (arg.size() > 2 && arg[1] != '-' && short_option &&
            short_option.setting().type != SettingType::flag) {
            name = arg.substr(0, 2);
            value = arg.substr(2);
            has_value = true;
        } else if (const auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        const Option it = find_option(name);
        if (!it || it.setting().type == SettingType::flag)
            throw UsageError("unknown option '" + name + "'");
        if (!has_value) {
            if (i + 1 >= argc)
                throw UsageError(name + ": missing value");
            value = argv[++i];
        }
        given.push_back({it, name, value});
    }
    const auto is = [](const Argument &g, const char *name) {
        return g.option.own && std::string(g.option.own->setting.name) == name;
    };
    bool reads_nothing = false;
    for (const Argument &g : given) {
        if (is(g, "station"))
            g.option.set(o, g.name, g.value);
        reads_nothing = reads_nothing || is(g, "help") || is(g, "version");
    }
    if (!o.station_path.empty() && !reads_nothing)
        o.station = read_station_file(o.station_path, o);
    for (const Argument &g : given)
        g.option.set(o, g.name, g.value);
    check_setting_combinations(o);
    // The glue's own shifts move a dataset of --glue: without it they would
    // be ignored.
    if (o.series.glue.empty() && (o.series.glue_analog_shift || o.series.glue_photon_shift))
        throw UsageError(std::string(o.series.glue_analog_shift ? "--glue-analog-shift"
                                                                : "--glue-photon-shift") +
                         " moves a dataset of --glue; give --glue ANALOG,PHOTON as well");
    o.named.netcdf = !o.netcdf_path.empty();
    o.named.quicklook = !o.quicklook_path.empty();
    return o;
}

void check_options_fit_input(const Options &o, InputKind kind, const std::string &first_input)
{
    std::vector<const Setting *> used;
    if (!o.station_path.empty() && !o.write_synthetic_series.empty())
        throw UsageError("--station holds the settings of a station's raw recorder files; "
                         "--write-synthetic-series writes a night of its own");
    if (!o.station_path.empty() && kind != InputKind::raw)
        // Before the settings the file brought, which the other inputs
        // would name as options never given.
        check_fits_input({&command_line_table().find("station")->setting}, kind, first_input);
    if (!o.write_synthetic_series.empty()) {
        // The night writer reads no input: a PROFILE is refused unread, and
        // the options it does not write with are not looked at.
        used.push_back(&command_line_table().find("write_synthetic_series")->setting);
    } else {
        const Options defaults;
        for (const auto &e : settings_table())
            if (setting_in_use(e, o, defaults))
                used.push_back(&e.setting);
        for (const auto &e : command_line_table())
            if (setting_in_use(e, o, defaults))
                used.push_back(&e.setting);
    }
    check_fits_input(used, kind, first_input);
}

void apply_default_outputs(Options &o, bool series)
{
    // Outputs named one by one replace the defaults; --out names them all.
    const Options::Named &n = o.named;
    const bool any = n.csv || n.plot || n.netcdf || n.quicklook;
    if (!n.out && any)
        return;
    if (series) {
        if (!n.netcdf) {
            o.netcdf_path = o.out_prefix + ".nc";
            o.netcdf_is_default = true;
        }
        if (!n.quicklook) {
            o.quicklook_path = o.out_prefix + ".png";
            o.quicklook_is_default = true;
        }
        return;
    }
    if (!n.csv)
        o.csv_path = o.out_prefix + ".csv";
    if (!n.plot) {
        o.plot_path = o.out_prefix + ".svg";
        o.plot_is_default = true;
    }
}

namespace {

enum class OutputKind { csv, plot, netcdf };
struct Output {
    std::string option, path;
    OutputKind kind;
    bool named;
    std::string shown; // in messages: "--netcdf night.nc"; with --split its pattern and period
};

// The outputs in force, with the option that named each.
std::vector<Output> outputs_in_force(const Options &o)
{
    using Kind = OutputKind;
    std::vector<Output> outputs;
    // An output in force, with the option that named it; skipped: a
    // default the program was built without.
    const auto add = [&](const char *option, const std::string &path, Kind kind, bool named,
                         bool skipped) {
        if (path.empty() || skipped)
            return;
        const std::string by = named ? option : o.named.out ? "--out" : "the default output";
        outputs.push_back({by, path, kind, named, by + " " + path});
    };
    add("--write-synthetic", o.write_synthetic, Kind::csv, true, false);
    add("--csv", o.csv_path, Kind::csv, o.named.csv, false);
    add("--plot", o.plot_path, Kind::plot, o.named.plot, o.plot_is_default && !plots_available());
    add("--netcdf", o.netcdf_path, Kind::netcdf, o.named.netcdf,
        o.netcdf_is_default && !netcdf_available());
    add("--quicklook", o.quicklook_path, Kind::plot, o.named.quicklook,
        o.quicklook_is_default && !plots_available());
    return outputs;
}

// What tells two outputs apart, for a map.
using IdentityKey = std::tuple<uint64_t, uint64_t, std::string>;

void check_identities(const std::vector<Output> &outputs, const std::vector<std::string> &inputs)
{
    std::vector<std::optional<FileIdentity>> ids;
    for (const Output &out : outputs)
        ids.push_back(out.path == "-" ? std::nullopt : file_identity(out.path));
    std::map<IdentityKey, size_t> seen;
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (!ids[i])
            continue;
        const auto [at, fresh] = seen.insert({{ids[i]->device, ids[i]->file, ids[i]->name}, i});
        if (!fresh) {
            const Output &first = outputs[at->second], &second = outputs[i];
            throw UsageError(first.shown + " and " + second.shown +
                             " name the same file; give each output a file of its own");
        }
    }
    for (const std::string &in : inputs) {
        const std::optional<FileIdentity> id = file_identity(in);
        if (!id || !id->name.empty())
            continue;
        const auto it = seen.find({id->device, id->file, id->name});
        if (it != seen.end())
            throw UsageError(outputs[it->second].shown + ": the output is the " +
                             (in == "-" ? std::string("standard input") : "input " + in) +
                             "; writing it would destroy it, give another name");
    }
}

// What the writers need of each output: the writer built in, a known plot
// format, a folder to write in (only_folders: the folder alone, where the
// name is not yet known).
void check_paths(const std::vector<Output> &outputs)
{
    using Kind = OutputKind;
    for (const Output &out : outputs) {
        if (out.kind == Kind::plot) {
            if (out.named && !plots_available())
                throw InputError(out.path + ": this kavo-retrieve was built without cairo, so "
                                            "it writes no plots");
            check_plot_path(out.path);
        }
        if (out.kind == Kind::netcdf && out.named && !netcdf_available())
            throw InputError(out.path + ": this kavo-retrieve was built without netCDF, so it "
                                        "writes no netCDF files");
        check_output_path(out.path);
    }
}

// The plots' settings need a plot, and the netCDF storage the file.
void check_plot_settings(const Options &o)
{
    if (o.plot_top_km && o.plot_path.empty() && o.quicklook_path.empty())
        throw UsageError("--plot-top sets the top of the plot or the quicklook; this run writes "
                         "neither");
    if (!o.colour_ranges.empty() && o.quicklook_path.empty())
        throw UsageError("--color-range sets the quicklook's colours; this run writes no "
                         "quicklook");
    // The netCDF file's storage needs the file.
    std::string storage;
    for (const auto &[given, name] :
         {std::pair<bool, const char *>{o.compression.has_value(), "--compression"},
          {o.chunk_profiles.has_value(), "--chunk-profiles"},
          {o.chunk_bins.has_value(), "--chunk-bins"}})
        if (given)
            storage += (storage.empty() ? "" : ", ") + std::string(name);
    if (!storage.empty() && o.netcdf_path.empty())
        throw UsageError(storage + (storage.find(',') == std::string::npos ? " sets" : " set") +
                         " how the netCDF file is stored; this run writes no netCDF file");
}

// The folder part of a path ("" for none).
std::string folder_part(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// With --split, before the periods are known: each name a pattern that
// tells the periods apart, in a folder that exists where it holds no
// field; the plots' formats.
void check_split_patterns(const Options &o, bool defaults_applied)
{
    for (const Output &out : outputs_in_force(o)) {
        check_name_pattern(out.shown, out.path, o.split);
        if (out.kind == OutputKind::plot)
            check_plot_path(out.path);
        if (folder_part(out.path).find('%') == std::string::npos)
            check_output_folder(out.path);
    }
    const Options::Named &n = o.named;
    if (!defaults_applied && (n.out || !(n.csv || n.plot || n.netcdf || n.quicklook))) {
        const std::string what =
            n.out ? "--out " + o.out_prefix : "the default output " + o.out_prefix;
        check_name_pattern(what, o.out_prefix, o.split);
        if (folder_part(o.out_prefix).find('%') == std::string::npos)
            check_output_folder(o.out_prefix + ".nc");
    }
    if (defaults_applied)
        check_plot_settings(o);
}

} // namespace

void check_output_identities(const Options &o, const std::vector<std::string> &inputs)
{
    check_identities(outputs_in_force(o), inputs);
}

void check_output_paths(const Options &o, bool defaults_applied)
{
    if (o.split != TimePeriod::none) {
        check_split_patterns(o, defaults_applied);
        return;
    }
    check_paths(outputs_in_force(o));
    if (defaults_applied)
        check_plot_settings(o);
    const Options::Named &n = o.named;
    if (!defaults_applied && o.write_synthetic_series.empty() &&
        (n.out || !(n.csv || n.plot || n.netcdf || n.quicklook)))
        check_output_folder(o.out_prefix + ".csv");
}

void check_split_outputs(const Options &o, const std::vector<std::string> &inputs,
                         const std::vector<int64_t> &periods)
{
    check_split_patterns(o, true);
    std::vector<Output> outputs;
    for (const int64_t start : periods)
        for (const Output &pattern : outputs_in_force(o)) {
            Output out = pattern;
            out.path = expand_name_pattern(pattern.path, start);
            out.shown =
                pattern.shown + " of " + period_text(start, o.split) + " (" + out.path + ")";
            outputs.push_back(out);
        }
    check_identities(outputs, inputs);
    check_paths(outputs);
}

void check_outputs(const Options &o, const std::vector<std::string> &inputs, bool defaults_applied)
{
    check_output_identities(o, inputs);
    check_output_paths(o, defaults_applied);
}

} // namespace kr
