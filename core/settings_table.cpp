#include "settings_table.h"

#include "format.h"
#include "input/overlap_file.h"
#include "plausibility.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kr {

SettingValue SettingValue::of_real(double v)
{
    SettingValue s;
    s.set = true;
    s.x = v;
    return s;
}

SettingValue SettingValue::of_count(uint64_t v)
{
    SettingValue s;
    s.set = true;
    s.n = v;
    return s;
}

SettingValue SettingValue::of_signed(int64_t v)
{
    SettingValue s;
    s.set = true;
    s.i = v;
    return s;
}

SettingValue SettingValue::of_flag(bool on)
{
    return of_count(on ? 1 : 0);
}

SettingValue SettingValue::of_word(std::string w)
{
    SettingValue s;
    s.set = true;
    s.word = std::move(w);
    return s;
}

SettingValue SettingValue::of_pair(double low, double high)
{
    SettingValue s = of_real(low);
    s.y = high;
    return s;
}

SettingValue SettingValue::of_keyword()
{
    SettingValue s;
    s.set = true;
    s.is_keyword = true;
    return s;
}

std::string option_name(const Setting &s)
{
    if (s.option)
        return s.option;
    std::string o = std::string("--") + s.name;
    for (char &c : o)
        c = c == '_' ? '-' : c;
    return o;
}

bool is_named(const Setting &s, const std::string &name)
{
    return name == s.name || name == option_name(s) || (s.alias && name == s.alias);
}

namespace {

// "{}" in a message replaced by the value as given.
std::string fill(const char *message, const std::string &value)
{
    std::string m = message;
    const size_t at = m.find("{}");
    if (at != std::string::npos)
        m.replace(at, 2, value);
    return m;
}

double parse_real(const std::string &opt, const std::string &text)
{
    if (text.empty())
        throw UsageError(opt + ": expected a number, found nothing");
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno == ERANGE || !std::isfinite(v))
        throw UsageError(opt + ": expected a finite number, found '" + text + "'");
    return v;
}

uint64_t parse_whole(const std::string &opt, const std::string &text, uint64_t max,
                     const std::string &what)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(opt + ": expected a whole number of " + what + ", found '" + text + "'");
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v > max)
        throw UsageError(opt + ": " + text + " " + what + " is too many");
    return v;
}

double parse_bounded(const Setting &s, const std::string &opt, const std::string &text)
{
    const double v = parse_real(opt, text);
    switch (s.bound) {
    case Bound::none:
        break;
    case Bound::positive:
        if (!(v > 0.0))
            throw UsageError(opt + ": expected a positive number, found '" + text + "'");
        break;
    case Bound::non_negative:
        if (!(v >= 0.0))
            throw UsageError(opt + ": expected a number of 0 or more, found '" + text + "'");
        break;
    case Bound::abs_below:
        if (!(std::fabs(v) < s.bound_value))
            throw UsageError(opt + ": " + fill(s.out_of_range, text));
        break;
    case Bound::abs_at_most:
        if (!(std::fabs(v) <= s.bound_value))
            throw UsageError(opt + ": " + fill(s.out_of_range, text));
        break;
    case Bound::fraction:
        if (!(v > 0.0 && v <= 1.0))
            throw UsageError(opt + ": expected a number above 0 and at most 1, found '" + text +
                             "'");
        break;
    case Bound::within:
        if (!(v >= s.bound_value && v <= s.bound_high))
            throw UsageError(opt + ": " + fill(s.out_of_range, text));
        break;
    }
    return v;
}

std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(sep, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}

SettingValue parse_choice(const Setting &s, const std::string &opt, const std::string &text)
{
    const std::vector<std::string> words = split(s.words, '|');
    for (const std::string &w : words)
        if (text == w)
            return SettingValue::of_word(w);
    if (s.aliases)
        for (const std::string &a : split(s.aliases, ',')) {
            const size_t eq = a.find('=');
            if (text == a.substr(0, eq))
                return SettingValue::of_word(a.substr(eq + 1));
        }
    std::string expected;
    for (size_t k = 0; k < words.size(); ++k)
        expected += (k == 0 ? "" : k + 1 == words.size() ? " or " : ", ") + words[k];
    throw UsageError(opt + ": expected " + expected + ", found '" + text + "'");
}

SettingValue parse_pair(const Setting &s, const std::string &opt, const std::string &text)
{
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        throw UsageError(opt + ": expected LOW,HIGH in " + s.unit + ", found '" + text + "'");
    const double low = parse_real(opt, text.substr(0, comma));
    const double high = parse_real(opt, text.substr(comma + 1));
    if (!(high > low))
        throw UsageError(opt + ": the " + s.what + "'s top must lie above its base, found '" +
                         text + "'");
    return SettingValue::of_pair(low, high);
}

// N files, or a time: 10min, 30s, 1h.
SettingValue parse_count_or_time(const Setting &s, const std::string &opt, const std::string &text)
{
    const size_t digits = text.find_first_not_of("0123456789");
    const std::string num = text.substr(0, digits);
    const std::string unit = digits == std::string::npos ? "" : text.substr(digits);
    if (num.empty())
        throw UsageError(opt + ": expected N " + s.what + " or a time such as 10min, found '" +
                         text + "'");
    const uint64_t k = parse_whole(opt, num, s.max, s.what);
    const int64_t seconds = unit == "s" ? 1 : unit == "min" ? 60 : unit == "h" ? 3600 : 0;
    if (k == 0 || (!unit.empty() && seconds == 0))
        throw UsageError(opt + ": expected N " + s.what +
                         " or a time such as 10min, 30s, 1h, found '" + text + "'");
    SettingValue v = SettingValue::of_count(k);
    if (!unit.empty()) {
        v.n = 0;
        v.i = static_cast<int64_t>(k) * seconds;
    }
    return v;
}

// %g text that reads back as v, with 6 significant digits or as few more as
// that takes (5320, not 5.32e+03); 0 for -0.
std::string format_real(double v)
{
    if (v == 0.0)
        return "0";
    for (int digits = 6;; ++digits) {
        const std::string t = format::g(v, digits);
        if (digits >= 17 || std::strtod(t.c_str(), nullptr) == v)
            return t;
    }
}

} // namespace

