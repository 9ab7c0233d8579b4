// The C API of the retrieval core (include/kavo_retrieve.h): opaque handles
// over the core's structs, every call guarded so that no exception crosses
// the boundary and the host's floating-point environment comes back as it
// was.
#define KAVO_RETRIEVE_BUILDING_LIBRARY
#include <kavo_retrieve.h>

#include "beam.h"
#include "bin_flags.h"
#include "checks.h"
#include "civil_time.h"
#include "errors.h"
#include "fp_env.h"
#include "input/licel.h"
#include "input/series.h"
#include "overlap.h"
#include "pipeline.h"
#include "products.h"
#include "run_settings.h"
#include "series_record.h"
#include "series_retrieval.h"
#include "settings_table.h"
#include "sounding_atmosphere.h"
#include "uncertainty.h"
#include "warnings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// The message a call leaves in its handle.  Setting it may itself run out
// of memory: then a fixed text stands in.
struct Message {
    std::string text;
    const char *fixed = "";
    void clear() noexcept
    {
        text.clear();
        fixed = "";
    }
    void set(const char *what, const char *fallback) noexcept
    {
        try {
            text = what;
            fixed = nullptr;
        } catch (...) {
            text.clear();
            fixed = fallback;
        }
    }
    const char *c_str() const noexcept { return fixed ? fixed : text.c_str(); }
};

} // namespace

struct kr_settings {
    kr::RunSettings run;
    Message message;
    kr_settings() { run.jobs = 1; }
};

struct kr_raw_file {
    kr::LicelFile file;
    bool read = false;
    Message message;
};

struct kr_plan {
    kr::SeriesPlan plan;
    kr::SeriesOptions options; // the planning's: the clock of the groups' times
    bool made = false;
    Message message;
};

struct kr_profile {
    kr::CombinedProfile profile;
    std::vector<std::string> warnings;
    std::vector<kr::SkippedFile> skipped; // the group's files kr_combine left out
    bool made = false;
    bool started = false; // a record set by kr_profile_set_values
    Message message;
};

struct kr_sounding {
    kr::Sounding sounding;
    bool read = false;
    Message message;
};

struct kr_overlap {
    std::vector<double> signal, noise, overlap;
    std::vector<uint8_t> flags;
    int64_t lowest = 0, corrected = 0, below = 0;
    bool made = false;
    Message message;
};

struct kr_result {
    kr::Retrieval r;
    kr::Settings settings; // as the retrieval took them, completed from the data
    kr::Warnings warnings; // the profile's files', then the retrieval's
    bool made = false;
    Message message;
};