SettingValue parse_setting(const Setting &s, const std::string &opt, const std::string &text)
{
    switch (s.type) {
    case SettingType::real:
        if (s.keyword && text == s.keyword)
            return SettingValue::of_keyword();
        return SettingValue::of_real(parse_bounded(s, opt, text));
    case SettingType::count:
    case SettingType::seed: {
        const uint64_t n = parse_whole(opt, text, s.max, s.what);
        if (n < s.min)
            throw UsageError(opt + ": " + fill(s.too_small, text));
        return SettingValue::of_count(n);
    }
    case SettingType::flag:
        if (text == "true" || text == "false")
            return SettingValue::of_flag(text == "true");
        throw UsageError(opt + ": expected true or false, found '" + text + "'");
    case SettingType::text:
        return SettingValue::of_word(text);
    case SettingType::choice:
        return parse_choice(s, opt, text);
    case SettingType::pair:
        return parse_pair(s, opt, text);
    case SettingType::signed_count: {
        const bool minus = !text.empty() && text[0] == '-';
        const int64_t k =
            static_cast<int64_t>(parse_whole(opt, minus ? text.substr(1) : text, s.max, s.what));
        return SettingValue::of_signed(minus ? -k : k);
    }
    case SettingType::count_or_time:
        return parse_count_or_time(s, opt, text);
    }
    throw UsageError(opt + ": a setting of no known type");
}

std::string format_setting(const Setting &s, const SettingValue &v)
{
    if (!v.set)
        return "";
    switch (s.type) {
    case SettingType::real:
        return v.is_keyword ? s.keyword : format_real(v.x);
    case SettingType::count:
    case SettingType::seed:
        return std::to_string(v.n);
    case SettingType::flag:
        return v.n ? "true" : "false";
    case SettingType::text:
    case SettingType::choice:
        return v.word;
    case SettingType::pair:
        return format_real(v.x) + "," + format_real(v.y);
    case SettingType::signed_count:
        return std::to_string(v.i);
    case SettingType::count_or_time:
        if (v.i == 0)
            return std::to_string(v.n);
        if (v.i % 3600 == 0)
            return std::to_string(v.i / 3600) + "h";
        if (v.i % 60 == 0)
            return std::to_string(v.i / 60) + "min";
        return std::to_string(v.i) + "s";
    }
    return "";
}

namespace {

using Entry = SettingEntry<RunSettings>;
using V = SettingValue;

const char *const kSigmaColumnRaw = "--sigma-column reads a column of a text profile; raw recorder "
                                    "files have none (an averaged series takes the scatter of its "
                                    "files)";

const Entry kSettings[] = {
    // The profile and its bins.
    {Setting::real("bin_width", "km", "KM")
         .positive()
         .default_is("the spacing of the range column, (last - first) / (bins - 1); 0.0075 "
                     "without one")
         .helps("width of one range bin")
         .only_for(kProfiles),
     [](RunSettings &r, const V &v) {
         r.settings.bin_width = v.x;
         r.given.bin_width = true;
     },
     [](const RunSettings &r) {
         return r.given.bin_width ? V::of_real(r.settings.bin_width) : V();
     }},
    {Setting::choice("range_unit", "m|km")
         .by_default("km")
         .helps("unit of the range column")
         .only_for(kProfiles),
     [](RunSettings &r, const V &v) { r.km_per_range_unit = v.word == "m" ? 0.001 : 1.0; },
     [](const RunSettings &r) { return V::of_word(r.km_per_range_unit == 1.0 ? "km" : "m"); }},
    {Setting::choice("range_at", "centre|start")
         .also_words("center=centre")
         .by_default("centre")
         .helps("the range column gives bin centres or bin starts")
         .only_for(kProfiles),
     [](RunSettings &r, const V &v) {
         r.range_at = v.word == "start" ? RangeAt::start : RangeAt::centre;
     },
     [](const RunSettings &r) {
         return V::of_word(r.range_at == RangeAt::start ? "start" : "centre");
     }},
    {Setting::flag("decimal_comma")
         .by_default("false")
         .helps("numbers are written with a decimal comma (fields separated by ';', tabs or "
                "spaces)")
         .only_for(kProfiles),
     [](RunSettings &r, const V &v) { r.read.decimal_comma = v.n != 0; },
     [](const RunSettings &r) { return V::of_flag(r.read.decimal_comma); }},
    // Any input: a text profile's samples, the bins of each dataset of a raw
    // recorder file.
    {Setting::count("max_bins")
         .by_default("10000000")
         .helps("refuse a file of more samples (a text profile) or a dataset of more bins (a raw "
                "recorder file)"),
     [](RunSettings &r, const V &v) {
         r.read.max_bins = v.n;
         r.series.max_bins = v.n;
     },
     [](const RunSettings &r) { return V::of_count(r.read.max_bins); }},
    {Setting::count("bins").default_is("every sample").helps("bins to process"),
     [](RunSettings &r, const V &v) {
         r.settings.bins = static_cast<uint32_t>(v.n);
         r.given.bins = true;
     },
     [](const RunSettings &r) { return r.given.bins ? V::of_count(r.settings.bins) : V(); }},
    {Setting::count("bg_first")
         .default_is("the last tenth of the record")
         .helps("first bin of the background window"),
     [](RunSettings &r, const V &v) {
         r.settings.bg_first = static_cast<uint32_t>(v.n);
         r.given.bg_first = true;
     },
     [](const RunSettings &r) {
         return r.given.bg_first ? V::of_count(r.settings.bg_first) : V();
     }},
    {Setting::count("bg_bins")
         .default_is("the last tenth of the record")
         .helps("number of bins in the background window"),
     [](RunSettings &r, const V &v) {
         r.settings.bg_bins = static_cast<uint32_t>(v.n);
         r.given.bg_bins = true;
     },
     [](const RunSettings &r) { return r.given.bg_bins ? V::of_count(r.settings.bg_bins) : V(); }},
    {Setting::flag("delayed").by_default("false").helps(
         "trigger delay: sample i lies at (i + 27.5) bin widths instead of (i + 0.5)"),
     [](RunSettings &r, const V &v) { r.settings.delayed = v.n != 0; },
     [](const RunSettings &r) { return V::of_flag(r.settings.delayed); }},

    // The molecular atmosphere.
    {Setting::real("wavelength", "angstrom", "A")
         .positive()
         .by_default("5320")
         .helps("laser wavelength in angstrom"),
     [](RunSettings &r, const V &v) {
         r.settings.wavelength = v.x;
         r.given.wavelength = true;
     },
     [](const RunSettings &r) { return V::of_real(r.settings.wavelength); }},
    {Setting::real("cross_section", "cm^2 sr^-1", "X")
         .positive()
         .or_keyword("physical")
         .helps("molecular backscatter cross-section, cm^2 sr^-1 per molecule, instead of the "
                "library's"),
     [](RunSettings &r, const V &v) {
         if (v.is_keyword) {
             r.settings.cross_section_mode = CrossSectionMode::physical;
             return;
         }
         r.settings.cross_section = v.x;
         r.settings.cross_section_mode = CrossSectionMode::given;
     },
     [](const RunSettings &r) {
         switch (r.settings.cross_section_mode) {
         case CrossSectionMode::physical:
             return V::of_keyword();
         case CrossSectionMode::given:
             return V::of_real(r.settings.cross_section);
         case CrossSectionMode::automatic:
             break;
         }
         return V();
     }},
    {Setting::real("temperature", "K", "K")
         .positive()
         .by_default("288.15")
         .helps("temperature at the station, else a raw file's header's; without either, the "
                "standard atmosphere's at sea level"),
     [](RunSettings &r, const V &v) {
         r.settings.temperature = v.x;
         r.settings.temperature_at_station = true;
         r.given.temperature = true;
     },
     [](const RunSettings &r) { return V::of_real(r.settings.temperature); }},
    {Setting::real("pressure", "hPa", "HPA")
         .positive()
         .by_default("1013")
         .helps("pressure at the station, else a raw file's header's; without either, the "
                "standard atmosphere's at sea level"),
     [](RunSettings &r, const V &v) {
         r.settings.pressure = v.x;
         r.settings.pressure_at_station = true;
         r.given.pressure = true;
     },
     [](const RunSettings &r) { return V::of_real(r.settings.pressure); }},
    {Setting::real("station_altitude", "km", "KM")
         .by_default("0")
         .helps("the station's altitude above sea level, else a raw file's header's: the "
                "molecular atmosphere's datum is sea level"),
     [](RunSettings &r, const V &v) {
         r.settings.station_altitude = v.x;
         r.given.station_altitude = true;
     },
     [](const RunSettings &r) { return V::of_real(r.settings.station_altitude); }},
    {Setting::text("sounding", "FILE")
         .default_is("the library's model atmosphere")
         .helps("a radiosonde sounding for the molecular atmosphere instead of the library's "
                "model: a table whose header names each column and its unit (pressure_hPa "
                "height_m temperature_C ...) or a University of Wyoming TEXT:LIST page, heights "
                "above sea level; no bin below its lowest level is retrieved"),
     [](RunSettings &r, const V &v) { r.sounding = v.word; },
     [](const RunSettings &r) { return r.sounding.empty() ? V() : V::of_word(r.sounding); }},

    // The geometric overlap.
    {Setting::text("overlap", "FILE")
         .default_is("none: no correction, the retrieval starts at --z-low")
         .helps("the overlap of beam and field of view against the range along the beam: a text "
                "file of two columns, range km and overlap in (0, 1], the last 1; the signal is "
                "divided by it where it is --overlap-min or more, and bins below are not "
                "retrieved"),
     [](RunSettings &r, const V &v) {
         r.settings.overlap = v.word.empty()
                                  ? nullptr
                                  : std::make_shared<const OverlapTable>(read_overlap_file(v.word));
         r.overlap_file = v.word;
     },
     [](const RunSettings &r) { return V::of_word(r.overlap_file); }},
    {Setting::real("full_overlap_km", "km", "KM")
         .positive()
         .default_is("none")
         .helps("instead of --overlap: full overlap from this range along the beam on, no "
                "correction there; the bins below are not retrieved"),
     [](RunSettings &r, const V &v) { r.settings.full_overlap_km = v.x; },
     [](const RunSettings &r) {
         return r.settings.full_overlap_km > 0.0 ? V::of_real(r.settings.full_overlap_km) : V();
     }},
    {Setting::real("overlap_min", nullptr, "O")
         .fraction()
         .by_default("0.3")
         .helps("the lowest overlap of --overlap the signal is divided by; bins below it are not "
                "retrieved"),
     [](RunSettings &r, const V &v) { r.settings.overlap_min = v.x; },
     [](const RunSettings &r) { return V::of_real(r.settings.overlap_min); }},

    // The inversion.
    {Setting::real("z_ref", "km", "KM|auto")
         .or_keyword("auto")
         .by_default("8")
         .helps("reference altitude"),
     [](RunSettings &r, const V &v) {
         r.settings.z_ref_auto = v.is_keyword;
         if (!v.is_keyword)
             r.settings.z_ref = v.x;
     },
     [](const RunSettings &r) {
         return r.settings.z_ref_auto ? V::of_keyword() : V::of_real(r.settings.z_ref);
     }},
    {Setting::pair("ref_range", "km", "range")
         .default_is("4 to the top of the data")
         .helps("heights searched by --z-ref auto, km"),
     [](RunSettings &r, const V &v) {
         r.settings.ref_range_low = v.x;
         r.settings.ref_range_high = v.y;
         r.given.ref_range = true;
     },
     [](const RunSettings &r) {
         return r.settings.ref_range_high
                    ? V::of_pair(r.settings.ref_range_low, *r.settings.ref_range_high)
                    : V();
     }},
    {Setting::real("ref_window", "km", "KM")
         .non_negative()
         .by_default("0.3")
         .helps("the reference value is the mean over this window centred on the reference, "
                "normalised by the molecular profile; 0: the one bin"),
     [](RunSettings &r, const V &v) { r.settings.ref_window = v.x; },
     [](const RunSettings &r) { return V::of_real(r.settings.ref_window); }},
    {Setting::real("fit_window", "km", "KM")
         .positive()
         .by_default("1.5")
         .helps("window of the Rayleigh-fit test centred on the reference"),
     [](RunSettings &r, const V &v) { r.settings.fit_window = v.x; },
     [](const RunSettings &r) { return V::of_real(r.settings.fit_window); }},
    {Setting::real("z_low", "km", "KM").by_default("0.2").helps("lowest altitude retrieved"),
     [](RunSettings &r, const V &v) { r.settings.z_low = v.x; },
     [](const RunSettings &r) { return V::of_real(r.settings.z_low); }},
    {Setting::real("ratio_ref", nullptr, "R")
         .positive()
         .by_default("1")
         .helps("total-to-molecular backscatter ratio at the reference altitude"),
     [](RunSettings &r, const V &v) { r.settings.ratio_ref = v.x; },
     [](const RunSettings &r) { return V::of_real(r.settings.ratio_ref); }},
    {Setting::real("lidar_ratio", "sr", "SR")
         .positive()
         .by_default("50")
         .helps("aerosol extinction-to-backscatter ratio"),
     [](RunSettings &r, const V &v) { r.settings.lidar_ratio = v.x; },
     [](const RunSettings &r) { return V::of_real(r.settings.lidar_ratio); }},
    {Setting::count("last_bin")
         .default_is("the last retrieved bin")
         .helps("clear the backscatter beyond bin N"),
     [](RunSettings &r, const V &v) { r.settings.last_bin = static_cast<uint32_t>(v.n); },
     [](const RunSettings &r) {
         return r.settings.last_bin ? V::of_count(*r.settings.last_bin) : V();
     }},
    {Setting::pair("layer", "km", "layer")
         .default_is("none")
         .helps("layer for the layer figures, km"),
     [](RunSettings &r, const V &v) {
         r.settings.layer_low = v.x;
         r.settings.layer_high = v.y;
         r.given.layer = true;
     },
     [](const RunSettings &r) {
         return r.settings.layer_low && r.settings.layer_high
                    ? V::of_pair(*r.settings.layer_low, *r.settings.layer_high)
                    : V();
     }},

    // The Monte-Carlo uncertainty.
    {Setting::count("mc", 10000000ULL, "realisations")
         .at_least(2, "expected 2 or more realisations, found '{}'")
         .default_is("off")
         .helps("N Monte-Carlo realisations"),
     [](RunSettings &r, const V &v) { r.settings.mc = static_cast<uint32_t>(v.n); },
     [](const RunSettings &r) { return r.settings.mc ? V::of_count(r.settings.mc) : V(); }},
    {Setting::seed("seed", "S").by_default("1").helps("seed of the realisations"),
     [](RunSettings &r, const V &v) {
         r.settings.seed = v.n;
         r.given.seed = true;
     },
     [](const RunSettings &r) { return V::of_count(r.settings.seed); }},
    {Setting::real("ratio_ref_sigma", nullptr, "X")
         .non_negative()
         .by_default("0")
         .helps("standard deviation of --ratio-ref, drawn normal"),
     [](RunSettings &r, const V &v) { r.settings.ratio_ref_sigma = v.x; },
     [](const RunSettings &r) { return V::of_real(r.settings.ratio_ref_sigma); }},
    {Setting::real("lidar_ratio_sigma", "sr", "SR")
         .non_negative()
         .by_default("0")
         .helps(
             "standard deviation of --lidar-ratio, drawn lognormal with the lidar ratio as median"),
     [](RunSettings &r, const V &v) { r.settings.lidar_ratio_sigma = v.x; },
     [](const RunSettings &r) { return V::of_real(r.settings.lidar_ratio_sigma); }},
    {Setting::count("sigma_column", 3, "columns")
         .at_least(1, "expected column 1, 2 or 3, found '{}'")
         .helps("column N (1, 2 or 3) of PROFILE holds each sample's standard deviation for --mc")
         .only_for(kTextFile)
         .refused(InputKind::builtin, "--sigma-column reads a column of a PROFILE file; the "
                                      "built-in profile has none")
         .refused(InputKind::raw, kSigmaColumnRaw),
     [](RunSettings &r, const V &v) { r.read.sigma_column = static_cast<uint32_t>(v.n); },
     [](const RunSettings &r) {
         return r.read.sigma_column ? V::of_count(r.read.sigma_column) : V();
     }},

    // Raw recorder files and series.
    {Setting::text("channel", "ID")
         .default_is("the first analog dataset at 355, 532 or 1064 nm, or at --wavelength")
         .helps("the dataset: a device ID such as BT0, or WAVELENGTH:TYPE[:POLARISATION] such as "
                "532:analog or 532:photon:s")
         .only_for(kRawFiles),
     [](RunSettings &r, const V &v) { r.series.channel = v.word; },
     [](const RunSettings &r) { return V::of_word(r.series.channel); }},
    {Setting::text("site", "NAME")
         .default_is("the files' one station; Synthet for --write-synthetic-series")
         .helps("the station of a series whose files are of several, by its site name: the "
                "files of the others are skipped; with --write-synthetic-series, the station "
                "written")
         .only_for(kRawFiles)
         .refused(InputKind::builtin,
                  "--site keeps one station of a series of raw recorder files, or names the "
                  "station of --write-synthetic-series; give either"),
     [](RunSettings &r, const V &v) {
         if (v.word.empty())
             throw UsageError("--site: expected a station name, not an empty one");
         r.series.site = v.word;
     },
     [](const RunSettings &r) { return r.series.site.empty() ? V() : V::of_word(r.series.site); }},
    {Setting::real("zenith", "degrees", "DEG")
         .abs_below(90.0, "expected an angle from the vertical below 90 degrees, found '{}'")
         .helps("the zenith angle, instead of the files'")
         .only_for(kRawFiles),
     [](RunSettings &r, const V &v) { r.series.zenith_deg = v.x; },
     [](const RunSettings &r) {
         return r.series.zenith_deg ? V::of_real(*r.series.zenith_deg) : V();
     }},
    {Setting::signed_count("bin_shift", 10000000ULL)
         .by_default("0")
         .helps("the trigger offset in whole bins: N > 0 puts N empty bins in front, N < 0 drops "
                "the first -N; over the bin shift of a --station channel")
         .only_for(kRawFiles),
     [](RunSettings &r, const V &v) {
         r.series.bin_shift = v.i;
         r.given.bin_shift = true;
     },
     [](const RunSettings &r) { return V::of_signed(r.series.bin_shift); }},
    {Setting::real("utc_offset", "h", "HOURS")
         .abs_at_most(14.0, "expected hours from -14 to 14, found '{}'")
         .by_default("0")
         .helps("the recorder clock runs HOURS ahead of UTC, or behind it for HOURS below 0 "
                "(-3: 3 h behind UTC)")
         .only_for(kRawFiles),
     [](RunSettings &r, const V &v) { r.series.utc_offset_hours = v.x; },
     [](const RunSettings &r) { return V::of_real(r.series.utc_offset_hours); }},
    {Setting::real("dead_time", "ns", "NS")
         .positive()
         .default_is("off")
         .helps("correct photon-counting rates for a non-paralysable dead time: N / (1 - N tau); "
                "over the dead time of a --station channel")
         .only_for(kRawFiles),
     [](RunSettings &r, const V &v) {
         r.series.dead_time_ns = v.x;
         r.given.dead_time = true;
     },
     [](const RunSettings &r) {
         return r.series.dead_time_ns != 0.0 ? V::of_real(r.series.dead_time_ns) : V();
     }},
    {Setting::text("glue", "ANALOG,PHOTON")
         .default_is("none")
         .helps("glue an analog and a photon-counting dataset of each file into one profile in "
                "MHz, each named as --channel names one: BT0,BC0 or 532:analog,532:photon")
         .only_for(kRawFiles),
     [](RunSettings &r, const V &v) { r.series.glue = v.word; },
     [](const RunSettings &r) { return V::of_word(r.series.glue); }},
    {Setting::signed_count("glue_analog_shift", 10000000ULL)
         .by_default("0")
         .helps("whole bins the analog dataset of --glue is moved after --bin-shift, to align it "
                "with the photon-counting one: N > 0 puts N empty bins in front, N < 0 drops the "
                "first -N")
         .only_for(kRawFiles),
     [](RunSettings &r, const V &v) { r.series.glue_analog_shift = v.i; },
     [](const RunSettings &r) { return V::of_signed(r.series.glue_analog_shift); }},
    {Setting::signed_count("glue_photon_shift", 10000000ULL)
         .by_default("0")
         .helps("the same for the photon-counting dataset of --glue; a residual offset of N bins "
                "(the photon channel N bins late) asks for -N")
         .only_for(kRawFiles),
     [](RunSettings &r, const V &v) { r.series.glue_photon_shift = v.i; },
     [](const RunSettings &r) { return V::of_signed(r.series.glue_photon_shift); }},
    {Setting::count_or_time("average", "N|TIME", 1000000ULL, "files")
         .by_default("1")
         .helps("combine N consecutive files, or the files of each clock-aligned TIME slot "
                "(10min, 30s, 1h), before retrieval")
         .only_for(kRawFiles),
     [](RunSettings &r, const V &v) {
         if (v.i > 0)
             r.series.average_seconds = v.i;
         else
             r.series.average_count = static_cast<uint32_t>(v.n);
     },
     [](const RunSettings &r) {
         V v = V::of_count(r.series.average_count);
         v.i = r.series.average_seconds;
         return v;
     }},

    // The core's threads.
    {Setting::count("jobs", 1024, "threads")
         .at_least(1, "expected 1 or more threads")
         .default_is("the CPUs of the process's affinity mask")
         .helps("retrieve N profiles, or N realisations of --mc, at a time")
         .spelt("-j"),
     [](RunSettings &r, const V &v) { r.jobs = static_cast<unsigned>(v.n); },
     [](const RunSettings &r) { return r.jobs ? V::of_count(r.jobs) : V(); }},
};

using ChannelEntry = SettingEntry<ChannelRecord>;

constexpr const char *kRoleWords = "elastic|raman|parallel|perpendicular";

const char *role_word(ChannelRole role)
{
    switch (role) {
    case ChannelRole::elastic:
        return "elastic";
    case ChannelRole::raman:
        return "raman";
    case ChannelRole::parallel:
        return "parallel";
    case ChannelRole::perpendicular:
        return "perpendicular";
    }
    return "";
}

// Text of a file for a message: control characters shown as '?', so that
// a key or a value never reaches the terminal as a control sequence.
std::string printable(const std::string &text)
{
    std::string out = text;
    for (char &c : out)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
            c = '?';
    return out;
}

// A device ID as the raw files write it: one word of printable ASCII.
bool is_device_id(const std::string &id)
{
    if (id.empty())
        return false;
    for (const char c : id)
        if (!(c > ' ' && c < 0x7f))
            return false;
    return true;
}

void store_device(std::string &to, const V &v, const char *what)
{
    if (!is_device_id(v.word))
        throw UsageError(std::string("expected ") + what + " (one word, such as BT0), found '" +
                         printable(v.word) + "'");
    to = v.word;
}

// The dead time and bin shift are those of the run's settings, with the
// same checks and messages.
const ChannelEntry kChannelSettings[] = {
    {Setting::text("device", "ID")
         .helps("the dataset's device ID in the raw files: BT0 analog, BC0 photon counting, ..."),
     [](ChannelRecord &c, const V &v) { store_device(c.device, v, "the dataset's device ID"); },
     [](const ChannelRecord &c) { return c.device.empty() ? V() : V::of_word(c.device); }},
    {Setting::real("wavelength", "nm", "NM")
         .within(plausible::kMinWavelengthNm, plausible::kMaxWavelengthNm,
                 "expected a wavelength from 200 to 2200 nm, found '{}' (a channel's is in nm, "
                 "as the raw files write it)")
         .helps("the wavelength the channel records, nm; the files' dataset must agree"),
     [](ChannelRecord &c, const V &v) { c.wavelength_nm = v.x; },
     [](const ChannelRecord &c) { return c.wavelength_nm ? V::of_real(*c.wavelength_nm) : V(); }},
    {Setting::choice("role", kRoleWords)
         .helps("what the channel records: the elastic return (retrieved by default), a Raman "
                "line, the elastic return's parallel or perpendicular polarisation"),
     [](ChannelRecord &c, const V &v) {
         for (const ChannelRole role : {ChannelRole::elastic, ChannelRole::raman,
                                        ChannelRole::parallel, ChannelRole::perpendicular})
             if (v.word == role_word(role))
                 c.role = role;
     },
     [](const ChannelRecord &c) { return c.role ? V::of_word(role_word(*c.role)) : V(); }},
    {Setting::text("pair", "ID")
         .helps("the device ID of its photon-counting partner: the same return, recorded analog by "
                "this channel and by a photon counter"),
     [](ChannelRecord &c, const V &v) {
         store_device(c.pair, v, "the photon-counting partner's device ID");
     },
     [](const ChannelRecord &c) { return c.pair.empty() ? V() : V::of_word(c.pair); }},
    {Setting::real("dead_time", "ns", "NS")
         .positive()
         .helps("the photon counter's non-paralysable dead time, ns"),
     [](ChannelRecord &c, const V &v) { c.dead_time_ns = v.x; },
     [](const ChannelRecord &c) { return c.dead_time_ns ? V::of_real(*c.dead_time_ns) : V(); }},
    {Setting::signed_count("bin_shift", 10000000ULL)
         .helps("the dataset's trigger offset in whole bins, as --bin-shift"),
     [](ChannelRecord &c, const V &v) { c.bin_shift = v.i; },
     [](const ChannelRecord &c) { return c.bin_shift ? V::of_signed(*c.bin_shift) : V(); }},
};

// A channel's setting by name: channel.K.KEY, K a whole number from 1.
struct ChannelKey {
    bool is = false;    // the name starts "channel." and a number
    size_t k = 0;       // from 1; 0 for a number that is none (too long)
    bool keyed = false; // a key follows the number
    std::string key;
};

ChannelKey channel_key(const std::string &name)
{
    ChannelKey c;
    const std::string head = "channel.";
    if (name.compare(0, head.size(), head) != 0)
        return c;
    const size_t digits = name.find_first_not_of("0123456789", head.size());
    const size_t end = digits == std::string::npos ? name.size() : digits;
    if (end == head.size() || (end < name.size() && name[end] != '.'))
        return c;
    c.is = true;
    const std::string number = name.substr(head.size(), end - head.size());
    if (number.size() <= 6)
        c.k = static_cast<size_t>(std::stoul(number));
    if (end < name.size()) {
        c.keyed = true;
        c.key = name.substr(end + 1);
    }
    return c;
}

const ChannelEntry *channel_entry(const std::string &key)
{
    for (const ChannelEntry &e : channel_settings_table())
        if (key == e.setting.name)
            return &e;
    return nullptr;
}

// "channel 2 (BC0)", or "channel 2" before its device is known.
std::string channel_label(const RunSettings &r, size_t k)
{
    std::string label = "channel " + std::to_string(k);
    if (k >= 1 && k <= r.channels.size() && !r.channels[k - 1].device.empty())
        label += " (" + r.channels[k - 1].device + ")";
    return label;
}

// The entry a channel's setting names, its number checked: channels are
// numbered from 1, and the next one adds a channel.
const ChannelEntry &channel_setting(const RunSettings &r, const std::string &name,
                                    const ChannelKey &c, bool adding)
{
    const size_t listed = r.channels.size();
    if (c.k == 0 || c.k > listed + (adding ? 1 : 0)) {
        const std::string which = "setting '" + printable(name) + "': ";
        if (!adding)
            throw UsageError(which + "no channel " +
                             (c.k ? std::to_string(c.k) : "of that number") + " (" +
                             std::to_string(listed) + " listed)");
        throw UsageError(which + "the channels are numbered from 1 in the order listed; " +
                         (listed ? std::to_string(listed) + " listed, the next is channel." +
                                       std::to_string(listed + 1)
                                 : std::string("none listed yet, the first is channel.1")));
    }
    if (c.k > kMaxChannels)
        throw UsageError(channel_label(r, c.k) + ": a station lists " +
                         std::to_string(kMaxChannels) + " channels at most");
    const ChannelEntry *e = c.keyed ? channel_entry(c.key) : nullptr;
    if (!e) {
        std::string names;
        const auto table = channel_settings_table();
        for (size_t i = 0; i < table.size; ++i)
            names += std::string(i == 0                ? ""
                                 : i + 1 == table.size ? " and "
                                                       : ", ") +
                     table.first[i].setting.name;
        throw UsageError(channel_label(r, c.k) + ": unknown setting '" + printable(c.key) +
                         "'; a channel has " + names);
    }
    return *e;
}

void set_channel_setting(RunSettings &r, const std::string &name, const ChannelKey &c,
                         const std::string &text)
{
    const ChannelEntry &e = channel_setting(r, name, c, true);
    const std::string label = channel_label(r, c.k) + " " + e.setting.name;
    const V v = parse_setting(e.setting, label, text);
    ChannelRecord record = c.k <= r.channels.size() ? r.channels[c.k - 1] : ChannelRecord{};
    try {
        e.store(record, v);
    } catch (const UsageError &err) {
        throw UsageError(label + ": " + err.what());
    }
    if (c.k > r.channels.size())
        r.channels.push_back(std::move(record));
    else
        r.channels[c.k - 1] = std::move(record);
}

} // namespace