namespace {

using kr::InputError;
using kr::UsageError;

static_assert(KR_WARNING_PROFILE_STOPS == static_cast<int>(kr::WarningCode::profile_stops) &&
                  KR_WARNING_NEGATIVE_AOD == static_cast<int>(kr::WarningCode::negative_aod) &&
                  KR_WARNING_CLEARED_BINS == static_cast<int>(kr::WarningCode::cleared_bins) &&
                  KR_WARNING_FIT_UNCHECKED == static_cast<int>(kr::WarningCode::fit_unchecked) &&
                  KR_WARNING_NOT_MOLECULAR == static_cast<int>(kr::WarningCode::not_molecular) &&
                  KR_WARNING_NOISY_REFERENCE ==
                      static_cast<int>(kr::WarningCode::noisy_reference) &&
                  KR_WARNING_LAYER_OUTSIDE == static_cast<int>(kr::WarningCode::layer_outside) &&
                  KR_WARNING_FAILED_REALISATIONS ==
                      static_cast<int>(kr::WarningCode::failed_realisations) &&
                  KR_WARNING_FILE == static_cast<int>(kr::WarningCode::file) &&
                  KR_WARNING_BELOW_MOLECULAR == static_cast<int>(kr::WarningCode::below_molecular),
              "the header's warning codes are the core's");
static_assert(KR_WARNING_SATURATED == static_cast<int>(kr::WarningCode::saturated) &&
                  KR_WARNING_RAMAN_LINE == static_cast<int>(kr::WarningCode::raman_line) &&
                  KR_WARNING_GLUE_FIT == static_cast<int>(kr::WarningCode::glue_fit) &&
                  KR_WARNING_GLUE_SLOPE == static_cast<int>(kr::WarningCode::glue_slope) &&
                  KR_WARNING_GLUE_DEAD_TIME == static_cast<int>(kr::WarningCode::glue_dead_time),
              "the header's warning codes are the core's");
static_assert(KR_BIN_RETRIEVED == kr::kBinRetrieved && KR_BIN_CLEARED == kr::kBinCleared &&
                  KR_BIN_BELOW_LOWEST == kr::kBinBelowLowest &&
                  KR_BIN_ABOVE_REFERENCE == kr::kBinAboveReference &&
                  KR_BIN_STATUS_MASK == kr::kBinStatus,
              "the header's bin flags are the core's");
static_assert(KR_BIN_LOW_SNR == kr::kBinLowSnr && KR_BIN_SIGNAL_LOST == kr::kBinSignalLost &&
                  KR_BIN_SATURATED == kr::kBinSaturated && KR_BIN_BRIDGED == kr::kBinBridged &&
                  KR_BIN_BELOW_OVERLAP == kr::kBinBelowOverlap &&
                  KR_BIN_OVERLAP_CORRECTED == kr::kBinOverlapCorrected &&
                  (KR_BIN_LOW_SNR | KR_BIN_SIGNAL_LOST | KR_BIN_SATURATED | KR_BIN_BRIDGED |
                   KR_BIN_BELOW_OVERLAP | KR_BIN_OVERLAP_CORRECTED) == kr::kBinNotes,
              "the header's bin notes are the core's");

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

int32_t fail(Message *m, int32_t status, const char *what, const char *fallback) noexcept
{
    if (m)
        m->set(what, fallback);
    return status;
}

// Runs body() in the library's floating-point environment and turns every
// exception into a status and a message in m (none for m null).
template <class Body> int32_t guarded(Message *m, Body body) noexcept
{
    kv::FpEnv env;
    if (m)
        m->clear();
    try {
        body();
        return KR_OK;
    } catch (const UsageError &e) {
        return fail(m, KR_STATUS_USAGE, e.what(), "a bad call (no memory for its message)");
    } catch (const kr::InputTooLarge &e) {
        return fail(m, KR_STATUS_RESOURCE, e.what(), "out of memory");
    } catch (const InputError &e) {
        return fail(m, KR_STATUS_INPUT, e.what(), "bad input (no memory for its message)");
    } catch (const std::bad_alloc &) {
        return fail(m, KR_STATUS_RESOURCE, "out of memory", "out of memory");
    } catch (const std::exception &e) {
        const std::string what = std::string("internal error: ") + e.what();
        return fail(m, KR_STATUS_INTERNAL, what.c_str(), "internal error");
    } catch (...) {
        return fail(m, KR_STATUS_INTERNAL, "internal error: an exception of no known kind",
                    "internal error");
    }
}

template <class T> const T &need(const T *p, const char *what)
{
    if (!p)
        throw UsageError(std::string(what) + " is NULL");
    return *p;
}

std::string text_of(const char *s, const char *what)
{
    need(s, what);
    return s;
}

size_t count_of(int64_t n, const char *what)
{
    if (n < 1)
        throw UsageError(std::string(what) + " " + std::to_string(n) + ": expected 1 or more");
    if (static_cast<uint64_t>(n) > std::numeric_limits<size_t>::max() / sizeof(double))
        throw std::bad_alloc();
    return static_cast<size_t>(n);
}

size_t index_of(int64_t i, size_t size, const char *what)
{
    if (i < 0 || static_cast<uint64_t>(i) >= size)
        throw UsageError(std::string(what) + " " + std::to_string(i) + ": expected 0 to " +
                         std::to_string(static_cast<int64_t>(size) - 1) + " (" +
                         std::to_string(size) + " in all)");
    return static_cast<size_t>(i);
}

// Arrays and text out: the length always; the values when out is given and
// holds them.
template <class T> void copy_out(const T *from, size_t n, T *out, int64_t capacity, int64_t *length)
{
    need(length, "length");
    *length = static_cast<int64_t>(n);
    if (!out)
        return;
    if (capacity < 0 || static_cast<uint64_t>(capacity) < n)
        throw UsageError("capacity " + std::to_string(capacity) + " for " + std::to_string(n) +
                         " values");
    std::copy(from, from + n, out);
}

void copy_out(const std::vector<double> &v, double *out, int64_t capacity, int64_t *length)
{
    copy_out(v.data(), v.size(), out, capacity, length);
}

void text_out(const std::string &s, char *out, int64_t capacity, int64_t *length)
{
    need(length, "length");
    *length = static_cast<int64_t>(s.size());
    if (!out)
        return;
    if (capacity < 0 || static_cast<uint64_t>(capacity) <= s.size())
        throw UsageError("capacity " + std::to_string(capacity) + " for a text of " +
                         std::to_string(s.size()) + " bytes and its NUL");
    std::memcpy(out, s.c_str(), s.size() + 1);
}

// A field of an object by name: a table of names and getters.
template <class T, class V> struct Field {
    const char *name;
    V (*get)(const T &);
};

template <class T, class V, size_t N>
V field(const Field<T, V> (&table)[N], const T &t, const std::string &name, const char *kind,
        const char *of)
{
    for (const Field<T, V> &f : table)
        if (name == f.name)
            return f.get(t);
    std::string names;
    for (const Field<T, V> &f : table)
        names += (names.empty() ? "" : ", ") + std::string(f.name);
    throw UsageError("no " + std::string(kind) + " '" + name + "' of " + of + " (there are " +
                     names + ")");
}

double opt(const std::optional<double> &v)
{
    return v ? *v : kNaN;
}

// ---- Settings ------------------------------------------------------------

const kr::Setting &setting_named(const std::string &name)
{
    const kr::Setting *s = kr::find_setting(name);
    if (!s || name.empty() || name[0] == '-')
        throw UsageError("unknown setting '" + name + "'");
    return *s;
}

kr::ValueKind value_kind(int32_t kind)
{
    switch (kind) {
    case KR_VALUE_STRING:
        return kr::ValueKind::string;
    case KR_VALUE_INTEGER:
        return kr::ValueKind::integer;
    case KR_VALUE_REAL:
        return kr::ValueKind::real;
    case KR_VALUE_BOOLEAN:
        return kr::ValueKind::boolean;
    case KR_VALUE_ARRAY:
        return kr::ValueKind::array;
    case KR_VALUE_OTHER:
        return kr::ValueKind::other;
    case KR_VALUE_TABLE:
        return kr::ValueKind::table;
    case KR_VALUE_DATE_TIME:
        return kr::ValueKind::date_time;
    default:
        throw UsageError("kind " + std::to_string(kind) + " is no KR_VALUE_* (1 to 8)");
    }
}

const char *setter_of(kr::SettingType t)
{
    switch (t) {
    case kr::SettingType::real:
        return "kr_settings_set_double";
    case kr::SettingType::count:
    case kr::SettingType::seed:
    case kr::SettingType::flag:
    case kr::SettingType::signed_count:
        return "kr_settings_set_int64";
    default:
        return "kr_settings_set_string";
    }
}

void wrong_type(const std::string &name, const kr::Setting &s, const char *setter)
{
    throw UsageError("setting '" + name + "' is not set by " + setter + "; set it with " +
                     setter_of(s.type));
}

// ---- Raw files -----------------------------------------------------------

using Header = kr::LicelHeader;
using Dataset = kr::LicelDataset;

int64_t laser_shots(const Header &h, size_t k)
{
    return k < h.lasers.size() ? h.lasers[k].shots : 0;
}

const Field<Header, double> kHeaderDoubles[] = {
    {"altitude_m", [](const Header &h) { return h.altitude_m; }},
    {"longitude_deg", [](const Header &h) { return h.longitude_deg; }},
    {"latitude_deg", [](const Header &h) { return h.latitude_deg; }},
    {"zenith_deg", [](const Header &h) { return h.zenith_deg; }},
    {"azimuth_deg", [](const Header &h) { return opt(h.azimuth_deg); }},
    {"temperature_c", [](const Header &h) { return opt(h.temperature_c); }},
    {"pressure_hpa", [](const Header &h) { return opt(h.pressure_hpa); }},
};
const Field<Header, int64_t> kHeaderInts[] = {
    {"start", [](const Header &h) { return h.start; }},
    {"stop", [](const Header &h) { return h.stop; }},
    {"channels", [](const Header &h) { return static_cast<int64_t>(h.datasets.size()); }},
    {"lasers", [](const Header &h) { return static_cast<int64_t>(h.lasers.size()); }},
    {"laser1_shots", [](const Header &h) { return laser_shots(h, 0); }},
    {"laser2_shots", [](const Header &h) { return laser_shots(h, 1); }},
    {"laser3_shots", [](const Header &h) { return laser_shots(h, 2); }},
};
const Field<Header, std::string> kHeaderTexts[] = {
    {"file_name", [](const Header &h) { return h.file_name; }},
    {"site", [](const Header &h) { return h.site; }},
    {"info", [](const Header &h) { return h.info; }},
};
const Field<Dataset, double> kChannelDoubles[] = {
    {"wavelength_nm", [](const Dataset &d) { return d.wavelength_nm; }},
    {"bin_width_m", [](const Dataset &d) { return d.bin_width_m; }},
    {"pmt_voltage", [](const Dataset &d) { return d.pmt_voltage; }},
    {"adc_range_v", [](const Dataset &d) { return d.adc_range_v; }},
    {"discriminator", [](const Dataset &d) { return d.discriminator; }},
    {"bin_time_us", [](const Dataset &d) { return kr::bin_time_us(d); }},
};
const Field<Dataset, int64_t> kChannelInts[] = {
    {"bins", [](const Dataset &d) { return static_cast<int64_t>(d.bins); }},
    {"shots", [](const Dataset &d) { return d.shots; }},
    {"adc_bits", [](const Dataset &d) { return static_cast<int64_t>(d.adc_bits); }},
    {"laser", [](const Dataset &d) { return static_cast<int64_t>(d.laser); }},
    {"active", [](const Dataset &d) { return int64_t{d.active ? 1 : 0}; }},
    {"photon_counting", [](const Dataset &d) { return int64_t{d.photon_counting ? 1 : 0}; }},
};
const Field<Dataset, std::string> kChannelTexts[] = {
    {"device_id", [](const Dataset &d) { return d.device_id; }},
    {"polarisation", [](const Dataset &d) { return std::string(1, d.polarisation); }},
    {"unit", [](const Dataset &d) { return std::string(kr::physical_unit(d)); }},
    {"name", [](const Dataset &d) { return kr::channel_name(d); }},
};

const kr::LicelFile &read_file(const kr_raw_file &f)
{
    if (!f.read)
        throw UsageError("no file read into this handle (kr_raw_file_read)");
    return f.file;
}

size_t channel_index(const kr::LicelFile &f, int32_t channel)
{
    return index_of(channel, f.header.datasets.size(), "channel");
}

// ---- Profiles ------------------------------------------------------------

using Combined = kr::CombinedProfile;

const Field<Combined, double> kProfileDoubles[] = {
    {"bin_width_km", [](const Combined &p) { return p.bin_width_km; }},
    {"zenith_deg", [](const Combined &p) { return p.zenith_deg; }},
    {"wavelength_nm", [](const Combined &p) { return p.wavelength_nm; }},
    {"bin_time_us", [](const Combined &p) { return p.bin_time_us; }},
    {"temperature_k", [](const Combined &p) { return opt(p.temperature_k); }},
    {"pressure_hpa", [](const Combined &p) { return opt(p.pressure_hpa); }},
    {"adc_range_v", [](const Combined &p) { return p.adc_range_v; }},
    {"dead_time_ns", [](const Combined &p) { return p.dead_time_ns; }},
    {"altitude_m", [](const Combined &p) { return p.altitude_m; }},
};
// A figure of a glued profile's fit: NaN for any other.
double glue(const Combined &p, double kr::GlueFit::*f)
{
    return p.glue ? (*p.glue).*f : kNaN;
}

const Field<Combined, double> kProfileGlueDoubles[] = {
    {"glue_slope", [](const Combined &p) { return glue(p, &kr::GlueFit::slope); }},
    {"glue_offset", [](const Combined &p) { return glue(p, &kr::GlueFit::offset); }},
    {"glue_r2", [](const Combined &p) { return glue(p, &kr::GlueFit::r2); }},
    {"glue_slope_low", [](const Combined &p) { return glue(p, &kr::GlueFit::slope_low); }},
    {"glue_slope_high", [](const Combined &p) { return glue(p, &kr::GlueFit::slope_high); }},
    {"glue_lag_correlation",
     [](const Combined &p) { return glue(p, &kr::GlueFit::lag_correlation); }},
    {"glue_analog_background",
     [](const Combined &p) { return glue(p, &kr::GlueFit::analog_background); }},
    {"glue_analog_sigma", [](const Combined &p) { return glue(p, &kr::GlueFit::analog_sigma); }},
    {"glue_photon_background",
     [](const Combined &p) { return glue(p, &kr::GlueFit::photon_background); }},
};
const Field<Combined, int64_t> kProfileInts[] = {
    {"start", [](const Combined &p) { return p.start; }},
    {"stop", [](const Combined &p) { return p.stop; }},
    {"shots", [](const Combined &p) { return p.shots; }},
    {"files", [](const Combined &p) { return static_cast<int64_t>(p.files.size()); }},
    {"photon_counting", [](const Combined &p) { return int64_t{p.photon_counting ? 1 : 0}; }},
    {"adc_bits", [](const Combined &p) { return int64_t{p.adc_bits}; }},
    {"glued", [](const Combined &p) { return int64_t{p.glue ? 1 : 0}; }},
    {"glue_first", [](const Combined &p) { return p.glue ? int64_t{p.glue->first} : int64_t{-1}; }},
    {"glue_last", [](const Combined &p) { return p.glue ? int64_t{p.glue->last} : int64_t{-1}; }},
    {"glue_lag", [](const Combined &p) { return p.glue ? int64_t{p.glue->lag} : int64_t{0}; }},
    {"glue_usable",
     [](const Combined &p) { return p.glue ? int64_t{p.glue->usable} : int64_t{0}; }},
};

// The profile's warnings, the files' then the glue's: their count, and
// warning i's text and code.
size_t profile_warnings(const kr_profile &p)
{
    return p.warnings.size() + (p.profile.glue ? p.profile.glue->warnings.size() : 0);
}

const kr_profile &made(const kr_profile &p)
{
    if (!p.made)
        throw UsageError(p.started ? "the profile has a record but no file yet "
                                     "(kr_profile_set_string \"file\")"
                                   : "no profile combined into this handle (kr_combine)");
    return p;
}

// A profile a host makes: its record set first.
Combined &started(kr_profile &p)
{
    if (!p.started)
        throw UsageError("set the profile's record first (kr_profile_set_values \"record\"): "
                         "it starts the profile anew");
    return p.profile;
}

const kr::SkippedFile &skipped_part(const std::vector<kr::SkippedFile> &skipped, int64_t i)
{
    return skipped[index_of(i, skipped.size(), "skip")];
}

const std::string &skip_text(const kr::SkippedFile &f, const std::string &what)
{
    if (what == "path")
        return f.path;
    if (what == "reason")
        return f.reason;
    throw UsageError("no part '" + what + "' of a skipped file (there are path, reason)");
}

std::string joined_names(const std::vector<std::pair<std::string, std::string>> &text)
{
    std::string names;
    for (const auto &a : text)
        names += (names.empty() ? "" : "\n") + a.first;
    return names;
}

const kr::SeriesPlan &made(const kr_plan &p)
{
    if (!p.made)
        throw UsageError("no series planned into this handle (kr_plan_series)");
    return p.plan;
}

// ---- Soundings -----------------------------------------------------------

const kr::Sounding &read_sounding(const kr_sounding &h)
{
    if (!h.read)
        throw UsageError("no sounding read into this handle (kr_sounding_read)");
    return h.sounding;
}

std::vector<double> sounding_density(const kr::Sounding &s)
{
    std::vector<double> n(s.height_km.size());
    for (size_t i = 0; i < n.size(); ++i)
        n[i] = kr::number_density(s.pressure_hpa[i], s.temperature_k[i]);
    return n;
}

std::vector<double> sounding_lines(const kr::Sounding &s)
{
    return std::vector<double>(s.lines.begin(), s.lines.end());
}

const Field<kr::Sounding, std::vector<double>> kSoundingValues[] = {
    {"height", [](const kr::Sounding &s) { return s.height_km; }},
    {"pressure", [](const kr::Sounding &s) { return s.pressure_hpa; }},
    {"temperature", [](const kr::Sounding &s) { return s.temperature_k; }},
    {"relative_humidity", [](const kr::Sounding &s) { return s.humidity; }},
    {"density", sounding_density},
    {"line", sounding_lines},
};
const Field<kr::Sounding, int64_t> kSoundingInts[] = {
    {"levels", [](const kr::Sounding &s) { return static_cast<int64_t>(s.height_km.size()); }},
    {"skipped", [](const kr::Sounding &s) { return static_cast<int64_t>(s.skipped); }},
    {"has_humidity", [](const kr::Sounding &s) { return int64_t{s.has_humidity ? 1 : 0}; }},
    {"geopotential", [](const kr::Sounding &s) { return int64_t{s.geopotential ? 1 : 0}; }},
};
const Field<kr::Sounding, std::string> kSoundingTexts[] = {
    {"file", [](const kr::Sounding &s) { return s.name; }},
    {"form", [](const kr::Sounding &s) { return std::string(kr::sounding_form_name(s.form)); }},
    {"station", [](const kr::Sounding &s) { return s.station; }},
    {"time", [](const kr::Sounding &s) { return s.time; }},
    {"unused_columns",
     [](const kr::Sounding &s) {
         std::string t;
         for (const std::string &c : s.unused_columns)
             t += (t.empty() ? "" : ",") + c;
         return t;
     }},
};

// ---- Results -------------------------------------------------------------

const kr_result &made(const kr_result &r)
{
    if (!r.made)
        throw UsageError("no retrieval in this result (kr_retrieve and the like fill it)");
    return r;
}

double layer(const kr_result &x, double kr::LayerFigures::*f)
{
    return x.r.has_layer ? x.r.layer.*f : kNaN;
}

double mc(const kr_result &x, double kr::Uncertainty::*f)
{
    return x.r.uncertainty ? (*x.r.uncertainty).*f : kNaN;
}

// A figure of the lidar ratio's pair: NaN without lidar_ratio_sigma.
double pair(const kr_result &x, double kr::Uncertainty::*f)
{
    return x.r.uncertainty && x.r.uncertainty->lidar_ratio_pair ? (*x.r.uncertainty).*f : kNaN;
}

const Field<kr_result, double> kResultDoubles[] = {
    {"z_ref", [](const kr_result &x) { return x.r.z_ref; }},
    {"aerosol_od", [](const kr_result &x) { return x.r.aerosol_od; }},
    {"molecular_od", [](const kr_result &x) { return x.r.molecular_od; }},
    {"background", [](const kr_result &x) { return x.r.background; }},
    {"background_sigma", [](const kr_result &x) { return x.r.background_sigma; }},
    {"reference_value", [](const kr_result &x) { return x.r.reference.rcs; }},
    {"reference_snr", [](const kr_result &x) { return x.r.reference.snr; }},
    {"fit_slope", [](const kr_result &x) { return x.r.fit.slope; }},
    {"fit_slope_sigma", [](const kr_result &x) { return x.r.fit.slope_sigma; }},
    {"fit_chi2", [](const kr_result &x) { return x.r.fit.chi2_reduced; }},
    {"fit_offset", [](const kr_result &x) { return x.r.fit.offset; }},
    {"cross_section", [](const kr_result &x) { return x.r.cross_section.x1e5 / kr::kCmPerKm; }},
    {"base_altitude", [](const kr_result &x) { return x.r.base_altitude; }},
    {"cos_zenith", [](const kr_result &x) { return x.r.cos_zenith; }},
    {"layer_s_beta", [](const kr_result &x) { return layer(x, &kr::LayerFigures::s_beta); }},
    {"layer_a_beta", [](const kr_result &x) { return layer(x, &kr::LayerFigures::a_beta); }},
    {"layer_s_ext", [](const kr_result &x) { return layer(x, &kr::LayerFigures::s_ext); }},
    {"layer_mean_beta_total",
     [](const kr_result &x) { return layer(x, &kr::LayerFigures::mean_beta_total); }},
    {"layer_mean_beta_aerosol",
     [](const kr_result &x) { return layer(x, &kr::LayerFigures::mean_beta_aerosol); }},
    {"layer_mean_ext_aerosol",
     [](const kr_result &x) { return layer(x, &kr::LayerFigures::mean_ext_aerosol); }},
    {"layer_aod", [](const kr_result &x) { return layer(x, &kr::LayerFigures::aerosol_od); }},
    {"mc_aod_mean", [](const kr_result &x) { return mc(x, &kr::Uncertainty::aod_mean); }},
    {"mc_aod_sigma", [](const kr_result &x) { return mc(x, &kr::Uncertainty::aod_sigma); }},
    {"mc_aod_p16", [](const kr_result &x) { return mc(x, &kr::Uncertainty::aod_p16); }},
    {"mc_aod_p84", [](const kr_result &x) { return mc(x, &kr::Uncertainty::aod_p84); }},
    {"mc_lognormal_shape",
     [](const kr_result &x) { return mc(x, &kr::Uncertainty::lognormal_shape); }},
    {"mc_ratio_ref_sigma",
     [](const kr_result &x) { return mc(x, &kr::Uncertainty::ratio_ref_sigma); }},
    {"mc_lidar_ratio_sigma",
     [](const kr_result &x) { return mc(x, &kr::Uncertainty::lidar_ratio_sigma); }},
    {"mc_lidar_ratio_low",
     [](const kr_result &x) { return pair(x, &kr::Uncertainty::lidar_ratio_low); }},
    {"mc_lidar_ratio_high",
     [](const kr_result &x) { return pair(x, &kr::Uncertainty::lidar_ratio_high); }},
    {"mc_aod_lidar_ratio_low",
     [](const kr_result &x) { return pair(x, &kr::Uncertainty::aod_lidar_ratio_low); }},
    {"mc_aod_lidar_ratio_high",
     [](const kr_result &x) { return pair(x, &kr::Uncertainty::aod_lidar_ratio_high); }},
};
const Field<kr_result, int64_t> kResultInts[] = {
    {"bins", [](const kr_result &x) { return static_cast<int64_t>(x.r.altitude.size()); }},
    {"k_ref", [](const kr_result &x) { return int64_t{x.r.k_ref}; }},
    {"k_low", [](const kr_result &x) { return int64_t{x.r.k_low}; }},
    {"last_retrieved", [](const kr_result &x) { return int64_t{x.r.last_retrieved}; }},
    {"last_bin", [](const kr_result &x) { return int64_t{x.r.last_bin}; }},
    {"cleared", [](const kr_result &x) { return int64_t{x.r.cleared}; }},
    {"reference_first", [](const kr_result &x) { return int64_t{x.r.reference.first}; }},
    {"reference_last", [](const kr_result &x) { return int64_t{x.r.reference.last}; }},
    {"fit_first", [](const kr_result &x) { return int64_t{x.r.fit.first}; }},
    {"fit_last", [](const kr_result &x) { return int64_t{x.r.fit.last}; }},
    {"fit_used", [](const kr_result &x) { return int64_t{x.r.fit.used}; }},
    {"fit_valid", [](const kr_result &x) { return int64_t{x.r.fit.valid ? 1 : 0}; }},
    {"auto_reference", [](const kr_result &x) { return int64_t{x.r.auto_reference ? 1 : 0}; }},
    {"warnings", [](const kr_result &x) { return static_cast<int64_t>(x.warnings.size()); }},
    {"mc_realisations",
     [](const kr_result &x) {
         return x.r.uncertainty ? int64_t{x.r.uncertainty->realisations} : int64_t{0};
     }},
    {"mc_failed",
     [](const kr_result &x) {
         return x.r.uncertainty ? int64_t{x.r.uncertainty->failed} : int64_t{0};
     }},
    {"mc_exact_percentiles",
     [](const kr_result &x) {
         return x.r.uncertainty ? int64_t{x.r.uncertainty->exact_percentiles ? 1 : 0} : int64_t{-1};
     }},
    {"layer_first",
     [](const kr_result &x) { return int64_t{x.r.has_layer ? x.r.layer.first : -1}; }},
    {"layer_last", [](const kr_result &x) { return int64_t{x.r.has_layer ? x.r.layer.last : -1}; }},
    {"search_windows",
     [](const kr_result &x) { return static_cast<int64_t>(x.r.search.windows.size()); }},
    {"search_chosen", [](const kr_result &x) { return int64_t{x.r.search.chosen}; }},
    {"search_half", [](const kr_result &x) { return int64_t{x.r.search.half}; }},
    {"search_step", [](const kr_result &x) { return int64_t{x.r.search.step}; }},
    {"search_low", [](const kr_result &x) { return int64_t{x.r.search.low}; }},
    {"search_high", [](const kr_result &x) { return int64_t{x.r.search.high}; }},
    {"warning_mask", [](const kr_result &x) { return int64_t{x.warnings.mask()}; }},
    {"overlap_low", [](const kr_result &x) { return int64_t{x.r.overlap_low}; }},
};

// The retrieval's arrays between the record and the products.
const Field<kr_result, const std::vector<double> *> kResultArrays[] = {
    {"signal", [](const kr_result &x) { return &x.r.signal; }},
    {"lrcs", [](const kr_result &x) { return &x.r.lrcs; }},
    {"density", [](const kr_result &x) { return &x.r.density; }},
    {"molecular_extinction", [](const kr_result &x) { return &x.r.ext_molecular; }},
    {"molecular_optical_depth", [](const kr_result &x) { return &x.r.tau_molecular; }},
    {"noise", [](const kr_result &x) { return &x.r.noise; }},
    {"range2", [](const kr_result &x) { return &x.r.range2; }},
    {"overlap", [](const kr_result &x) { return &x.r.overlap; }},
};

const Field<kr_result, std::string> kResultTexts[] = {
    {"cross_section_source", [](const kr_result &x) { return x.r.cross_section.source; }},
    {"mc_noise",
     [](const kr_result &x) { return x.r.uncertainty ? x.r.uncertainty->noise : std::string(); }},
};

using Candidate = kr::ReferenceCandidate;
const Field<Candidate, double> kWindowFields[] = {
    {"centre", [](const Candidate &c) { return static_cast<double>(c.centre); }},
    {"snr", [](const Candidate &c) { return c.snr; }},
    {"slope", [](const Candidate &c) { return c.fit.slope; }},
    {"slope_sigma", [](const Candidate &c) { return c.fit.slope_sigma; }},
    {"chi2", [](const Candidate &c) { return c.fit.chi2_reduced; }},
    {"used", [](const Candidate &c) { return static_cast<double>(c.fit.used); }},
    {"acceptable", [](const Candidate &c) { return c.acceptable ? 1.0 : 0.0; }},
    {"first", [](const Candidate &c) { return static_cast<double>(c.fit.first); }},
    {"last", [](const Candidate &c) { return static_cast<double>(c.fit.last); }},
    {"offset", [](const Candidate &c) { return c.fit.offset; }},
    {"valid", [](const Candidate &c) { return c.fit.valid ? 1.0 : 0.0; }},
};

void reset(kr_result &x)
{
    x.r = kr::Retrieval{};
    x.settings = kr::Settings{};
    x.warnings.clear();
    x.made = false;
}

// The settings of a record given as an array, completed from it as a text
// profile's are.
kr::Settings array_settings(const kr::RunSettings &run, size_t count)
{
    kr::check_setting_combinations(run);
    if (!run.given.bin_width)
        throw UsageError("bin_width: a record given as an array needs its bin width, km");
    kr::Settings s = run.settings;
    s.sounding = kr::load_sounding(run);
    kr::complete_bins_from_record(s, run.given, count);
    kr::check_settings(s);
    return s;
}

// The retrieval of a record, with its Monte-Carlo when the settings ask
// for one.
void retrieve_record(const kr::RunSettings &run, kr::Settings s, const double *record,
                     const double *sigma, size_t count, size_t budget, kr_result &x)
{
    const std::string name = "the record of " + std::to_string(count) + " samples";
    std::vector<double> rec, per_bin;
    try {
        rec.assign(record, record + count);
        if (sigma)
            per_bin.assign(sigma, sigma + count);
    } catch (const std::bad_alloc &) {
        throw kr::InputTooLarge(name + ": input too large: its copy does not fit in memory");
    }
    kr::McOptions mo;
    mo.jobs = run.jobs ? run.jobs : 1;
    if (budget)
        mo.budget = budget;
    kr::retrieve_record(rec, s, per_bin, mo, name, x.r);
    x.settings = s;
    x.warnings = x.r.warnings;
    x.made = true;
}

// Runs a call that fills the result: a fresh result on failure.
template <class Body> int32_t filling(kr_result *result, Body body) noexcept
{
    if (!result)
        return KR_STATUS_USAGE;
    const int32_t status = guarded(&result->message, [&] {
        reset(*result);
        body(*result);
    });
    if (status != KR_OK) {
        try {
            reset(*result);
        } catch (...) {
        }
    }
    return status;
}

const std::vector<double> &spread_values(const kr::Uncertainty &u, const std::string &product,
                                         const std::string &part)
{
    const kr::ProductInfo *info = nullptr;
    std::string names;
    for (const kr::Product p : kr::kSpreadProducts) {
        names += (names.empty() ? "" : ", ") + std::string(kr::product_info(p).name);
        if (product == kr::product_info(p).name)
            info = &kr::product_info(p);
    }
    if (!info)
        throw UsageError("no Monte-Carlo spread of '" + product + "' (there are " + names + ")");
    const kr::Spread &spread = u.*info->spread;
    if (part == "sigma")
        return spread.sigma;
    if (part == "p16")
        return spread.p16;
    if (part == "p84")
        return spread.p84;
    if (part == "lidar_ratio_low" || part == "lidar_ratio_high") {
        const bool low = part == "lidar_ratio_low";
        if (info->product == kr::Product::beta_aerosol)
            return low ? u.beta_aerosol_lidar_ratio_low : u.beta_aerosol_lidar_ratio_high;
        if (info->product == kr::Product::ext_aerosol)
            return low ? u.ext_aerosol_lidar_ratio_low : u.ext_aerosol_lidar_ratio_high;
        throw UsageError("the lidar ratio's pair is of the aerosol backscatter and extinction, "
                         "not of '" +
                         product + "'");
    }
    throw UsageError("no part '" + part +
                     "' of a spread (there are sigma, p16, p84, lidar_ratio_low, "
                     "lidar_ratio_high)");
}

template <class T> int32_t make(T **out) noexcept
{
    if (!out)
        return KR_STATUS_USAGE;
    *out = nullptr;
    kv::FpEnv env;
    try {
        *out = new T();
        return KR_OK;
    } catch (const std::bad_alloc &) {
        return KR_STATUS_RESOURCE;
    } catch (...) {
        return KR_STATUS_INTERNAL;
    }
}

template <class T> const char *message_of(const T *h) noexcept
{
    return h ? h->message.c_str() : "";
}

} // namespace

extern "C" {

int32_t KAVO_RETRIEVE_CALL kr_api_version(void)
{
    return KR_API_VERSION;
}

int32_t KAVO_RETRIEVE_CALL kr_settings_new(kr_settings **out)
{
    return make(out);
}
int32_t KAVO_RETRIEVE_CALL kr_raw_file_new(kr_raw_file **out)
{
    return make(out);
}
int32_t KAVO_RETRIEVE_CALL kr_plan_new(kr_plan **out)
{
    return make(out);
}
int32_t KAVO_RETRIEVE_CALL kr_profile_new(kr_profile **out)
{
    return make(out);
}
int32_t KAVO_RETRIEVE_CALL kr_result_new(kr_result **out)
{
    return make(out);
}
int32_t KAVO_RETRIEVE_CALL kr_sounding_new(kr_sounding **out)
{
    return make(out);
}

int32_t KAVO_RETRIEVE_CALL kr_overlap_new(kr_overlap **out)
{
    return make(out);
}

void KAVO_RETRIEVE_CALL kr_settings_free(kr_settings *h)
{
    kv::FpEnv env;
    delete h;
}
void KAVO_RETRIEVE_CALL kr_raw_file_free(kr_raw_file *h)
{
    kv::FpEnv env;
    delete h;
}
void KAVO_RETRIEVE_CALL kr_plan_free(kr_plan *h)
{
    kv::FpEnv env;
    delete h;
}
void KAVO_RETRIEVE_CALL kr_profile_free(kr_profile *h)
{
    kv::FpEnv env;
    delete h;
}
void KAVO_RETRIEVE_CALL kr_result_free(kr_result *h)
{
    kv::FpEnv env;
    delete h;
}
void KAVO_RETRIEVE_CALL kr_sounding_free(kr_sounding *h)
{
    kv::FpEnv env;
    delete h;
}

void KAVO_RETRIEVE_CALL kr_overlap_free(kr_overlap *h)
{
    kv::FpEnv env;
    delete h;
}

const char *KAVO_RETRIEVE_CALL kr_settings_message(const kr_settings *h)
{
    return message_of(h);
}
const char *KAVO_RETRIEVE_CALL kr_raw_file_message(const kr_raw_file *h)
{
    return message_of(h);
}
const char *KAVO_RETRIEVE_CALL kr_plan_message(const kr_plan *h)
{
    return message_of(h);
}
const char *KAVO_RETRIEVE_CALL kr_profile_message(const kr_profile *h)
{
    return message_of(h);
}
const char *KAVO_RETRIEVE_CALL kr_result_message(const kr_result *h)
{
    return message_of(h);
}
const char *KAVO_RETRIEVE_CALL kr_sounding_message(const kr_sounding *h)
{
    return message_of(h);
}

const char *KAVO_RETRIEVE_CALL kr_overlap_message(const kr_overlap *h)
{
    return message_of(h);
}

// ---- Settings ------------------------------------------------------------

int32_t KAVO_RETRIEVE_CALL kr_settings_set_double(kr_settings *h, const char *name, double value)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const std::string n = text_of(name, "name");
        const kr::Setting &s = setting_named(n);
        if (s.type != kr::SettingType::real)
            wrong_type(n, s, "kr_settings_set_double");
        if (!std::isfinite(value))
            throw UsageError(n + ": expected a finite number");
        char text[32];
        std::snprintf(text, sizeof text, "%.17g", value);
        kr::set_setting(h->run, n, text);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_settings_set_int64(kr_settings *h, const char *name, int64_t value)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const std::string n = text_of(name, "name");
        const kr::Setting &s = setting_named(n);
        std::string text = std::to_string(value);
        switch (s.type) {
        case kr::SettingType::flag:
            if (value != 0 && value != 1)
                throw UsageError(n + ": expected 0 or 1, found " + text);
            text = value ? "true" : "false";
            break;
        case kr::SettingType::count:
        case kr::SettingType::seed:
        case kr::SettingType::signed_count:
        case kr::SettingType::count_or_time:
            break;
        default:
            wrong_type(n, s, "kr_settings_set_int64");
        }
        kr::set_setting(h->run, n, text);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_settings_set_string(kr_settings *h, const char *name,
                                                  const char *value)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const std::string n = text_of(name, "name");
        setting_named(n);
        kr::set_setting(h->run, n, text_of(value, "value"));
    });
}