SettingTable<SettingEntry<RunSettings>> settings_table()
{
    return {kSettings, sizeof kSettings / sizeof kSettings[0]};
}

SettingTable<SettingEntry<ChannelRecord>> channel_settings_table()
{
    return {kChannelSettings, sizeof kChannelSettings / sizeof kChannelSettings[0]};
}

const Setting *find_setting(const std::string &name)
{
    if (const ChannelKey c = channel_key(name); c.is) {
        const ChannelEntry *e = c.keyed ? channel_entry(c.key) : nullptr;
        return e ? &e->setting : nullptr;
    }
    const Entry *e = settings_table().find(name);
    return e ? &e->setting : nullptr;
}

void set_setting(RunSettings &r, const std::string &name, const std::string &text)
{
    if (const ChannelKey c = channel_key(name); c.is) {
        set_channel_setting(r, name, c, text);
        return;
    }
    const Entry *e = settings_table().find(name);
    if (!e)
        throw UsageError("unknown setting '" + name + "'");
    e->store(r, parse_setting(e->setting, name, text));
}

std::string get_setting(const RunSettings &r, const std::string &name)
{
    if (const ChannelKey c = channel_key(name); c.is) {
        const ChannelEntry &e = channel_setting(r, name, c, false);
        return setting_text(e, r.channels[c.k - 1]);
    }
    const Entry *e = settings_table().find(name);
    if (!e)
        throw UsageError("unknown setting '" + name + "'");
    return setting_text(*e, r);
}