int32_t KAVO_RETRIEVE_CALL kr_settings_set_station(kr_settings *h, const char *name, int32_t kind,
                                                   const char *text)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const std::string n = text_of(name, "name");
        const kr::ValueKind k = value_kind(kind);
        kr::set_station_setting(h->run, n, k, text_of(text, "text"));
    });
}

int32_t KAVO_RETRIEVE_CALL kr_settings_check(kr_settings *h, const char *rules)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const std::string which = text_of(rules, "rules");
        if (which == "all") {
            kr::check_setting_combinations(h->run);
        } else if (which == "channels") {
            if (const std::optional<kr::ChannelProblem> p = kr::channel_problem(h->run.channels))
                throw UsageError(p->message);
        } else {
            throw UsageError("no rules '" + which + "' (there are all, channels)");
        }
    });
}

int32_t KAVO_RETRIEVE_CALL kr_settings_get(kr_settings *h, const char *name, char *text,
                                           int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const std::string n = text_of(name, "name");
        setting_named(n);
        text_out(kr::get_setting(h->run, n), text, capacity, length);
    });
}

// ---- Raw files -----------------------------------------------------------

int32_t KAVO_RETRIEVE_CALL kr_raw_file_read(kr_raw_file *h, const char *path)
{
    if (!h)
        return KR_STATUS_USAGE;
    const int32_t status = guarded(&h->message, [&] {
        h->read = false;
        h->file = kr::LicelFile{};
        h->file = kr::read_licel_file(text_of(path, "path"));
        h->read = true;
    });
    if (status != KR_OK)
        h->file = kr::LicelFile{};
    return status;
}

int32_t KAVO_RETRIEVE_CALL kr_raw_file_header_double(kr_raw_file *h, const char *name,
                                                     double *value)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const Header &hd = read_file(*h).header;
        const double v = field(kHeaderDoubles, hd, text_of(name, "name"), "number", "a header");
        need(value, "value");
        *value = v;
    });
}

int32_t KAVO_RETRIEVE_CALL kr_raw_file_header_int64(kr_raw_file *h, const char *name,
                                                    int64_t *value)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const Header &hd = read_file(*h).header;
        const int64_t v = field(kHeaderInts, hd, text_of(name, "name"), "integer", "a header");
        need(value, "value");
        *value = v;
    });
}

int32_t KAVO_RETRIEVE_CALL kr_raw_file_header_string(kr_raw_file *h, const char *name, char *text,
                                                     int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const Header &hd = read_file(*h).header;
        text_out(field(kHeaderTexts, hd, text_of(name, "name"), "text", "a header"), text, capacity,
                 length);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_raw_file_channel_double(kr_raw_file *h, int32_t channel,
                                                      const char *name, double *value)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr::LicelFile &f = read_file(*h);
        const Dataset &d = f.header.datasets[channel_index(f, channel)];
        const double v = field(kChannelDoubles, d, text_of(name, "name"), "number", "a channel");
        need(value, "value");
        *value = v;
    });
}

int32_t KAVO_RETRIEVE_CALL kr_raw_file_channel_int64(kr_raw_file *h, int32_t channel,
                                                     const char *name, int64_t *value)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr::LicelFile &f = read_file(*h);
        const Dataset &d = f.header.datasets[channel_index(f, channel)];
        const int64_t v = field(kChannelInts, d, text_of(name, "name"), "integer", "a channel");
        need(value, "value");
        *value = v;
    });
}

int32_t KAVO_RETRIEVE_CALL kr_raw_file_channel_string(kr_raw_file *h, int32_t channel,
                                                      const char *name, char *text,
                                                      int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr::LicelFile &f = read_file(*h);
        const Dataset &d = f.header.datasets[channel_index(f, channel)];
        text_out(field(kChannelTexts, d, text_of(name, "name"), "text", "a channel"), text,
                 capacity, length);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_raw_file_channel_values(kr_raw_file *h, int32_t channel,
                                                      double *values, int64_t capacity,
                                                      int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr::LicelFile &f = read_file(*h);
        const size_t k = channel_index(f, channel);
        copy_out(kr::physical_values(f.header.datasets[k], f.raw[k]), values, capacity, length);
    });
}

// ---- Soundings -----------------------------------------------------------

int32_t KAVO_RETRIEVE_CALL kr_sounding_read(kr_sounding *h, const char *path)
{
    if (!h)
        return KR_STATUS_USAGE;
    const int32_t status = guarded(&h->message, [&] {
        h->read = false;
        h->sounding = kr::Sounding{};
        h->sounding = kr::read_sounding_file(text_of(path, "path"));
        h->read = true;
    });
    if (status != KR_OK)
        h->sounding = kr::Sounding{};
    return status;
}

int32_t KAVO_RETRIEVE_CALL kr_sounding_values(kr_sounding *h, const char *what, double *values,
                                              int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr::Sounding &s = read_sounding(*h);
        copy_out(field(kSoundingValues, s, text_of(what, "what"), "values", "a sounding"), values,
                 capacity, length);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_sounding_int64(kr_sounding *h, const char *name, int64_t *value)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const int64_t v =
            field(kSoundingInts, read_sounding(*h), text_of(name, "name"), "integer", "a sounding");
        need(value, "value");
        *value = v;
    });
}

int32_t KAVO_RETRIEVE_CALL kr_sounding_string(kr_sounding *h, const char *name, char *text,
                                              int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        text_out(
            field(kSoundingTexts, read_sounding(*h), text_of(name, "name"), "text", "a sounding"),
            text, capacity, length);
    });
}

// ---- Series --------------------------------------------------------------

int32_t KAVO_RETRIEVE_CALL kr_plan_series(const kr_settings *settings, const char *const *paths,
                                          int32_t count, kr_plan *h)
{
    if (!h)
        return KR_STATUS_USAGE;
    const int32_t status = guarded(&h->message, [&] {
        h->made = false;
        h->plan = kr::SeriesPlan{};
        const kr::RunSettings &run = need(settings, "settings").run;
        need(paths, "paths");
        std::vector<std::string> files;
        for (size_t i = 0; i < count_of(count, "count"); ++i)
            files.push_back(text_of(paths[i], "a path"));
        h->options = kr::series_reader_options(run);
        h->plan = kr::plan_series(files, h->options);
        h->made = true;
    });
    if (status != KR_OK)
        h->plan = kr::SeriesPlan{};
    return status;
}

int32_t KAVO_RETRIEVE_CALL kr_plan_count(kr_plan *h, const char *what, int64_t *count)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr::SeriesPlan &p = made(*h);
        const std::string w = text_of(what, "what");
        need(count, "count");
        if (w == "files")
            *count = static_cast<int64_t>(p.paths.size());
        else if (w == "groups")
            *count = static_cast<int64_t>(p.groups.size());
        else if (w == "skips")
            *count = static_cast<int64_t>(p.warnings.size());
        else
            throw UsageError("no count '" + w + "' of a plan (there are files, groups, skips)");
    });
}

int32_t KAVO_RETRIEVE_CALL kr_plan_file(kr_plan *h, int64_t i, char *text, int64_t capacity,
                                        int64_t *length, int64_t *start)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr::SeriesPlan &p = made(*h);
        const size_t k = index_of(i, p.paths.size(), "file");
        text_out(p.paths[k], text, capacity, length);
        if (start)
            *start = p.starts[k];
    });
}

int32_t KAVO_RETRIEVE_CALL kr_plan_group(kr_plan *h, int64_t g, int64_t *files, int64_t capacity,
                                         int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr::SeriesPlan &p = made(*h);
        const std::vector<size_t> &group = p.groups[index_of(g, p.groups.size(), "group")];
        const std::vector<int64_t> indices(group.begin(), group.end());
        copy_out(indices.data(), indices.size(), files, capacity, length);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_plan_skip(kr_plan *h, int64_t i, char *text, int64_t capacity,
                                        int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr::SeriesPlan &p = made(*h);
        text_out(p.warnings[index_of(i, p.warnings.size(), "skip")], text, capacity, length);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_plan_channel(kr_plan *h, int32_t *channel, char *text,
                                           int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr::SeriesPlan &p = made(*h);
        text_out(kr::channel_name(p.reference.datasets[p.dataset]), text, capacity, length);
        if (channel)
            *channel = static_cast<int32_t>(p.dataset);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_combine(const kr_settings *settings, const kr_plan *plan, int64_t g,
                                      kr_profile *h)
{
    if (!h)
        return KR_STATUS_USAGE;
    bool none_usable = false;
    const int32_t status = guarded(&h->message, [&] {
        h->made = false;
        h->profile = Combined{};
        h->warnings.clear();
        h->skipped.clear();
        h->started = false;
        const kr::RunSettings &run = need(settings, "settings").run;
        const kr::SeriesPlan &p = made(need(plan, "plan"));
        const size_t k = index_of(g, p.groups.size(), "group");
        h->profile =
            kr::read_group(p, k, kr::channel_reader_options(run, p), h->warnings, &h->skipped);
        if (h->profile.empty()) {
            none_usable = true;
            std::string m = "no file of profile " + std::to_string(k + 1) + " could be used";
            for (const std::string &w : h->warnings)
                m += "; " + w;
            throw InputError(m);
        }
        if (!h->profile.glue_error.empty())
            throw InputError(h->profile.glue_error);
        h->made = true;
    });
    if (status != KR_OK) {
        h->profile = Combined{};
        h->warnings.clear();
        // Why each file of a group none of whose files could be used was
        // left out stays readable (kr_profile_skipped).
        if (!none_usable)
            h->skipped.clear();
    }
    return status;
}

int32_t KAVO_RETRIEVE_CALL kr_profile_values(kr_profile *h, const char *what, double *values,
                                             int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const Combined &p = made(*h).profile;
        const std::string w = text_of(what, "what");
        if (w == "record")
            copy_out(p.record, values, capacity, length);
        else if (w == "sigma")
            copy_out(p.sigma, values, capacity, length);
        else
            throw UsageError("no values '" + w + "' of a profile (there are record, sigma)");
    });
}

int32_t KAVO_RETRIEVE_CALL kr_profile_double(kr_profile *h, const char *name, double *value)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const Combined &p = made(*h).profile;
        const std::string n = text_of(name, "name");
        double v = kNaN;
        bool found = false;
        for (const Field<Combined, double> &f : kProfileGlueDoubles)
            if (n == f.name) {
                v = f.get(p);
                found = true;
            }
        if (!found)
            v = field(kProfileDoubles, p, n, "number", "a profile");
        need(value, "value");
        *value = v;
    });
}