namespace {

// A number's text as the table writes it, whichever reader wrote it: 0.1,
// not 0.10000000000000001; nan for either sign.  Text that is no number
// is kept, for the setting's check to refuse.
std::string number_text(const std::string &text)
{
    if (!text.empty() && text.find_first_not_of("-0123456789") == std::string::npos &&
        text.find('-', 1) == std::string::npos)
        return text; // an integer, exact as it is
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0')
        return text;
    return std::isnan(v) ? "nan" : format_real(v);
}

std::string numbers_text(const std::string &text)
{
    std::string out;
    for (const std::string &item : split(text, ','))
        out += (out.empty() ? "" : ",") + number_text(item);
    return out;
}

// The value as a message quotes it.
std::string found(ValueKind kind, const std::string &text)
{
    switch (kind) {
    case ValueKind::string: {
        return "the string \"" + printable(text.substr(0, 60)) +
               (text.size() > 60 ? "...\"" : "\"");
    }
    case ValueKind::integer:
        return "the integer " + text;
    case ValueKind::real: {
        const std::string t = number_text(text);
        const bool whole = t.find_first_of(".einf") == std::string::npos;
        return "the number " + t + (whole ? ".0" : "");
    }
    case ValueKind::boolean:
        return "the boolean " + text;
    case ValueKind::array: {
        const size_t n = text.empty() ? 0 : split(text, ',').size();
        return n == 0 ? "an empty array"
                      : "an array of " + std::to_string(n) + (n == 1 ? " number" : " numbers");
    }
    case ValueKind::other:
        return "an array of other values than numbers";
    case ValueKind::table:
        return "a table";
    case ValueKind::date_time:
        return "a date or time";
    }
    return "a value";
}

// The text of a value whose kind fits the setting, or UsageError naming
// label, what the setting takes and what was found.
std::string fitting_text(const Setting &s, const std::string &label, ValueKind kind,
                         const std::string &text)
{
    const bool number = kind == ValueKind::integer || kind == ValueKind::real;
    if (kind == ValueKind::string)
        for (const char c : text)
            if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
                throw UsageError(label + ": expected a string without control characters, found " +
                                 found(kind, text));
    std::string expected;
    switch (s.type) {
    case SettingType::real:
        if (number)
            return number_text(text);
        if (kind == ValueKind::string && s.keyword && text == s.keyword)
            return text;
        expected = std::string("a number") + (s.unit ? std::string(" in ") + s.unit : "") +
                   (s.keyword ? std::string(" or \"") + s.keyword + "\"" : "");
        break;
    case SettingType::count:
    case SettingType::seed:
        if (kind == ValueKind::integer)
            return text;
        expected = std::string("a whole number of ") + s.what + " (an integer)";
        break;
    case SettingType::signed_count:
        if (kind == ValueKind::integer)
            return text;
        expected = std::string("a whole number of ") + s.what + ", with its sign (an integer)";
        break;
    case SettingType::count_or_time:
        if (kind == ValueKind::integer || kind == ValueKind::string)
            return text;
        expected = std::string("N ") + s.what + " (an integer) or a time such as \"10min\"";
        break;
    case SettingType::flag:
        if (kind == ValueKind::boolean)
            return text;
        expected = "true or false (a boolean)";
        break;
    case SettingType::text:
        if (kind == ValueKind::string)
            return text;
        expected = "a string";
        break;
    case SettingType::choice:
        if (kind == ValueKind::string)
            return text;
        expected = std::string("a string, one of ") + s.words;
        break;
    case SettingType::pair:
        if (kind == ValueKind::string)
            return text;
        if (kind == ValueKind::array && split(text, ',').size() == 2)
            return numbers_text(text);
        expected = std::string("LOW,HIGH in ") + s.unit +
                   ": an array of two numbers or a string \"LOW,HIGH\"";
        break;
    }
    throw UsageError(label + ": expected " + expected + ", found " + found(kind, text));
}

} // namespace

void set_station_setting(RunSettings &r, const std::string &name, ValueKind kind,
                         const std::string &text)
{
    if (const ChannelKey c = channel_key(name); c.is) {
        if (!c.keyed) {
            ChannelKey numbered = c;
            numbered.keyed = true;
            numbered.key = "device";
            channel_setting(r, name, numbered, true); // its number checked
            throw UsageError(channel_label(r, c.k) +
                             ": expected a table of the channel's settings (a [[channel]] entry), "
                             "found " +
                             found(kind, text));
        }
        const ChannelEntry &e = channel_setting(r, name, c, true);
        set_setting(
            r, name,
            fitting_text(e.setting, channel_label(r, c.k) + " " + e.setting.name, kind, text));
        return;
    }
    const Entry *e = settings_table().find(name);
    if (!e || name != e->setting.name)
        throw UsageError("unknown setting '" + printable(name) + "'" +
                         (kind == ValueKind::table
                              ? std::string("; a station file's settings are top-level keys, its "
                                            "channels [[channel]] entries")
                              : std::string()));
    if (!(e->setting.applies & kRawFiles))
        throw UsageError(name + " is a setting of text profiles; a station file holds those of "
                                "raw recorder files");
    set_setting(r, name, fitting_text(e->setting, name, kind, text));
}