int32_t KAVO_RETRIEVE_CALL kr_profile_int64(kr_profile *h, const char *name, int64_t *value)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const std::string n = text_of(name, "name");
        // The files skipped are known after a combination that found none
        // usable too.
        const kr_profile &p = n == "skipped" ? *h : made(*h);
        const int64_t v = n == "warnings" ? static_cast<int64_t>(profile_warnings(p))
                          : n == "skipped"
                              ? static_cast<int64_t>(p.skipped.size())
                              : field(kProfileInts, p.profile, n, "integer", "a profile");
        need(value, "value");
        *value = v;
    });
}

int32_t KAVO_RETRIEVE_CALL kr_profile_string(kr_profile *h, const char *name, char *text,
                                             int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const Combined &p = made(*h).profile;
        const std::string n = text_of(name, "name");
        if (n != "unit")
            throw UsageError("no text '" + n + "' of a profile (there is unit)");
        text_out(p.unit, text, capacity, length);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_profile_file(kr_profile *h, int64_t i, char *text, int64_t capacity,
                                           int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const Combined &p = made(*h).profile;
        text_out(p.files[index_of(i, p.files.size(), "file")], text, capacity, length);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_profile_warning(kr_profile *h, int64_t i, int32_t *code, char *text,
                                              int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr_profile &p = made(*h);
        const size_t k = index_of(i, profile_warnings(p), "warning");
        if (k < p.warnings.size()) {
            text_out(p.warnings[k], text, capacity, length);
            if (code)
                *code = KR_WARNING_FILE;
            return;
        }
        const kr::Warnings &w = p.profile.glue->warnings;
        text_out(w[k - p.warnings.size()], text, capacity, length);
        if (code)
            *code = static_cast<int32_t>(w.code(k - p.warnings.size()));
    });
}

int32_t KAVO_RETRIEVE_CALL kr_glue(const kr_settings *settings, const double *analog,
                                   const double *photon, int64_t count, int64_t shots,
                                   kr_profile *h)
{
    if (!h)
        return KR_STATUS_USAGE;
    const int32_t status = guarded(&h->message, [&] {
        h->made = false;
        h->profile = Combined{};
        h->warnings.clear();
        const kr::RunSettings &run = need(settings, "settings").run;
        const size_t n = count_of(count, "count");
        need(analog, "analog");
        need(photon, "photon");
        if (shots < 1)
            throw UsageError("shots " + std::to_string(shots) + ": expected 1 or more");
        if (!run.given.bin_width)
            throw UsageError("bin_width: gluing two arrays needs their bin width, km");
        const kr::Settings &s = run.settings;
        // The profile a raw file's pair makes, its files and header aside.
        kr::LicelDataset d;
        d.photon_counting = true;
        d.bin_width_m = s.bin_width * 1000.0;
        Combined p;
        p.unit = "MHz";
        p.photon_counting = true;
        p.bin_time_us = kr::bin_time_us(d);
        p.shots = shots;
        p.dead_time_ns = run.series.dead_time_ns;
        p.bin_width_km = s.bin_width;
        p.wavelength_nm = s.wavelength / 10.0;
        p.zenith_deg = run.series.zenith_deg ? *run.series.zenith_deg : 0.0;
        p.altitude_m = s.station_altitude * 1000.0;
        kr::GlueInput in;
        in.analog.assign(analog, analog + n);
        in.photon.assign(photon, photon + n);
        in.bin_width_km = s.bin_width;
        in.dead_time_ns = run.series.dead_time_ns;
        in.exposure_us = static_cast<double>(shots) * p.bin_time_us;
        kr::glue_profile(p, std::move(in), kr::series_reader_options(run));
        if (!p.glue_error.empty())
            throw InputError(p.glue_error);
        h->profile = std::move(p);
        h->made = true;
    });
    if (status != KR_OK) {
        h->profile = Combined{};
        h->warnings.clear();
    }
    return status;
}

// ---- The overlap ---------------------------------------------------------

int32_t KAVO_RETRIEVE_CALL kr_apply_overlap(const kr_settings *settings, const double *signal,
                                            const double *noise, int64_t count, kr_overlap *h)
{
    if (!h)
        return KR_STATUS_USAGE;
    const int32_t status = guarded(&h->message, [&] {
        *h = kr_overlap{};
        const kr::RunSettings &run = need(settings, "settings").run;
        const size_t n = count_of(count, "count");
        need(signal, "signal");
        kr::check_setting_combinations(run);
        if (!run.given.bin_width)
            throw UsageError("bin_width: the bins' ranges need their width, km");
        const kr::Settings &s = run.settings;
        if (!kr::has_overlap(s))
            throw UsageError("no overlap to correct by: set overlap (a file) or full_overlap_km");
        if (n > UINT32_MAX)
            throw UsageError("count " + std::to_string(count) + ": more bins than a profile holds");
        h->overlap = kr::overlap_at_bins(s, static_cast<uint32_t>(n));
        h->signal.assign(signal, signal + n);
        if (noise)
            h->noise.assign(noise, noise + n);
        kr::apply_overlap(h->overlap.data(), s.overlap_min, h->signal.data(),
                          noise ? h->noise.data() : nullptr, n);
        h->flags.resize(n);
        for (size_t i = 0; i < n; ++i) {
            h->flags[i] = kr::overlap_flags(h->overlap[i], s.overlap_min);
            h->corrected += (h->flags[i] & kr::kBinOverlapCorrected) ? 1 : 0;
            h->below += (h->flags[i] & kr::kBinBelowOverlap) ? 1 : 0;
        }
        h->lowest = kr::lowest_overlap_bin(h->overlap, s.overlap_min);
        h->made = true;
    });
    if (status != KR_OK) {
        try {
            h->signal.clear();
            h->noise.clear();
            h->overlap.clear();
            h->flags.clear();
            h->lowest = h->corrected = h->below = 0;
            h->made = false;
        } catch (...) {
        }
    }
    return status;
}

int32_t KAVO_RETRIEVE_CALL kr_overlap_values(kr_overlap *h, const char *what, double *values,
                                             int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        if (!h->made)
            throw UsageError("no overlap correction in this handle (kr_apply_overlap)");
        const std::string w = text_of(what, "what");
        if (w == "signal")
            copy_out(h->signal, values, capacity, length);
        else if (w == "noise")
            copy_out(h->noise, values, capacity, length);
        else if (w == "overlap")
            copy_out(h->overlap, values, capacity, length);
        else
            throw UsageError("no values '" + w +
                             "' of an overlap correction (there are signal, noise, overlap)");
    });
}

int32_t KAVO_RETRIEVE_CALL kr_overlap_flags(kr_overlap *h, uint8_t *flags, int64_t capacity,
                                            int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        if (!h->made)
            throw UsageError("no overlap correction in this handle (kr_apply_overlap)");
        copy_out(h->flags.data(), h->flags.size(), flags, capacity, length);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_overlap_int64(kr_overlap *h, const char *name, int64_t *value)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        if (!h->made)
            throw UsageError("no overlap correction in this handle (kr_apply_overlap)");
        const std::string n = text_of(name, "name");
        need(value, "value");
        if (n == "lowest")
            *value = h->lowest;
        else if (n == "corrected")
            *value = h->corrected;
        else if (n == "below")
            *value = h->below;
        else
            throw UsageError("no integer '" + n +
                             "' of an overlap correction (there are lowest, corrected, below)");
    });
}

// ---- Retrieval -----------------------------------------------------------

int32_t KAVO_RETRIEVE_CALL kr_retrieve(const kr_settings *settings, const double *record,
                                       int64_t count, kr_result *result)
{
    return filling(result, [&](kr_result &x) {
        const kr::RunSettings &run = need(settings, "settings").run;
        const size_t n = count_of(count, "count");
        need(record, "record");
        retrieve_record(run, array_settings(run, n), record, nullptr, n, 0, x);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_retrieve_profile(const kr_settings *settings,
                                               const kr_profile *profile, kr_result *result)
{
    return filling(result, [&](kr_result &x) {
        const kr::RunSettings &run = need(settings, "settings").run;
        const kr_profile &p = made(need(profile, "profile"));
        kr::check_setting_combinations(run);
        x.settings = kr::profile_settings(run, p.profile);
        x.settings.sounding = kr::load_sounding(run);
        kr::retrieve_combined(p.profile, x.settings, run.jobs ? run.jobs : 1, x.r);
        for (const std::string &w : p.warnings)
            x.warnings.add(kr::WarningCode::file, w);
        x.warnings.append(x.r.warnings);
        x.made = true;
    });
}

int32_t KAVO_RETRIEVE_CALL kr_search_reference(const kr_settings *settings, const double *record,
                                               int64_t count, kr_result *result)
{
    return filling(result, [&](kr_result &x) {
        kr::RunSettings run = need(settings, "settings").run;
        run.settings.z_ref_auto = true;
        const size_t n = count_of(count, "count");
        need(record, "record");
        retrieve_record(run, array_settings(run, n), record, nullptr, n, 0, x);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_monte_carlo(const kr_settings *settings, const double *record,
                                          const double *sigma, int64_t count, int64_t budget,
                                          kr_result *result)
{
    return filling(result, [&](kr_result &x) {
        const kr::RunSettings &run = need(settings, "settings").run;
        const size_t n = count_of(count, "count");
        need(record, "record");
        if (!run.settings.mc)
            throw UsageError("mc: the Monte-Carlo needs its number of realisations");
        if (budget < 0)
            throw UsageError("budget " + std::to_string(budget) + ": expected 0 or more bytes");
        retrieve_record(run, array_settings(run, n), record, sigma, n, static_cast<size_t>(budget),
                        x);
    });
}

// ---- Results -------------------------------------------------------------

int32_t KAVO_RETRIEVE_CALL kr_result_profile_status(kr_result *h, int32_t *status)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        need(status, "status");
        *status = !h->made              ? KR_PROFILE_NONE
                  : h->warnings.empty() ? KR_PROFILE_RETRIEVED
                                        : KR_PROFILE_WARNED;
    });
}

int32_t KAVO_RETRIEVE_CALL kr_result_product(kr_result *h, const char *name, double *values,
                                             int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr_result &x = made(*h);
        const std::string n = text_of(name, "name");
        for (const kr::ProductInfo &p : kr::product_table())
            if (n == p.name)
                return copy_out(x.r.*p.values, values, capacity, length);
        std::string names;
        for (const kr::ProductInfo &p : kr::product_table())
            names += (names.empty() ? "" : ", ") + std::string(p.name);
        throw UsageError("no product '" + n + "' (there are " + names + ")");
    });
}

int32_t KAVO_RETRIEVE_CALL kr_result_flags(kr_result *h, uint8_t *flags, int64_t capacity,
                                           int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr_result &x = made(*h);
        copy_out(x.r.flag.data(), x.r.flag.size(), flags, capacity, length);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_result_spread(kr_result *h, const char *product, const char *part,
                                            double *values, int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr_result &x = made(*h);
        if (!x.r.uncertainty)
            throw UsageError("no Monte-Carlo in this result (set mc)");
        copy_out(
            spread_values(*x.r.uncertainty, text_of(product, "product"), text_of(part, "part")),
            values, capacity, length);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_result_double(kr_result *h, const char *name, double *value)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const double v =
            field(kResultDoubles, made(*h), text_of(name, "name"), "number", "a result");
        need(value, "value");
        *value = v;
    });
}

int32_t KAVO_RETRIEVE_CALL kr_result_int64(kr_result *h, const char *name, int64_t *value)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const int64_t v =
            field(kResultInts, made(*h), text_of(name, "name"), "integer", "a result");
        need(value, "value");
        *value = v;
    });
}

int32_t KAVO_RETRIEVE_CALL kr_result_warning(kr_result *h, int64_t i, int32_t *code, char *text,
                                             int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr_result &x = made(*h);
        const size_t k = index_of(i, x.warnings.size(), "warning");
        text_out(x.warnings[k], text, capacity, length);
        if (code)
            *code = static_cast<int32_t>(x.warnings.code(k));
    });
}

int32_t KAVO_RETRIEVE_CALL kr_result_search_windows(kr_result *h, const char *what, double *values,
                                                    int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr_result &x = made(*h);
        const std::string w = text_of(what, "what");
        std::vector<double> v;
        for (const Candidate &c : x.r.search.windows)
            v.push_back(field(kWindowFields, c, w, "column", "the search's windows"));
        if (v.empty()) // the name is checked even without windows
            field(kWindowFields, Candidate{}, w, "column", "the search's windows");
        copy_out(v, values, capacity, length);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_result_array(kr_result *h, const char *name, double *values,
                                           int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr_result &x = made(*h);
        const std::string n = text_of(name, "name");
        if (n == "mc_retrieved") {
            std::vector<double> v;
            if (x.r.uncertainty)
                v.assign(x.r.uncertainty->retrieved.begin(), x.r.uncertainty->retrieved.end());
            return copy_out(v, values, capacity, length);
        }
        copy_out(*field(kResultArrays, x, n, "array", "a result"), values, capacity, length);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_result_string(kr_result *h, const char *name, char *text,
                                            int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        text_out(field(kResultTexts, made(*h), text_of(name, "name"), "text", "a result"), text,
                 capacity, length);
    });
}

// ---- Series as datasets (since 1.3) --------------------------------------

int32_t KAVO_RETRIEVE_CALL kr_raw_file_read_head(kr_raw_file *h, const char *path)
{
    if (!h)
        return KR_STATUS_USAGE;
    const int32_t status = guarded(&h->message, [&] {
        h->read = false;
        h->file = kr::LicelFile{};
        h->file.header = kr::read_first_lines(text_of(path, "path"));
        h->read = true;
    });
    if (status != KR_OK)
        h->file = kr::LicelFile{};
    return status;
}

int32_t KAVO_RETRIEVE_CALL kr_plan_files(const kr_settings *settings, const char *reference,
                                         const char *const *paths, int32_t count, kr_plan *h)
{
    if (!h)
        return KR_STATUS_USAGE;
    const int32_t status = guarded(&h->message, [&] {
        h->made = false;
        h->plan = kr::SeriesPlan{};
        const kr::RunSettings &run = need(settings, "settings").run;
        const std::string ref = text_of(reference, "reference");
        need(paths, "paths");
        std::vector<std::string> files;
        for (size_t i = 0; i < count_of(count, "count"); ++i)
            files.push_back(text_of(paths[i], "a path"));
        h->options = kr::series_reader_options(run);
        h->plan = kr::plan_group(ref, files, h->options);
        h->made = true;
    });
    if (status != KR_OK)
        h->plan = kr::SeriesPlan{};
    return status;
}

int32_t KAVO_RETRIEVE_CALL kr_plan_group_int64(kr_plan *h, int64_t g, const char *name,
                                               int64_t *value)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr::SeriesPlan &p = made(*h);
        const std::vector<size_t> &group = p.groups[index_of(g, p.groups.size(), "group")];
        const std::string n = text_of(name, "name");
        need(value, "value");
        if (n == "start")
            *value = kr::recorder_to_utc(p.starts[group.front()], h->options.utc_offset_hours);
        else if (n == "stop")
            *value = kr::recorder_to_utc(p.stops[group.back()], h->options.utc_offset_hours);
        else if (n == "files")
            *value = static_cast<int64_t>(group.size());
        else
            throw UsageError("no integer '" + n + "' of a group (there are start, stop, files)");
    });
}

int32_t KAVO_RETRIEVE_CALL kr_plan_skipped(kr_plan *h, int64_t i, const char *what, char *text,
                                           int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr::SkippedFile &f = skipped_part(made(*h).skipped, i);
        text_out(skip_text(f, text_of(what, "what")), text, capacity, length);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_plan_grid(const kr_settings *settings, kr_plan *h, const char *what,
                                        double *values, int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr::RunSettings &run = need(settings, "settings").run;
        const std::string w = text_of(what, "what");
        const kr::SeriesRecord rec = kr::series_record(run, made(*h));
        if (w == "range_m")
            copy_out(rec.range_m, values, capacity, length);
        else if (w == "height_m")
            copy_out(rec.height_m, values, capacity, length);
        else if (w == "altitude_m")
            copy_out(rec.altitude_m, values, capacity, length);
        else
            throw UsageError("no grid '" + w +
                             "' of a series (there are range_m, height_m, "
                             "altitude_m)");
    });
}

int32_t KAVO_RETRIEVE_CALL kr_plan_attributes(const kr_settings *settings, kr_plan *h,
                                              const char *kind, char *text, int64_t capacity,
                                              int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr::RunSettings &run = need(settings, "settings").run;
        const std::string k = text_of(kind, "kind");
        const kr::SeriesRecord rec = kr::series_record(run, made(*h));
        if (k == "text") {
            text_out(joined_names(rec.attributes), text, capacity, length);
        } else if (k == "number") {
            std::vector<std::pair<std::string, std::string>> names;
            for (const auto &a : rec.number_attributes)
                names.emplace_back(a.first, std::string());
            text_out(joined_names(names), text, capacity, length);
        } else {
            throw UsageError("no kind '" + k + "' of attributes (there are text, number)");
        }
    });
}

int32_t KAVO_RETRIEVE_CALL kr_plan_attribute(const kr_settings *settings, kr_plan *h,
                                             const char *name, char *text, int64_t capacity,
                                             int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr::RunSettings &run = need(settings, "settings").run;
        const std::string n = text_of(name, "name");
        const kr::SeriesPlan &p = made(*h);
        if (n == "reference")
            return text_out(p.reference_path, text, capacity, length);
        if (n == "unit")
            return text_out(kr::physical_unit(p.reference.datasets[p.dataset]), text, capacity,
                            length);
        const kr::SeriesRecord rec = kr::series_record(run, p);
        if (n == "signal_units")
            return text_out(rec.signal_units, text, capacity, length);
        for (const auto &a : rec.attributes)
            if (a.first == n)
                return text_out(a.second, text, capacity, length);
        throw UsageError("no text attribute '" + n + "' of the series (there are " +
                         joined_names(rec.attributes) + ", reference, signal_units, unit)");
    });
}

int32_t KAVO_RETRIEVE_CALL kr_plan_attribute_number(const kr_settings *settings, kr_plan *h,
                                                    const char *name, double *value)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr::RunSettings &run = need(settings, "settings").run;
        const std::string n = text_of(name, "name");
        const kr::SeriesPlan &p = made(*h);
        const kr::SeriesRecord rec = kr::series_record(run, p);
        const kr::LicelDataset &d = p.reference.datasets[p.dataset];
        need(value, "value");
        if (n == "bins")
            *value = static_cast<double>(rec.range_m.size());
        else if (n == "photon_counting")
            *value = d.photon_counting ? 1.0 : 0.0;
        else if (n == "bin_width_m")
            *value = d.bin_width_m;
        else {
            for (const auto &a : rec.number_attributes)
                if (a.first == n) {
                    *value = a.second;
                    return;
                }
            std::string names;
            for (const auto &a : rec.number_attributes)
                names += a.first + ", ";
            throw UsageError("no number attribute '" + n + "' of the series (there are " + names +
                             "bins, photon_counting, bin_width_m)");
        }
    });
}

int32_t KAVO_RETRIEVE_CALL kr_profile_skipped(kr_profile *h, int64_t i, const char *what,
                                              char *text, int64_t capacity, int64_t *length)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const kr::SkippedFile &f = skipped_part(h->skipped, i);
        text_out(skip_text(f, text_of(what, "what")), text, capacity, length);
    });
}

int32_t KAVO_RETRIEVE_CALL kr_profile_set_values(kr_profile *h, const char *what,
                                                 const double *values, int64_t count)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const std::string w = text_of(what, "what");
        if (w == "record") {
            const size_t n = count_of(count, "count");
            need(values, "values");
            std::vector<double> record(values, values + n);
            h->profile = Combined{};
            h->warnings.clear();
            h->skipped.clear();
            h->made = false;
            h->started = true;
            h->profile.record = std::move(record);
        } else if (w == "sigma") {
            Combined &p = started(*h);
            if (count == 0) {
                p.sigma.clear();
                return;
            }
            if (count < 0 || static_cast<uint64_t>(count) != p.record.size())
                throw UsageError("sigma: " + std::to_string(count) + " values for a record of " +
                                 std::to_string(p.record.size()) +
                                 " samples; one a sample, or 0 for none");
            need(values, "values");
            p.sigma.assign(values, values + p.record.size());
        } else {
            throw UsageError("no values '" + w + "' of a profile (there are record, sigma)");
        }
    });
}