std::optional<ChannelProblem> channel_problem(const std::vector<ChannelRecord> &channels)
{
    const auto index_of = [&](const std::string &device) -> std::optional<size_t> {
        for (size_t i = 0; i < channels.size(); ++i)
            if (channels[i].device == device)
                return i;
        return std::nullopt;
    };
    const auto label = [&](size_t i) {
        const std::string &d = channels[i].device;
        return "channel " + std::to_string(i + 1) + (d.empty() ? "" : " (" + d + ")");
    };
    for (size_t i = 0; i < channels.size(); ++i) {
        const ChannelRecord &c = channels[i];
        const auto problem = [&](const std::string &what) {
            return ChannelProblem{i, label(i) + ": " + what};
        };
        if (c.device.empty())
            return problem("no device; give the device ID of its dataset in the raw files, such "
                           "as BT0");
        if (const size_t first = *index_of(c.device); first < i)
            return problem("device " + c.device + " is listed as channel " +
                           std::to_string(first + 1) + " too; list each device once");
        if (!c.wavelength_nm)
            return problem("no wavelength; give the wavelength it records, in nm");
        if (!c.role)
            return problem("no role; give one of elastic, raman, parallel, perpendicular");
        if (c.pair.empty())
            continue;
        if (c.dead_time_ns)
            return problem("dead_time is a photon counter's, and " + c.device +
                           " is the analog channel of its pair; give it to " + c.pair);
        if (c.pair == c.device)
            return problem("pair " + c.pair +
                           " is the channel itself; the pair is its "
                           "photon-counting partner");
        const std::optional<size_t> p = index_of(c.pair);
        if (!p) {
            std::string listed;
            for (const ChannelRecord &o : channels)
                listed += (listed.empty() ? "" : ", ") + o.device;
            return problem("pair " + c.pair + " is no channel listed (the channels are " + listed +
                           ")");
        }
        const ChannelRecord &partner = channels[*p];
        if (partner.wavelength_nm && partner.wavelength_nm != c.wavelength_nm)
            return problem("its pair " + c.pair + " is at " + format::g(*partner.wavelength_nm) +
                           " nm, the channel at " + format::g(*c.wavelength_nm) +
                           " nm; a pair records one return twice");
        if (partner.role && partner.role != c.role)
            return problem("its pair " + c.pair + " is " + role_word(*partner.role) +
                           ", the channel " + role_word(*c.role) +
                           "; a pair records one return twice");
        if (!partner.pair.empty())
            return problem("its pair " + c.pair + " has a pair of its own, " + partner.pair +
                           "; the photon-counting partner names none");
        for (size_t j = 0; j < i; ++j)
            if (channels[j].pair == c.pair)
                return problem("pair " + c.pair + " is the pair of channel " +
                               std::to_string(j + 1) + " (" + channels[j].device +
                               ") too; a photon counter records one channel's return");
    }
    return std::nullopt;
}

void check_setting_combinations(const RunSettings &r)
{
    const Settings &s = r.settings;
    if (!s.mc) {
        const char *alone = s.ratio_ref_sigma > 0.0     ? "--ratio-ref-sigma"
                            : s.lidar_ratio_sigma > 0.0 ? "--lidar-ratio-sigma"
                            : r.given.seed              ? "--seed"
                                                        : nullptr;
        if (alone)
            throw UsageError(std::string(alone) +
                             " sets the Monte-Carlo uncertainty; give --mc N as well");
    }
    if (!(s.lidar_ratio_sigma < s.lidar_ratio))
        throw UsageError("--lidar-ratio-sigma " + format::g(s.lidar_ratio_sigma) +
                         ": expected less than the lidar ratio, " + format::g(s.lidar_ratio) +
                         " sr (the retrieval at S - sigma is reported)");
    if (!(s.ratio_ref_sigma < s.ratio_ref))
        throw UsageError("--ratio-ref-sigma " + format::g(s.ratio_ref_sigma) +
                         ": expected less than the reference ratio, " + format::g(s.ratio_ref));
    if (r.given.ref_range && !s.z_ref_auto)
        throw UsageError("--ref-range is the search range of --z-ref auto");
    if (const std::optional<ChannelProblem> p = channel_problem(r.channels))
        throw UsageError(p->message);
    if (s.overlap && s.full_overlap_km > 0.0)
        throw UsageError("--overlap and --full-overlap-km both give the overlap; give one of them");
    if (!s.overlap && s.overlap_min != 0.3)
        throw UsageError("--overlap-min " + format::g(s.overlap_min) +
                         " is the lowest overlap of an --overlap FILE that is corrected; give "
                         "--overlap FILE as well");
    if (!r.series.glue.empty())
        glue_channels(r.series.glue); // its form; the datasets with the files
    if (!r.series.glue.empty() && !r.series.channel.empty())
        throw UsageError("--glue names both datasets of the profile; give no --channel with it");
    if (!r.sounding.empty() && (r.given.temperature || r.given.pressure))
        throw UsageError(std::string(r.given.temperature ? "--temperature" : "--pressure") +
                         " sets the ground of the library's model atmosphere, which --sounding "
                         "replaces; give one or the other");
}

void check_fits_input(const std::vector<const Setting *> &in_use, InputKind kind,
                      const std::string &first_input)
{
    const std::string input = first_input.empty() ? "" : "'" + first_input + "'";
    std::string names;
    size_t named = 0;
    const char *own = nullptr;
    for (const Setting *s : in_use) {
        if (s->applies & static_cast<unsigned>(kind))
            continue;
        if (const char *refusal = s->refusals[Setting::kind_index(kind)]) {
            own = own ? own : refusal;
            continue;
        }
        names += (named++ ? ", " : "") + option_name(*s);
    }
    // Those named together are, for raw files, the options of text profiles,
    // and for a text profile or none, those of raw files.
    const bool raw = kind == InputKind::raw;
    if (named)
        throw UsageError(names + (named == 1 ? " applies" : " apply") + " to " +
                         (raw ? "text profiles; " : "raw recorder files; ") +
                         (input.empty() ? std::string("the built-in profile") : input) + " is " +
                         (raw                          ? "a raw recorder file"
                          : kind == InputKind::builtin ? "not one"
                                                       : "a text profile"));
    if (own) {
        std::string m = own;
        const size_t at = m.find("{input}");
        if (at != std::string::npos)
            m.replace(at, 7, input);
        throw UsageError(m);
    }
}

} // namespace kr