int32_t KAVO_RETRIEVE_CALL kr_profile_set_double(kr_profile *h, const char *name, double value)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const std::string n = text_of(name, "name");
        Combined &p = started(*h);
        if (n == "temperature_k" || n == "pressure_hpa") {
            std::optional<double> &v = n == "temperature_k" ? p.temperature_k : p.pressure_hpa;
            if (std::isnan(value))
                v.reset();
            else if (std::isfinite(value))
                v = value;
            else
                throw UsageError(n + ": expected a finite number, or NaN for none");
            return;
        }
        double *const targets[] = {&p.bin_width_km, &p.zenith_deg,  &p.wavelength_nm,
                                   &p.bin_time_us,  &p.adc_range_v, &p.dead_time_ns,
                                   &p.altitude_m};
        const char *const names[] = {"bin_width_km", "zenith_deg",   "wavelength_nm", "bin_time_us",
                                     "adc_range_v",  "dead_time_ns", "altitude_m"};
        for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
            if (n == names[i]) {
                if (!std::isfinite(value))
                    throw UsageError(n + ": expected a finite number");
                *targets[i] = value;
                return;
            }
        throw UsageError("no number '" + n +
                         "' of a profile to set (there are bin_width_km, zenith_deg, "
                         "wavelength_nm, bin_time_us, temperature_k, pressure_hpa, adc_range_v, "
                         "dead_time_ns, altitude_m)");
    });
}

int32_t KAVO_RETRIEVE_CALL kr_profile_set_int64(kr_profile *h, const char *name, int64_t value)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const std::string n = text_of(name, "name");
        Combined &p = started(*h);
        const auto at_least = [&](int64_t low, int64_t high) {
            if (value < low || value > high)
                throw UsageError(n + ": expected " + std::to_string(low) + " to " +
                                 std::to_string(high) + ", found " + std::to_string(value));
        };
        if (n == "start") {
            p.start = value;
        } else if (n == "stop") {
            p.stop = value;
        } else if (n == "shots") {
            at_least(0, std::numeric_limits<int64_t>::max());
            p.shots = value;
        } else if (n == "photon_counting") {
            at_least(0, 1);
            p.photon_counting = value == 1;
        } else if (n == "adc_bits") {
            at_least(0, 64);
            p.adc_bits = static_cast<int>(value);
        } else {
            throw UsageError("no integer '" + n +
                             "' of a profile to set (there are start, stop, shots, "
                             "photon_counting, adc_bits)");
        }
    });
}

int32_t KAVO_RETRIEVE_CALL kr_profile_set_string(kr_profile *h, const char *name, const char *text)
{
    if (!h)
        return KR_STATUS_USAGE;
    return guarded(&h->message, [&] {
        const std::string n = text_of(name, "name");
        const std::string t = text_of(text, "text");
        Combined &p = started(*h);
        if (n == "unit") {
            if (t != "mV" && t != "MHz")
                throw UsageError("unit: expected mV or MHz, found '" + t + "'");
            p.unit = t;
        } else if (n == "file") {
            if (t.empty())
                throw UsageError("file: expected a path");
            p.files.push_back(t);
            h->made = true;
        } else if (n == "warning") {
            h->warnings.push_back(t);
        } else {
            throw UsageError("no text '" + n +
                             "' of a profile to set (there are unit, file, warning)");
        }
    });
}

int32_t KAVO_RETRIEVE_CALL kr_retrieve_block(
    const kr_settings *const *settings, int64_t count, int64_t bins, const double *records,
    const double *sigmas, const double *numbers, const int64_t *integers, const char *const *texts,
    const char *const *fields, int64_t field_count, double *products, const char *const *figures,
    int64_t figure_count, double *values, int32_t *statuses, kr_result *result)
{
    if (!result)
        return KR_STATUS_USAGE;
    const auto refuse = [&](const char *what) {
        return fail(&result->message, KR_STATUS_USAGE, what, "a bad call");
    };
    result->message.clear();
    if (count < 0 || bins < 1 || field_count < 0 || figure_count < 0)
        return refuse("kr_retrieve_block: count, field_count and figure_count 0 or more, bins 1 "
                      "or more");
    if (count == 0)
        return KR_OK;
    if (!settings || !records || !numbers || !integers || !texts || !statuses ||
        (field_count && (!fields || !products)) || (figure_count && (!figures || !values)))
        return refuse("kr_retrieve_block: NULL where arrays were expected");
    static const char *const kNumbers[] = {"bin_width_km", "zenith_deg",    "wavelength_nm",
                                           "bin_time_us",  "temperature_k", "pressure_hpa",
                                           "adc_range_v",  "dead_time_ns",  "altitude_m"};
    static const char *const kIntegers[] = {"start", "stop", "shots", "photon_counting",
                                            "adc_bits"};
    constexpr int64_t kNumberCount = sizeof kNumbers / sizeof kNumbers[0];
    constexpr int64_t kIntegerCount = sizeof kIntegers / sizeof kIntegers[0];
    kr_profile *p = nullptr;
    if (kr_profile_new(&p) != KR_OK)
        return fail(&result->message, KR_STATUS_RESOURCE, "out of memory", "out of memory");
    int32_t status = KR_OK;
    std::vector<uint8_t> flags;
    std::vector<double> height;
    try {
        flags.resize(static_cast<size_t>(bins));
        height.resize(static_cast<size_t>(bins));
    } catch (...) {
        kr_profile_free(p);
        return fail(&result->message, KR_STATUS_RESOURCE, "out of memory", "out of memory");
    }
    // A profile that cannot be set up or retrieved is that profile's
    // failure; reading a product back is the call's own (a bad name).
    const auto lines = [&](const char *text, const char *name) -> int32_t {
        if (!text || !*text)
            return KR_OK;
        std::string t;
        for (const char *c = text;; ++c)
            if (*c == '\n' || *c == '\0') {
                const int32_t s = kr_profile_set_string(p, name, t.c_str());
                if (s != KR_OK || *c == '\0')
                    return s;
                t.clear();
            } else {
                t += *c;
            }
    };
    try {
        for (int64_t i = 0; i < count && status == KR_OK; ++i) {
            const size_t n = static_cast<size_t>(bins);
            const double *record = records + static_cast<size_t>(i) * n;
            const double *num = numbers + static_cast<size_t>(i) * kNumberCount;
            const int64_t *ints = integers + static_cast<size_t>(i) * (kIntegerCount + 1);
            const char *const *txt = texts + static_cast<size_t>(i) * 3;
            statuses[i] = -1;
            if (ints[0] == 0)
                continue; // no file: nothing to retrieve
            int32_t s = kr_profile_set_values(p, "record", record, bins);
            if (s == KR_OK && ints[0] >= 2 && sigmas)
                s = kr_profile_set_values(p, "sigma", sigmas + static_cast<size_t>(i) * n, bins);
            for (int64_t k = 0; k < kNumberCount && s == KR_OK; ++k)
                s = kr_profile_set_double(p, kNumbers[k], num[k]);
            for (int64_t k = 0; k < kIntegerCount && s == KR_OK; ++k)
                s = kr_profile_set_int64(p, kIntegers[k], ints[k + 1]);
            if (s == KR_OK)
                s = kr_profile_set_string(p, "unit", txt[0] ? txt[0] : "");
            if (s == KR_OK)
                s = lines(txt[1], "file");
            if (s == KR_OK)
                s = lines(txt[2], "warning");
            if (s != KR_OK)
                result->message.set(kr_profile_message(p), "a bad profile");
            else
                s = kr_retrieve_profile(settings[i], p, result);
            statuses[i] = s;
            if (s != KR_OK)
                continue;
            int64_t length = 0;
            double *out = products ? products + static_cast<size_t>(i * field_count) * n : nullptr;
            for (int64_t k = 0; k < field_count && status == KR_OK; ++k, out += n) {
                const char *f = fields[k];
                const char *slash = f ? std::strchr(f, '/') : nullptr;
                if (f && std::strcmp(f, "flags") == 0) {
                    status = kr_result_flags(result, flags.data(), bins, &length);
                    for (size_t b = 0; status == KR_OK && b < n; ++b)
                        out[b] = flags[b];
                } else if (slash) {
                    const std::string product(f, slash);
                    status =
                        kr_result_spread(result, product.c_str(), slash + 1, out, bins, &length);
                } else {
                    status = kr_result_product(result, f, out, bins, &length);
                }
            }
            double *fig = values ? values + static_cast<size_t>(i * figure_count) : nullptr;
            for (int64_t k = 0; k < figure_count && status == KR_OK; ++k) {
                const char *f = figures[k];
                if (f && std::strcmp(f, "reference_height") == 0) {
                    int64_t k_ref = 0;
                    status = kr_result_int64(result, "k_ref", &k_ref);
                    if (status == KR_OK)
                        status = kr_result_product(result, "height", height.data(), bins, &length);
                    if (status == KR_OK)
                        fig[k] =
                            k_ref >= 0 && k_ref < bins ? height[static_cast<size_t>(k_ref)] : kNaN;
                } else if (kr_result_double(result, f, &fig[k]) != KR_OK) {
                    int64_t v = 0;
                    status = kr_result_int64(result, f, &v);
                    if (status == KR_OK)
                        fig[k] = static_cast<double>(v);
                    else
                        result->message.set(("kr_retrieve_block: no figure '" +
                                             std::string(f ? f : "(null)") +
                                             "' of a result (a number or an integer of "
                                             "kr_result_double, kr_result_int64, or "
                                             "reference_height)")
                                                .c_str(),
                                            "a bad call");
                }
            }
        }
    } catch (...) {
        status = fail(&result->message, KR_STATUS_RESOURCE, "out of memory", "out of memory");
    }
    kr_profile_free(p);
    return status;
}

} // extern "C"
