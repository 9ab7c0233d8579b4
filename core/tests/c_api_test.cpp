// The C API (include/kavo_retrieve.h) against the core it wraps: the same
// bits as retrieve(), retrieve_combined() and monte_carlo(), the statuses
// and messages of its failures (memory that runs out among them), the
// length queries, the handles' rules and the host's floating-point
// environment.  Linked against the shared
// library, as a host links it.
#include <kavo_retrieve.h>

#include "builtin_profile.h"
#include "failing_allocation.h"
#include "input/licel.h"
#include "input/series.h"
#include "pipeline.h"
#include "products.h"
#include "run_settings.h"
#include "same_bits.h"
#include "series_retrieval.h"
#include "settings_table.h"
#include "sounding_atmosphere.h"
#include "synthetic_night.h"
#include "synthetic_sounding.h"
#include "uncertainty.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using kr_test::same;

struct Free {
    void operator()(kr_settings *h) const { kr_settings_free(h); }
    void operator()(kr_raw_file *h) const { kr_raw_file_free(h); }
    void operator()(kr_plan *h) const { kr_plan_free(h); }
    void operator()(kr_profile *h) const { kr_profile_free(h); }
    void operator()(kr_result *h) const { kr_result_free(h); }
    void operator()(kr_sounding *h) const { kr_sounding_free(h); }
    void operator()(kr_overlap *h) const { kr_overlap_free(h); }
};
template <class T> using Handle = std::unique_ptr<T, Free>;

template <class T> Handle<T> make(int32_t (*make_new)(T **))
{
    T *h = nullptr;
    EXPECT_EQ(make_new(&h), KR_OK);
    return Handle<T>(h);
}

Handle<kr_settings> settings_of(const std::vector<std::pair<const char *, const char *>> &values)
{
    Handle<kr_settings> s = make(kr_settings_new);
    for (const auto &[name, text] : values)
        EXPECT_EQ(kr_settings_set_string(s.get(), name, text), KR_OK)
            << name << ": " << kr_settings_message(s.get());
    return s;
}

// The built-in profile's settings, as a host gives them for its record.
Handle<kr_settings> builtin_settings()
{
    return settings_of({{"bin_width", "0.0075"},
                        {"bins", "2000"},
                        {"bg_first", "2000"},
                        {"bg_bins", "200"},
                        {"layer", "2.5,4.5"}});
}

std::vector<double> product(kr_result *r, const char *name)
{
    int64_t n = -1;
    EXPECT_EQ(kr_result_product(r, name, nullptr, 0, &n), KR_OK) << kr_result_message(r);
    std::vector<double> v(static_cast<size_t>(n));
    EXPECT_EQ(kr_result_product(r, name, v.data(), n, &n), KR_OK) << kr_result_message(r);
    return v;
}

std::vector<double> spread(kr_result *r, const char *name, const char *part)
{
    int64_t n = -1;
    EXPECT_EQ(kr_result_spread(r, name, part, nullptr, 0, &n), KR_OK) << kr_result_message(r);
    std::vector<double> v(static_cast<size_t>(n));
    EXPECT_EQ(kr_result_spread(r, name, part, v.data(), n, &n), KR_OK);
    return v;
}

double figure(kr_result *r, const char *name)
{
    double v = 0.0;
    EXPECT_EQ(kr_result_double(r, name, &v), KR_OK) << kr_result_message(r);
    return v;
}

int64_t count(kr_result *r, const char *name)
{
    int64_t v = -2;
    EXPECT_EQ(kr_result_int64(r, name, &v), KR_OK) << kr_result_message(r);
    return v;
}

std::string warning_text(kr_result *r, int64_t i, int32_t *code)
{
    int64_t n = 0;
    EXPECT_EQ(kr_result_warning(r, i, code, nullptr, 0, &n), KR_OK);
    std::string t(static_cast<size_t>(n) + 1, '\0');
    EXPECT_EQ(kr_result_warning(r, i, code, t.data(), n + 1, &n), KR_OK);
    t.resize(static_cast<size_t>(n));
    return t;
}

// Everything of a retrieval the result gives, against the core's own.
void expect_same_retrieval(kr_result *r, const kr::Retrieval &want, const kr::Warnings &warnings)
{
    for (const kr::ProductInfo &p : kr::product_table())
        EXPECT_TRUE(same(product(r, p.name), want.*p.values)) << p.name;
    int64_t n = 0;
    ASSERT_EQ(kr_result_flags(r, nullptr, 0, &n), KR_OK);
    std::vector<uint8_t> flags(static_cast<size_t>(n));
    ASSERT_EQ(kr_result_flags(r, flags.data(), n, &n), KR_OK);
    EXPECT_EQ(flags, want.flag);
    EXPECT_TRUE(same(figure(r, "aerosol_od"), want.aerosol_od));
    EXPECT_TRUE(same(figure(r, "z_ref"), want.z_ref));
    EXPECT_TRUE(same(figure(r, "reference_snr"), want.reference.snr));
    EXPECT_EQ(count(r, "k_ref"), want.k_ref);
    EXPECT_EQ(count(r, "k_low"), want.k_low);
    EXPECT_EQ(count(r, "last_retrieved"), want.last_retrieved);
    EXPECT_TRUE(same(figure(r, "layer_aod"), want.has_layer ? want.layer.aerosol_od : NAN));
    ASSERT_EQ(count(r, "warnings"), static_cast<int64_t>(warnings.size()));
    for (size_t i = 0; i < warnings.size(); ++i) {
        int32_t code = 0;
        EXPECT_EQ(warning_text(r, static_cast<int64_t>(i), &code), warnings[i]);
        EXPECT_EQ(code, static_cast<int32_t>(warnings.code(i)));
    }
    int32_t status = -1;
    ASSERT_EQ(kr_result_profile_status(r, &status), KR_OK);
    EXPECT_EQ(status, warnings.empty() ? KR_PROFILE_RETRIEVED : KR_PROFILE_WARNED);
}

TEST(CApi, VersionIsTheHeaders)
{
    EXPECT_EQ(kr_api_version(), KR_API_VERSION);
    EXPECT_EQ(KR_API_VERSION / 1000, KR_API_VERSION_MAJOR);
}

// The built-in profile through the API: every product, flag and figure the
// bits of the core's retrieve(), with and without the layer, and with the
// reference in the layer, whose warnings come with their codes.
TEST(CApi, RetrievesTheBuiltInProfileAsTheCore)
{
    struct Case {
        const char *name, *z_ref;
        bool layer;
    };
    for (const Case &c : {Case{"builtin", "8", true}, Case{"no layer", "8", false},
                          Case{"reference in the layer", "3.5", true}}) {
        SCOPED_TRACE(c.name);
        kr::Settings s = kr_test::builtin_settings(c.layer);
        s.z_ref = std::stod(c.z_ref);
        const std::vector<double> record = kr_test::builtin_record(s);
        const kr::Retrieval want = kr::retrieve(record, s);

        Handle<kr_settings> hs = builtin_settings();
        ASSERT_EQ(kr_settings_set_string(hs.get(), "z_ref", c.z_ref), KR_OK);
        if (!c.layer) { // the layer cannot be unset: a settings of its own
            hs = settings_of({{"bin_width", "0.0075"},
                              {"bins", "2000"},
                              {"bg_first", "2000"},
                              {"bg_bins", "200"}});
            ASSERT_EQ(kr_settings_set_double(hs.get(), "z_ref", s.z_ref), KR_OK);
        }
        Handle<kr_result> r = make(kr_result_new);
        ASSERT_EQ(
            kr_retrieve(hs.get(), record.data(), static_cast<int64_t>(record.size()), r.get()),
            KR_OK)
            << kr_result_message(r.get());
        EXPECT_STREQ(kr_result_message(r.get()), "");
        expect_same_retrieval(r.get(), want, want.warnings);
        if (c.z_ref == std::string("3.5")) {
            bool not_molecular = false;
            for (size_t i = 0; i < want.warnings.size(); ++i)
                not_molecular |= want.warnings.code(i) == kr::WarningCode::not_molecular;
            EXPECT_TRUE(not_molecular);
        }
    }
}

// A record at a Raman line warns with the header's code, as the core does.
TEST(CApi, ARamanLineIsWarnedWithItsCode)
{
    kr::Settings s = kr_test::builtin_settings();
    s.wavelength = 3870.0;
    const std::vector<double> record = kr_test::builtin_record(s);
    const kr::Retrieval want = kr::retrieve(record, s);
    Handle<kr_settings> hs = builtin_settings();
    ASSERT_EQ(kr_settings_set_double(hs.get(), "wavelength", 3870.0), KR_OK);
    Handle<kr_result> r = make(kr_result_new);
    ASSERT_EQ(kr_retrieve(hs.get(), record.data(), static_cast<int64_t>(record.size()), r.get()),
              KR_OK)
        << kr_result_message(r.get());
    expect_same_retrieval(r.get(), want, want.warnings);
    ASSERT_EQ(count(r.get(), "warnings"), 1);
    int32_t code = 0;
    EXPECT_EQ(warning_text(r.get(), 0, &code).rfind("the wavelength, 387 nm, is the nitrogen", 0),
              0u);
    EXPECT_EQ(code, KR_WARNING_RAMAN_LINE);
}

// A text profile's defaults for an array: every sample, the last tenth as
// background; the bin width has no default.
TEST(CApi, AnArrayTakesATextProfilesDefaultsButNeedsItsBinWidth)
{
    kr::Settings s = kr_test::builtin_settings(false);
    const std::vector<double> record = kr_test::builtin_record(s);
    kr::RunSettings run;
    run.settings.bin_width = s.bin_width;
    run.given.bin_width = true;
    kr::complete_bins_from_record(run.settings, run.given, record.size());
    const kr::Retrieval want = kr::retrieve(record, run.settings);

    Handle<kr_settings> hs = make(kr_settings_new);
    Handle<kr_result> r = make(kr_result_new);
    const int64_t n = static_cast<int64_t>(record.size());
    EXPECT_EQ(kr_retrieve(hs.get(), record.data(), n, r.get()), KR_STATUS_USAGE);
    EXPECT_NE(std::string(kr_result_message(r.get())).find("bin_width"), std::string::npos)
        << kr_result_message(r.get());
    ASSERT_EQ(kr_settings_set_double(hs.get(), "bin_width", 0.0075), KR_OK);
    ASSERT_EQ(kr_retrieve(hs.get(), record.data(), n, r.get()), KR_OK)
        << kr_result_message(r.get());
    expect_same_retrieval(r.get(), want, want.warnings);
}

// Setters by name: an unknown name, a setter of the wrong type, a value the
// setting refuses; each with its status and a message naming the setting,
// left in the settings handle, and the setting unchanged.
TEST(CApi, SettersRefuseWhatTheSettingsTableRefuses)
{
    struct Case {
        const char *what;
        int32_t (*set)(kr_settings *);
        const char *expected; // in the message
    };
    const Case cases[] = {
        {"unknown name", [](kr_settings *s) { return kr_settings_set_double(s, "z_reff", 8.0); },
         "unknown setting 'z_reff'"},
        {"command-line spelling",
         [](kr_settings *s) { return kr_settings_set_double(s, "--z-ref", 8.0); },
         "unknown setting '--z-ref'"},
        {"count by double", [](kr_settings *s) { return kr_settings_set_double(s, "mc", 20.0); },
         "setting 'mc' is not set by kr_settings_set_double; set it with kr_settings_set_int64"},
        {"real by int64", [](kr_settings *s) { return kr_settings_set_int64(s, "z_ref", 8); },
         "setting 'z_ref' is not set by kr_settings_set_int64; set it with "
         "kr_settings_set_double"},
        {"text by double", [](kr_settings *s) { return kr_settings_set_double(s, "channel", 1.0); },
         "set it with kr_settings_set_string"},
        {"negative lidar ratio",
         [](kr_settings *s) { return kr_settings_set_double(s, "lidar_ratio", -50.0); },
         "lidar_ratio"},
        {"not finite", [](kr_settings *s) { return kr_settings_set_double(s, "z_ref", INFINITY); },
         "z_ref: expected a finite number"},
        {"negative count", [](kr_settings *s) { return kr_settings_set_int64(s, "bins", -1); },
         "bins"},
        {"no threads", [](kr_settings *s) { return kr_settings_set_int64(s, "jobs", 0); }, "jobs"},
        {"flag of 2", [](kr_settings *s) { return kr_settings_set_int64(s, "delayed", 2); },
         "delayed: expected 0 or 1, found 2"},
        {"bad text", [](kr_settings *s) { return kr_settings_set_string(s, "layer", "4.5,2.5"); },
         "layer"},
        {"no value", [](kr_settings *s) { return kr_settings_set_string(s, "channel", nullptr); },
         "value is NULL"},
        {"no name", [](kr_settings *s) { return kr_settings_set_double(s, nullptr, 1.0); },
         "name is NULL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Handle<kr_settings> s = make(kr_settings_new);
        EXPECT_EQ(c.set(s.get()), KR_STATUS_USAGE);
        EXPECT_NE(std::string(kr_settings_message(s.get())).find(c.expected), std::string::npos)
            << kr_settings_message(s.get());
        // The message lasts until the next call, which clears it on success.
        EXPECT_EQ(kr_settings_set_double(s.get(), "z_ref", 7.0), KR_OK);
        EXPECT_STREQ(kr_settings_message(s.get()), "");
    }
}

TEST(CApi, SettingsReadBackAsTheirText)
{
    Handle<kr_settings> s = make(kr_settings_new);
    const auto text = [&](const char *name) {
        int64_t n = -1;
        EXPECT_EQ(kr_settings_get(s.get(), name, nullptr, 0, &n), KR_OK);
        std::string t(static_cast<size_t>(n) + 1, 'x');
        EXPECT_EQ(kr_settings_get(s.get(), name, t.data(), n + 1, &n), KR_OK);
        t.resize(static_cast<size_t>(n));
        return t;
    };
    EXPECT_EQ(text("jobs"), "1"); // the C API's default
    EXPECT_EQ(text("z_ref"), "8");
    EXPECT_EQ(text("bin_width"), ""); // left to the data
    // A double keeps every bit.
    const double z = 7.123456789012345;
    ASSERT_EQ(kr_settings_set_double(s.get(), "z_ref", z), KR_OK);
    EXPECT_EQ(std::stod(text("z_ref")), z);
    ASSERT_EQ(kr_settings_set_double(s.get(), "lidar_ratio", 0.1), KR_OK);
    EXPECT_EQ(text("lidar_ratio"), "0.1");
    ASSERT_EQ(kr_settings_set_int64(s.get(), "delayed", 1), KR_OK);
    EXPECT_EQ(text("delayed"), "true");
    ASSERT_EQ(kr_settings_set_int64(s.get(), "bin_shift", -3), KR_OK);
    EXPECT_EQ(text("bin_shift"), "-3");
    ASSERT_EQ(kr_settings_set_string(s.get(), "z_ref", "auto"), KR_OK);
    EXPECT_EQ(text("z_ref"), "auto");
    // A buffer one byte short (no room for the NUL) is refused, untouched.
    char small[4] = {'a', 'b', 'c', 'd'};
    int64_t n = 0;
    EXPECT_EQ(kr_settings_get(s.get(), "z_ref", small, 4, &n), KR_STATUS_USAGE);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::string(small, 4), "abcd");
    EXPECT_EQ(kr_settings_get(s.get(), "no_such", nullptr, 0, &n), KR_STATUS_USAGE);
    EXPECT_STREQ(kr_settings_message(s.get()), "unknown setting 'no_such'");
}

// The channels by name through every setter of their type, and a station
// file's values with their kinds; the rules between channels checked at
// once by kr_settings_check with the core's message.
TEST(CApi, ChannelsAndAStationFilesValues)
{
    Handle<kr_settings> s = make(kr_settings_new);
    ASSERT_EQ(kr_settings_set_string(s.get(), "channel.1.device", "BT0"), KR_OK);
    ASSERT_EQ(kr_settings_set_double(s.get(), "channel.1.wavelength", 532.0), KR_OK);
    ASSERT_EQ(kr_settings_set_string(s.get(), "channel.1.role", "elastic"), KR_OK);
    ASSERT_EQ(kr_settings_set_int64(s.get(), "channel.1.bin_shift", -2), KR_OK);
    EXPECT_EQ(kr_settings_set_int64(s.get(), "channel.1.dead_time", 4), KR_STATUS_USAGE);
    EXPECT_STREQ(kr_settings_message(s.get()),
                 "setting 'channel.1.dead_time' is not set by kr_settings_set_int64; set it with "
                 "kr_settings_set_double");
    char text[64];
    int64_t n = 0;
    ASSERT_EQ(kr_settings_get(s.get(), "channel.1.bin_shift", text, sizeof text, &n), KR_OK);
    EXPECT_STREQ(text, "-2");
    EXPECT_EQ(kr_settings_check(s.get(), "channels"), KR_OK);
    EXPECT_EQ(kr_settings_check(s.get(), "all"), KR_OK);

    const struct {
        const char *name;
        int32_t kind;
        const char *text;
        int32_t status;
        const char *message;
    } values[] = {
        {"z_ref", KR_VALUE_INTEGER, "6", KR_OK, ""},
        {"layer", KR_VALUE_ARRAY, "2.5,4.5", KR_OK, ""},
        {"channel.2.device", KR_VALUE_STRING, "BC0", KR_OK, ""},
        {"channel.2.dead_time", KR_VALUE_REAL, "3.7000000000000002", KR_OK, ""},
        {"z_ref", KR_VALUE_STRING, "6", KR_STATUS_USAGE,
         "z_ref: expected a number in km or \"auto\", found the string \"6\""},
        {"lidar_ratio", KR_VALUE_REAL, "-0.10000000000000001", KR_STATUS_USAGE,
         "lidar_ratio: expected a positive number, found '-0.1'"},
        {"channel.2.pair", KR_VALUE_BOOLEAN, "true", KR_STATUS_USAGE,
         "channel 2 (BC0) pair: expected a string, found the boolean true"},
        {"z_ref", 9, "6", KR_STATUS_USAGE, "kind 9 is no KR_VALUE_* (1 to 8)"},
        {"z_ref", KR_VALUE_INTEGER, nullptr, KR_STATUS_USAGE, "text is NULL"},
    };
    for (const auto &v : values) {
        SCOPED_TRACE(std::string(v.name) + " " + (v.text ? v.text : "NULL"));
        EXPECT_EQ(kr_settings_set_station(s.get(), v.name, v.kind, v.text), v.status);
        EXPECT_STREQ(kr_settings_message(s.get()), v.message);
    }
    ASSERT_EQ(kr_settings_get(s.get(), "channel.2.dead_time", text, sizeof text, &n), KR_OK);
    EXPECT_STREQ(text, "3.7");
    // Channel 2 has no wavelength yet.
    for (const char *rules : {"channels", "all"}) {
        EXPECT_EQ(kr_settings_check(s.get(), rules), KR_STATUS_USAGE);
        EXPECT_STREQ(kr_settings_message(s.get()),
                     "channel 2 (BC0): no wavelength; give the wavelength it records, in nm");
    }
    EXPECT_EQ(kr_settings_check(s.get(), "some"), KR_STATUS_USAGE);
    EXPECT_STREQ(kr_settings_message(s.get()), "no rules 'some' (there are all, channels)");
    EXPECT_EQ(kr_settings_check(nullptr, "all"), KR_STATUS_USAGE);
    EXPECT_EQ(kr_settings_set_station(nullptr, "z_ref", KR_VALUE_INTEGER, "6"), KR_STATUS_USAGE);
    // The other rules are all's alone: a seed may wait for its mc.
    Handle<kr_settings> alone = settings_of({{"seed", "3"}});
    EXPECT_EQ(kr_settings_check(alone.get(), "channels"), KR_OK);
    EXPECT_EQ(kr_settings_check(alone.get(), "all"), KR_STATUS_USAGE);
    EXPECT_STREQ(kr_settings_message(alone.get()),
                 "--seed sets the Monte-Carlo uncertainty; give --mc N as well");
}

// Failures of a retrieval: the status, the message in the result, and the
// result left empty, so that no stale product passes for this one.
TEST(CApi, AFailedRetrievalLeavesAnEmptyResultAndItsReason)
{
    kr::Settings s = kr_test::builtin_settings();
    const std::vector<double> record = kr_test::builtin_record(s);
    const int64_t n = static_cast<int64_t>(record.size());
    Handle<kr_result> r = make(kr_result_new);
    Handle<kr_settings> ok = builtin_settings();
    ASSERT_EQ(kr_retrieve(ok.get(), record.data(), n, r.get()), KR_OK);

    struct Case {
        const char *what;
        std::vector<std::pair<const char *, const char *>> settings;
        int32_t status;
        const char *expected;
    };
    const Case cases[] = {
        {"reference beyond the profile",
         {{"z_ref", "40"}},
         KR_STATUS_INPUT,
         "reference altitude 40 km is outside the profile"},
        {"sigma without mc",
         {{"lidar_ratio_sigma", "5"}},
         KR_STATUS_USAGE,
         "--lidar-ratio-sigma sets the Monte-Carlo uncertainty"},
        {"temperature in Celsius", {{"temperature", "15"}}, KR_STATUS_USAGE, "temperature"},
        {"no clean air in the search range",
         {{"z_ref", "auto"}, {"ref_range", "2.6,4.4"}},
         KR_STATUS_INPUT,
         "reference"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Handle<kr_settings> hs = builtin_settings();
        for (const auto &[name, text] : c.settings)
            ASSERT_EQ(kr_settings_set_string(hs.get(), name, text), KR_OK)
                << kr_settings_message(hs.get());
        EXPECT_EQ(kr_retrieve(hs.get(), record.data(), n, r.get()), c.status);
        EXPECT_NE(std::string(kr_result_message(r.get())).find(c.expected), std::string::npos)
            << kr_result_message(r.get());
        int32_t status = -1;
        EXPECT_EQ(kr_result_profile_status(r.get(), &status), KR_OK);
        EXPECT_EQ(status, KR_PROFILE_NONE);
        int64_t length = -1;
        EXPECT_EQ(kr_result_product(r.get(), "backscatter", nullptr, 0, &length), KR_STATUS_USAGE);
        EXPECT_NE(std::string(kr_result_message(r.get())).find("no retrieval"), std::string::npos);
    }
    EXPECT_EQ(kr_retrieve(ok.get(), record.data(), 0, r.get()), KR_STATUS_USAGE);
    EXPECT_STREQ(kr_result_message(r.get()), "count 0: expected 1 or more");
    EXPECT_EQ(kr_retrieve(ok.get(), nullptr, n, r.get()), KR_STATUS_USAGE);
    EXPECT_EQ(kr_retrieve(nullptr, record.data(), n, r.get()), KR_STATUS_USAGE);
    EXPECT_STREQ(kr_result_message(r.get()), "settings is NULL");
}

// Length queries and buffers: the length always, the values only into a
// buffer that holds them; names that are none listed with those there are.
TEST(CApi, AccessorsCopyAfterALengthQuery)
{
    kr::Settings s = kr_test::builtin_settings();
    const std::vector<double> record = kr_test::builtin_record(s);
    Handle<kr_settings> hs = builtin_settings();
    Handle<kr_result> r = make(kr_result_new);
    ASSERT_EQ(kr_retrieve(hs.get(), record.data(), static_cast<int64_t>(record.size()), r.get()),
              KR_OK);
    int64_t n = -1;
    ASSERT_EQ(kr_result_product(r.get(), "height", nullptr, 0, &n), KR_OK);
    EXPECT_EQ(n, 2000);
    std::vector<double> shorter(1999, -1.0);
    EXPECT_EQ(kr_result_product(r.get(), "height", shorter.data(), 1999, &n), KR_STATUS_USAGE);
    EXPECT_EQ(n, 2000);
    EXPECT_EQ(shorter.front(), -1.0);
    EXPECT_STREQ(kr_result_message(r.get()), "capacity 1999 for 2000 values");
    EXPECT_EQ(kr_result_product(r.get(), "height", nullptr, 0, nullptr), KR_STATUS_USAGE);

    EXPECT_EQ(kr_result_product(r.get(), "beta", nullptr, 0, &n), KR_STATUS_USAGE);
    EXPECT_NE(std::string(kr_result_message(r.get())).find("there are height, raw_signal"),
              std::string::npos)
        << kr_result_message(r.get());
    double v = 0.0;
    EXPECT_EQ(kr_result_double(r.get(), "k_ref", &v), KR_STATUS_USAGE); // an integer
    EXPECT_EQ(kr_result_spread(r.get(), "backscatter", "sigma", nullptr, 0, &n), KR_STATUS_USAGE);
    EXPECT_STREQ(kr_result_message(r.get()), "no Monte-Carlo in this result (set mc)");
    EXPECT_EQ(count(r.get(), "mc_exact_percentiles"), -1);
    EXPECT_TRUE(std::isnan(figure(r.get(), "mc_aod_sigma")));
    EXPECT_EQ(kr_result_warning(r.get(), 0, nullptr, nullptr, 0, &n), KR_STATUS_USAGE);
    EXPECT_STREQ(kr_result_message(r.get()), "warning 0: expected 0 to -1 (0 in all)");
    EXPECT_EQ(count(r.get(), "search_windows"), 0);
    EXPECT_EQ(kr_result_search_windows(r.get(), "snr", nullptr, 0, &n), KR_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(kr_result_search_windows(r.get(), "noise", nullptr, 0, &n), KR_STATUS_USAGE);
}

// Every function given a NULL handle: KR_STATUS_USAGE, nothing to crash on,
// no message; free and message take NULL quietly.
TEST(CApi, NullHandlesAreRefused)
{
    double v = 0.0;
    int64_t n = 0;
    int32_t k = 0;
    char t[8];
    const double x[1] = {1.0};
    const char *path = "x";
    const int32_t statuses[] = {
        kr_settings_new(nullptr),
        kr_result_new(nullptr),
        kr_settings_set_double(nullptr, "z_ref", 8.0),
        kr_settings_set_int64(nullptr, "mc", 1),
        kr_settings_set_string(nullptr, "z_ref", "8"),
        kr_settings_get(nullptr, "z_ref", t, 8, &n),
        kr_raw_file_read(nullptr, "x"),
        kr_raw_file_header_double(nullptr, "zenith_deg", &v),
        kr_raw_file_channel_values(nullptr, 0, nullptr, 0, &n),
        kr_plan_series(nullptr, &path, 1, nullptr),
        kr_plan_count(nullptr, "files", &n),
        kr_combine(nullptr, nullptr, 0, nullptr),
        kr_profile_values(nullptr, "record", nullptr, 0, &n),
        kr_profile_warning(nullptr, 0, &k, t, 8, &n),
        kr_retrieve(nullptr, x, 1, nullptr),
        kr_retrieve_profile(nullptr, nullptr, nullptr),
        kr_search_reference(nullptr, x, 1, nullptr),
        kr_monte_carlo(nullptr, x, nullptr, 1, 0, nullptr),
        kr_result_profile_status(nullptr, &k),
        kr_result_product(nullptr, "raw_signal", nullptr, 0, &n),
        kr_result_flags(nullptr, nullptr, 0, &n),
        kr_result_int64(nullptr, "k_ref", &n),
        kr_result_warning(nullptr, 0, &k, t, 8, &n),
        kr_sounding_new(nullptr),
        kr_sounding_read(nullptr, "x"),
        kr_sounding_values(nullptr, "height", nullptr, 0, &n),
        kr_sounding_int64(nullptr, "levels", &n),
        kr_sounding_string(nullptr, "station", t, 8, &n),
        kr_overlap_new(nullptr),
        kr_glue(nullptr, x, x, 1, 1, nullptr),
        kr_apply_overlap(nullptr, x, nullptr, 1, nullptr),
        kr_overlap_values(nullptr, "signal", nullptr, 0, &n),
        kr_overlap_flags(nullptr, nullptr, 0, &n),
        kr_overlap_int64(nullptr, "lowest", &n),
    };
    for (size_t i = 0; i < sizeof statuses / sizeof statuses[0]; ++i)
        EXPECT_EQ(statuses[i], KR_STATUS_USAGE) << "call " << i;
    EXPECT_STREQ(kr_settings_message(nullptr), "");
    EXPECT_STREQ(kr_result_message(nullptr), "");
    kr_settings_free(nullptr);
    kr_raw_file_free(nullptr);
    kr_plan_free(nullptr);
    kr_profile_free(nullptr);
    kr_result_free(nullptr);
    kr_sounding_free(nullptr);
    EXPECT_STREQ(kr_sounding_message(nullptr), "");
    kr_overlap_free(nullptr);
    EXPECT_STREQ(kr_overlap_message(nullptr), "");
}

// The automatic reference: the search's windows and choice, and the
// retrieval with it, as the core's --z-ref auto.
TEST(CApi, SearchesTheReferenceAsTheCore)
{
    kr::Settings s = kr_test::builtin_settings();
    s.z_ref_auto = true;
    const std::vector<double> record = kr_test::builtin_record(s);
    const kr::Retrieval want = kr::retrieve(record, s);
    ASSERT_TRUE(want.search.found());

    Handle<kr_settings> hs = builtin_settings(); // z_ref stays 8: the search ignores it
    Handle<kr_result> r = make(kr_result_new);
    ASSERT_EQ(
        kr_search_reference(hs.get(), record.data(), static_cast<int64_t>(record.size()), r.get()),
        KR_OK)
        << kr_result_message(r.get());
    expect_same_retrieval(r.get(), want, want.warnings);
    EXPECT_EQ(count(r.get(), "auto_reference"), 1);
    EXPECT_EQ(count(r.get(), "search_chosen"), want.search.chosen);
    EXPECT_EQ(count(r.get(), "search_half"), want.search.half);
    int64_t n = 0;
    ASSERT_EQ(kr_result_search_windows(r.get(), "snr", nullptr, 0, &n), KR_OK);
    ASSERT_EQ(n, static_cast<int64_t>(want.search.windows.size()));
    std::vector<double> snr(static_cast<size_t>(n)), centre(static_cast<size_t>(n));
    ASSERT_EQ(kr_result_search_windows(r.get(), "snr", snr.data(), n, &n), KR_OK);
    ASSERT_EQ(kr_result_search_windows(r.get(), "centre", centre.data(), n, &n), KR_OK);
    for (size_t i = 0; i < snr.size(); ++i) {
        EXPECT_TRUE(same(snr[i], want.search.windows[i].snr)) << i;
        EXPECT_EQ(centre[i], want.search.windows[i].centre) << i;
    }
}

// The Monte-Carlo: the core's bits for a seed, whatever the jobs; with a
// per-sample sigma, the column noise model; refused without mc.
TEST(CApi, MonteCarloIsTheCoresForAnyJobs)
{
    kr::Settings s = kr_test::builtin_settings();
    s.mc = 40;
    s.seed = 3;
    s.lidar_ratio_sigma = 5.0;
    const std::vector<double> record = kr::noisy_record(kr_test::builtin_record(s), 7);
    const std::vector<double> sigma(record.size(), 1.5);

    for (const double *column : {static_cast<const double *>(nullptr), sigma.data()}) {
        SCOPED_TRACE(column ? "sigma column" : "background noise");
        kr::Retrieval want = kr::retrieve(record, s);
        const kr::NoiseModel noise =
            kr::make_noise_model(column ? kr::NoiseSource::column : kr::NoiseSource::background, s,
                                 want, record.size(), column ? sigma : std::vector<double>{});
        kr::attach_uncertainty(want, kr::monte_carlo(record, s, want, noise));
        for (const char *jobs : {"1", "3"}) {
            Handle<kr_settings> hs = builtin_settings();
            for (const auto &[name, text] : std::vector<std::pair<const char *, const char *>>{
                     {"mc", "40"}, {"seed", "3"}, {"lidar_ratio_sigma", "5"}, {"jobs", jobs}})
                ASSERT_EQ(kr_settings_set_string(hs.get(), name, text), KR_OK);
            Handle<kr_result> r = make(kr_result_new);
            ASSERT_EQ(kr_monte_carlo(hs.get(), record.data(), column,
                                     static_cast<int64_t>(record.size()), 0, r.get()),
                      KR_OK)
                << kr_result_message(r.get());
            expect_same_retrieval(r.get(), want, want.warnings);
            const kr::Uncertainty &u = *want.uncertainty;
            EXPECT_TRUE(same(spread(r.get(), "backscatter", "sigma"), u.beta_total.sigma));
            EXPECT_TRUE(same(spread(r.get(), "optical_depth", "p84"), u.optical_depth.p84));
            EXPECT_TRUE(same(spread(r.get(), "aerosol_extinction", "lidar_ratio_high"),
                             u.ext_aerosol_lidar_ratio_high));
            EXPECT_TRUE(same(figure(r.get(), "mc_aod_sigma"), u.aod_sigma));
            EXPECT_EQ(count(r.get(), "mc_realisations"), 40);
            if (!column) { // kr_retrieve runs the same with mc set
                Handle<kr_result> r2 = make(kr_result_new);
                ASSERT_EQ(kr_retrieve(hs.get(), record.data(), static_cast<int64_t>(record.size()),
                                      r2.get()),
                          KR_OK);
                EXPECT_TRUE(same(spread(r2.get(), "backscatter", "p16"), u.beta_total.p16));
            }
        }
    }
    Handle<kr_settings> none = builtin_settings();
    Handle<kr_result> r = make(kr_result_new);
    EXPECT_EQ(kr_monte_carlo(none.get(), record.data(), nullptr,
                             static_cast<int64_t>(record.size()), 0, r.get()),
              KR_STATUS_USAGE);
    EXPECT_NE(std::string(kr_result_message(r.get())).find("mc"), std::string::npos);
}

// The retrieval's arrays and texts of version 1.1: the core's own, bit for
// bit; the Monte-Carlo's per-bin counts and noise model, the lidar ratio's
// pair; an unknown name lists the names there are.
TEST(CApi, ArraysAndTextsOfTheRetrievalAreTheCores)
{
    kr::Settings s = kr_test::builtin_settings();
    s.mc = 20;
    s.seed = 3;
    s.lidar_ratio_sigma = 5.0;
    const std::vector<double> record = kr::noisy_record(kr_test::builtin_record(s), 7);
    kr::Retrieval want = kr::retrieve(record, s);
    const kr::NoiseModel noise =
        kr::make_noise_model(kr::NoiseSource::background, s, want, record.size(), {});
    kr::attach_uncertainty(want, kr::monte_carlo(record, s, want, noise));
    const kr::Uncertainty &u = *want.uncertainty;

    Handle<kr_settings> hs = builtin_settings();
    for (const auto &[name, text] : std::vector<std::pair<const char *, const char *>>{
             {"mc", "20"}, {"seed", "3"}, {"lidar_ratio_sigma", "5"}})
        ASSERT_EQ(kr_settings_set_string(hs.get(), name, text), KR_OK);
    Handle<kr_result> r = make(kr_result_new);
    ASSERT_EQ(kr_monte_carlo(hs.get(), record.data(), nullptr, static_cast<int64_t>(record.size()),
                             0, r.get()),
              KR_OK)
        << kr_result_message(r.get());

    const auto array = [&](const char *name) {
        int64_t n = -1;
        EXPECT_EQ(kr_result_array(r.get(), name, nullptr, 0, &n), KR_OK) << name;
        std::vector<double> v(static_cast<size_t>(n));
        EXPECT_EQ(kr_result_array(r.get(), name, v.data(), n, &n), KR_OK) << name;
        return v;
    };
    const auto text = [&](const char *name) {
        int64_t n = -1;
        EXPECT_EQ(kr_result_string(r.get(), name, nullptr, 0, &n), KR_OK) << name;
        std::string t(static_cast<size_t>(n) + 1, '\0');
        EXPECT_EQ(kr_result_string(r.get(), name, t.data(), n + 1, &n), KR_OK) << name;
        t.resize(static_cast<size_t>(n));
        return t;
    };
    EXPECT_TRUE(same(array("signal"), want.signal));
    EXPECT_TRUE(same(array("lrcs"), want.lrcs));
    EXPECT_TRUE(same(array("density"), want.density));
    EXPECT_TRUE(same(array("molecular_extinction"), want.ext_molecular));
    EXPECT_TRUE(same(array("molecular_optical_depth"), want.tau_molecular));
    EXPECT_TRUE(same(array("noise"), want.noise));
    EXPECT_TRUE(same(array("range2"), want.range2));
    const std::vector<double> retrieved = array("mc_retrieved");
    EXPECT_EQ(retrieved, std::vector<double>(u.retrieved.begin(), u.retrieved.end()));
    EXPECT_EQ(text("cross_section_source"), want.cross_section.source);
    EXPECT_EQ(text("mc_noise"), u.noise);
    EXPECT_TRUE(same(figure(r.get(), "fit_offset"), want.fit.offset));
    EXPECT_TRUE(same(figure(r.get(), "mc_lidar_ratio_sigma"), 5.0));
    EXPECT_TRUE(same(figure(r.get(), "mc_lidar_ratio_low"), u.lidar_ratio_low));
    EXPECT_TRUE(same(figure(r.get(), "mc_aod_lidar_ratio_high"), u.aod_lidar_ratio_high));

    int64_t n = 0;
    EXPECT_EQ(kr_result_array(r.get(), "sigal", nullptr, 0, &n), KR_STATUS_USAGE);
    EXPECT_NE(std::string(kr_result_message(r.get())).find("there are signal, lrcs"),
              std::string::npos)
        << kr_result_message(r.get());
    EXPECT_EQ(kr_result_string(r.get(), "noise", nullptr, 0, &n), KR_STATUS_USAGE);

    // Without Monte-Carlo: no counts, no noise model, NaN figures.
    Handle<kr_settings> plain = builtin_settings();
    ASSERT_EQ(kr_retrieve(plain.get(), record.data(), static_cast<int64_t>(record.size()), r.get()),
              KR_OK);
    EXPECT_TRUE(array("mc_retrieved").empty());
    EXPECT_EQ(text("mc_noise"), "");
    EXPECT_TRUE(std::isnan(figure(r.get(), "mc_lidar_ratio_low")));
}

// The overlap through the API: a retrieval with an overlap file is the
// core's (its overlap, flags and lowest bin too); kr_apply_overlap of the
// signal and noise retrieved without one gives the bits the retrieval
// with it holds; and what it refuses.
TEST(CApi, CorrectsTheOverlapAsTheRetrievalDoes)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kr-c-api-overlap-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "o.csv").string();
    std::ofstream(file) << "range_km,overlap\n0.05,0.05\n0.4,0.3\n0.6,0.9\n0.9,1\n";
    kr::Settings s = kr_test::builtin_settings();
    const std::vector<double> record = kr_test::builtin_record(s);
    kr::RunSettings run;
    kr::set_setting(run, "overlap", file);
    s.overlap = run.settings.overlap;
    const kr::Retrieval want = kr::retrieve(record, s);
    ASSERT_EQ(want.k_low, want.overlap_low); // 0.4 km, above the 0.2 km of z_low
    ASSERT_GT(want.overlap_low, 28);

    Handle<kr_settings> hs = builtin_settings();
    ASSERT_EQ(kr_settings_set_string(hs.get(), "overlap", file.c_str()), KR_OK)
        << kr_settings_message(hs.get());
    Handle<kr_result> r = make(kr_result_new);
    const int64_t n = static_cast<int64_t>(record.size());
    ASSERT_EQ(kr_retrieve(hs.get(), record.data(), n, r.get()), KR_OK)
        << kr_result_message(r.get());
    expect_same_retrieval(r.get(), want, want.warnings);
    EXPECT_EQ(count(r.get(), "overlap_low"), want.overlap_low);
    const auto array = [](kr_result *x, const char *name) {
        int64_t k = -1;
        EXPECT_EQ(kr_result_array(x, name, nullptr, 0, &k), KR_OK) << name;
        std::vector<double> v(static_cast<size_t>(k));
        EXPECT_EQ(kr_result_array(x, name, v.data(), k, &k), KR_OK) << name;
        return v;
    };
    EXPECT_TRUE(same(array(r.get(), "overlap"), want.overlap));

    // The step alone, on the signal and noise retrieved without an overlap.
    Handle<kr_settings> plain = builtin_settings();
    Handle<kr_result> u = make(kr_result_new);
    ASSERT_EQ(kr_retrieve(plain.get(), record.data(), n, u.get()), KR_OK);
    EXPECT_TRUE(array(u.get(), "overlap").empty());
    EXPECT_EQ(count(u.get(), "overlap_low"), 0);
    const std::vector<double> signal = array(u.get(), "signal"), noise = array(u.get(), "noise");
    Handle<kr_overlap> o = make(kr_overlap_new);
    ASSERT_EQ(kr_apply_overlap(hs.get(), signal.data(), noise.data(),
                               static_cast<int64_t>(signal.size()), o.get()),
              KR_OK)
        << kr_overlap_message(o.get());
    const auto values = [&](const char *what) {
        int64_t k = -1;
        EXPECT_EQ(kr_overlap_values(o.get(), what, nullptr, 0, &k), KR_OK) << what;
        std::vector<double> v(static_cast<size_t>(k));
        EXPECT_EQ(kr_overlap_values(o.get(), what, v.data(), k, &k), KR_OK) << what;
        return v;
    };
    EXPECT_TRUE(same(values("signal"), want.signal));
    EXPECT_TRUE(same(values("noise"), want.noise));
    EXPECT_TRUE(same(values("overlap"), want.overlap));
    int64_t k = 0;
    ASSERT_EQ(kr_overlap_flags(o.get(), nullptr, 0, &k), KR_OK);
    std::vector<uint8_t> flags(static_cast<size_t>(k));
    ASSERT_EQ(kr_overlap_flags(o.get(), flags.data(), k, &k), KR_OK);
    int64_t corrected = 0, below = 0;
    for (size_t i = 0; i < flags.size(); ++i) {
        EXPECT_EQ(flags[i], want.flag[i] & (KR_BIN_BELOW_OVERLAP | KR_BIN_OVERLAP_CORRECTED)) << i;
        corrected += flags[i] == KR_BIN_OVERLAP_CORRECTED ? 1 : 0;
        below += flags[i] == KR_BIN_BELOW_OVERLAP ? 1 : 0;
    }
    EXPECT_GT(corrected, 0);
    ASSERT_EQ(kr_overlap_int64(o.get(), "lowest", &k), KR_OK);
    EXPECT_EQ(k, want.overlap_low);
    ASSERT_EQ(kr_overlap_int64(o.get(), "corrected", &k), KR_OK);
    EXPECT_EQ(k, corrected);
    ASSERT_EQ(kr_overlap_int64(o.get(), "below", &k), KR_OK);
    EXPECT_EQ(k, below);
    // Without noise: none corrected either.
    ASSERT_EQ(kr_apply_overlap(hs.get(), signal.data(), nullptr, 10, o.get()), KR_OK);
    EXPECT_TRUE(values("noise").empty());

    const struct {
        const char *name;
        std::vector<std::pair<const char *, const char *>> set;
        const char *message;
    } refused[] = {
        {"no overlap", {{"bin_width", "0.0075"}}, "no overlap to correct by"},
        {"no bin width", {{"full_overlap_km", "0.5"}}, "bin_width: the bins' ranges need"},
        {"both overlaps",
         {{"bin_width", "0.0075"}, {"overlap", file.c_str()}, {"full_overlap_km", "0.5"}},
         "--overlap and --full-overlap-km both give the overlap"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        Handle<kr_settings> bad = settings_of(c.set);
        EXPECT_EQ(kr_apply_overlap(bad.get(), signal.data(), nullptr, 10, o.get()),
                  KR_STATUS_USAGE);
        EXPECT_NE(std::string(kr_overlap_message(o.get())).find(c.message), std::string::npos)
            << kr_overlap_message(o.get());
        EXPECT_EQ(kr_overlap_values(o.get(), "signal", nullptr, 0, &k), KR_STATUS_USAGE);
    }
    ASSERT_EQ(kr_apply_overlap(hs.get(), signal.data(), nullptr, 10, o.get()), KR_OK);
    EXPECT_EQ(kr_overlap_values(o.get(), "range", nullptr, 0, &k), KR_STATUS_USAGE);
    EXPECT_EQ(kr_overlap_int64(o.get(), "top", &k), KR_STATUS_USAGE);
    // A file the setting cannot read: an input error naming it.
    const std::string bad_file = (dir / "bad.csv").string();
    std::ofstream(bad_file) << "0.1,20\n0.5,100\n";
    EXPECT_EQ(kr_settings_set_string(hs.get(), "overlap", bad_file.c_str()), KR_STATUS_INPUT);
    EXPECT_NE(std::string(kr_settings_message(hs.get())).find(bad_file + ":1: expected an overlap"),
              std::string::npos)
        << kr_settings_message(hs.get());
    std::filesystem::remove_all(dir);
}

// Each call runs round to nearest whatever the host set, and gives the
// host's mode back.
TEST(CApi, TheHostsRoundingModeNeitherChangesTheResultsNorIsLost)
{
    kr::Settings s = kr_test::builtin_settings();
    const std::vector<double> record = kr_test::builtin_record(s);
    const kr::Retrieval want = kr::retrieve(record, s);
    Handle<kr_settings> hs = builtin_settings();
    Handle<kr_result> r = make(kr_result_new);
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    const int32_t status =
        kr_retrieve(hs.get(), record.data(), static_cast<int64_t>(record.size()), r.get());
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    ASSERT_EQ(status, KR_OK);
    EXPECT_EQ(mode, FE_UPWARD);
    EXPECT_TRUE(same(product(r.get(), "backscatter"), want.beta_total));
}

// Raw files and series through the API: the header, channels and samples
// as the reader gives them, a truncated file's reason, the plan, the
// combined profile and its retrieval as the series pool retrieves it.
class CApiFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id too: another build's run of the same test may share
        // the temporary directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("kr-c-api-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        night_.count = 3;
        night_.bins = 2000;
        paths_ = kr::write_synthetic_night(dir_.string(), night_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
    kr::NightOptions night_;
    std::vector<std::string> paths_;
};

TEST_F(CApiFiles, ReadsARawFilesHeaderAndChannels)
{
    const kr::LicelFile want = kr::read_licel_file(paths_[0]);
    Handle<kr_raw_file> f = make(kr_raw_file_new);
    ASSERT_EQ(kr_raw_file_read(f.get(), paths_[0].c_str()), KR_OK) << kr_raw_file_message(f.get());
    int64_t k = 0;
    ASSERT_EQ(kr_raw_file_header_int64(f.get(), "channels", &k), KR_OK);
    ASSERT_EQ(k, static_cast<int64_t>(want.header.datasets.size()));
    ASSERT_EQ(kr_raw_file_header_int64(f.get(), "start", &k), KR_OK);
    EXPECT_EQ(k, want.header.start);
    double v = 0.0;
    ASSERT_EQ(kr_raw_file_header_double(f.get(), "altitude_m", &v), KR_OK);
    EXPECT_EQ(v, want.header.altitude_m);
    ASSERT_EQ(kr_raw_file_header_double(f.get(), "temperature_c", &v), KR_OK);
    EXPECT_EQ(v, *want.header.temperature_c);
    int64_t n = 0;
    ASSERT_EQ(kr_raw_file_header_string(f.get(), "site", nullptr, 0, &n), KR_OK);
    EXPECT_EQ(n, static_cast<int64_t>(want.header.site.size()));
    for (size_t c = 0; c < want.header.datasets.size(); ++c) {
        SCOPED_TRACE(c);
        const int32_t ci = static_cast<int32_t>(c);
        const kr::LicelDataset &d = want.header.datasets[c];
        ASSERT_EQ(kr_raw_file_channel_int64(f.get(), ci, "photon_counting", &k), KR_OK);
        EXPECT_EQ(k, d.photon_counting ? 1 : 0);
        ASSERT_EQ(kr_raw_file_channel_double(f.get(), ci, "wavelength_nm", &v), KR_OK);
        EXPECT_EQ(v, d.wavelength_nm);
        char name[64];
        ASSERT_EQ(kr_raw_file_channel_string(f.get(), ci, "name", name, sizeof name, &n), KR_OK);
        EXPECT_EQ(name, kr::channel_name(d));
        ASSERT_EQ(kr_raw_file_channel_values(f.get(), ci, nullptr, 0, &n), KR_OK);
        std::vector<double> values(static_cast<size_t>(n));
        ASSERT_EQ(kr_raw_file_channel_values(f.get(), ci, values.data(), n, &n), KR_OK);
        EXPECT_TRUE(same(values, kr::physical_values(d, want.raw[c])));
    }
    EXPECT_EQ(kr_raw_file_channel_int64(f.get(), 2, "bins", &k), KR_STATUS_USAGE);
    EXPECT_STREQ(kr_raw_file_message(f.get()), "channel 2: expected 0 to 1 (2 in all)");
    EXPECT_EQ(kr_raw_file_header_double(f.get(), "site", &v), KR_STATUS_USAGE);
}

TEST_F(CApiFiles, ATruncatedFileIsAnInputErrorNamingIt)
{
    std::string bytes;
    {
        std::ifstream in(paths_[0], std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string cut = (dir_ / "cut.raw").string();
    std::ofstream(cut, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size() - 100));
    Handle<kr_raw_file> f = make(kr_raw_file_new);
    ASSERT_EQ(kr_raw_file_read(f.get(), paths_[0].c_str()), KR_OK);
    EXPECT_EQ(kr_raw_file_read(f.get(), cut.c_str()), KR_STATUS_INPUT);
    const std::string m = kr_raw_file_message(f.get());
    EXPECT_NE(m.find(cut), std::string::npos) << m;
    EXPECT_NE(m.find("truncated"), std::string::npos) << m;
    int64_t k = 0; // the file read before is gone
    EXPECT_EQ(kr_raw_file_header_int64(f.get(), "channels", &k), KR_STATUS_USAGE);
    EXPECT_EQ(kr_raw_file_read(f.get(), (dir_ / "none").string().c_str()), KR_STATUS_INPUT);
}

TEST_F(CApiFiles, PlansCombinesAndRetrievesAsTheSeriesDoes)
{
    // A file that is not one is skipped with its reason.
    const std::string junk = (dir_ / "junk.txt").string();
    std::ofstream(junk) << "not a raw file\n";
    std::vector<std::string> files = paths_;
    files.push_back(junk);
    const std::vector<std::pair<const char *, const char *>> values = {
        {"average", "3"}, {"z_ref", "6"}, {"z_low", "0.8"}, {"mc", "20"}, {"channel", "BT0"}};
    Handle<kr_settings> hs = settings_of(values);
    kr::RunSettings run;
    for (const auto &[name, text] : values)
        kr::set_setting(run, name, text);
    run.jobs = 1;
    const kr::SeriesOptions so = kr::series_reader_options(run);
    const kr::SeriesPlan plan = kr::plan_series(files, so);
    kr::SeriesItem want;
    kr::retrieve_group(
        plan, 0, so, [&](const kr::CombinedProfile &p) { return kr::profile_settings(run, p); }, 1,
        want);
    ASSERT_TRUE(want.retrieved) << want.error;

    std::vector<const char *> c_paths;
    for (const std::string &p : files)
        c_paths.push_back(p.c_str());
    Handle<kr_plan> hp = make(kr_plan_new);
    ASSERT_EQ(
        kr_plan_series(hs.get(), c_paths.data(), static_cast<int32_t>(c_paths.size()), hp.get()),
        KR_OK)
        << kr_plan_message(hp.get());
    int64_t n = 0;
    ASSERT_EQ(kr_plan_count(hp.get(), "groups", &n), KR_OK);
    EXPECT_EQ(n, 1);
    ASSERT_EQ(kr_plan_count(hp.get(), "files", &n), KR_OK);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(kr_plan_count(hp.get(), "skips", &n), KR_OK);
    ASSERT_EQ(n, 1);
    char text[512];
    ASSERT_EQ(kr_plan_skip(hp.get(), 0, text, sizeof text, &n), KR_OK);
    EXPECT_EQ(text, plan.warnings[0]);
    std::vector<int64_t> group(3);
    ASSERT_EQ(kr_plan_group(hp.get(), 0, group.data(), 3, &n), KR_OK);
    EXPECT_EQ(group, (std::vector<int64_t>{0, 1, 2}));
    int64_t start = 0;
    ASSERT_EQ(kr_plan_file(hp.get(), 1, text, sizeof text, &n, &start), KR_OK);
    EXPECT_EQ(text, plan.paths[1]);
    EXPECT_EQ(start, plan.starts[1]);

    Handle<kr_profile> hprof = make(kr_profile_new);
    ASSERT_EQ(kr_combine(hs.get(), hp.get(), 0, hprof.get()), KR_OK)
        << kr_profile_message(hprof.get());
    ASSERT_EQ(kr_profile_values(hprof.get(), "record", nullptr, 0, &n), KR_OK);
    std::vector<double> record(static_cast<size_t>(n)), sigma;
    ASSERT_EQ(kr_profile_values(hprof.get(), "record", record.data(), n, &n), KR_OK);
    const kr::CombinedProfile combined = [&] {
        std::vector<std::string> w;
        return kr::read_group(plan, 0, so, w);
    }();
    EXPECT_TRUE(same(record, combined.record));
    ASSERT_EQ(kr_profile_values(hprof.get(), "sigma", nullptr, 0, &n), KR_OK);
    EXPECT_EQ(n, 2000);
    ASSERT_EQ(kr_profile_int64(hprof.get(), "shots", &n), KR_OK);
    EXPECT_EQ(n, combined.shots);
    EXPECT_EQ(kr_combine(hs.get(), hp.get(), 1, hprof.get()), KR_STATUS_USAGE);
    EXPECT_STREQ(kr_profile_message(hprof.get()), "group 1: expected 0 to 0 (1 in all)");
    ASSERT_EQ(kr_combine(hs.get(), hp.get(), 0, hprof.get()), KR_OK);

    Handle<kr_result> r = make(kr_result_new);
    ASSERT_EQ(kr_retrieve_profile(hs.get(), hprof.get(), r.get()), KR_OK)
        << kr_result_message(r.get());
    expect_same_retrieval(r.get(), want.r, want.r.warnings);
    EXPECT_TRUE(same(spread(r.get(), "aerosol_backscatter", "sigma"),
                     want.r.uncertainty->beta_aerosol.sigma));
}

// A raw file's pair glued: kr_combine with glue is the series reader's
// glued profile, its figures and its warnings with their codes, retrieved
// as the series retrieves it; kr_glue of the two channels kr_combine gives
// alone is the same bits, and retrieves alike; what kr_glue refuses.
TEST_F(CApiFiles, GluesAsTheSeriesGlues)
{
    const std::vector<std::pair<const char *, const char *>> values = {
        {"glue", "BT0,BC0"}, {"glue_photon_shift", "-1"},
        {"average", "3"},    {"z_ref", "6"},
        {"z_low", "0.8"},    {"mc", "20"}};
    Handle<kr_settings> hs = settings_of(values);
    kr::RunSettings run;
    for (const auto &[name, text] : values)
        kr::set_setting(run, name, text);
    run.jobs = 1;
    const kr::SeriesOptions so = kr::series_reader_options(run);
    const kr::SeriesPlan plan = kr::plan_series(paths_, so);
    kr::SeriesItem want;
    kr::retrieve_group(
        plan, 0, so, [&](const kr::CombinedProfile &p) { return kr::profile_settings(run, p); }, 1,
        want);
    ASSERT_TRUE(want.retrieved) << want.error;
    ASSERT_TRUE(want.profile.glue);
    const kr::GlueFit &fit = *want.profile.glue;

    std::vector<const char *> c_paths;
    for (const std::string &p : paths_)
        c_paths.push_back(p.c_str());
    Handle<kr_plan> hp = make(kr_plan_new);
    ASSERT_EQ(kr_plan_series(hs.get(), c_paths.data(), 3, hp.get()), KR_OK);
    Handle<kr_profile> glued = make(kr_profile_new);
    ASSERT_EQ(kr_combine(hs.get(), hp.get(), 0, glued.get()), KR_OK)
        << kr_profile_message(glued.get());
    const auto record_of = [](kr_profile *p) {
        int64_t n = 0;
        EXPECT_EQ(kr_profile_values(p, "record", nullptr, 0, &n), KR_OK);
        std::vector<double> v(static_cast<size_t>(n));
        EXPECT_EQ(kr_profile_values(p, "record", v.data(), n, &n), KR_OK);
        return v;
    };
    const auto integer = [](kr_profile *p, const char *name) {
        int64_t v = -2;
        EXPECT_EQ(kr_profile_int64(p, name, &v), KR_OK) << name << kr_profile_message(p);
        return v;
    };
    const auto real = [](kr_profile *p, const char *name) {
        double v = -2.0;
        EXPECT_EQ(kr_profile_double(p, name, &v), KR_OK) << name << kr_profile_message(p);
        return v;
    };
    const std::vector<double> record = record_of(glued.get());
    const kr::CombinedProfile combined = [&] {
        std::vector<std::string> w;
        return kr::read_group(plan, 0, so, w);
    }();
    EXPECT_TRUE(same(record, combined.record));
    EXPECT_EQ(integer(glued.get(), "glued"), 1);
    EXPECT_EQ(integer(glued.get(), "glue_first"), fit.first);
    EXPECT_EQ(integer(glued.get(), "glue_last"), fit.last);
    EXPECT_EQ(integer(glued.get(), "glue_lag"), fit.lag);
    EXPECT_EQ(integer(glued.get(), "glue_usable"), fit.usable);
    EXPECT_TRUE(same(real(glued.get(), "glue_slope"), fit.slope));
    EXPECT_TRUE(same(real(glued.get(), "glue_r2"), fit.r2));
    EXPECT_TRUE(same(real(glued.get(), "glue_analog_sigma"), fit.analog_sigma));
    // The counter's missing dead time: a warning of the profile, its code.
    ASSERT_EQ(integer(glued.get(), "warnings"), static_cast<int64_t>(fit.warnings.size()));
    ASSERT_FALSE(fit.warnings.empty());
    int32_t code = 0;
    int64_t n = 0;
    char text[1024];
    ASSERT_EQ(kr_profile_warning(glued.get(), 0, &code, text, sizeof text, &n), KR_OK);
    EXPECT_EQ(text, fit.warnings[0]);
    EXPECT_EQ(code, static_cast<int32_t>(fit.warnings.code(0)));
    Handle<kr_result> r = make(kr_result_new);
    ASSERT_EQ(kr_retrieve_profile(hs.get(), glued.get(), r.get()), KR_OK)
        << kr_result_message(r.get());
    expect_same_retrieval(r.get(), want.r, want.r.warnings);
    EXPECT_EQ(warning_text(r.get(), 0, &code), fit.warnings[0]);
    EXPECT_EQ(code, KR_WARNING_GLUE_DEAD_TIME);

    // Each channel combined alone, then glued by kr_glue: the same bits.
    const auto channel = [&](const char *id, int64_t *shots) {
        Handle<kr_settings> one = settings_of({{"channel", id}, {"average", "3"}});
        Handle<kr_plan> plan_one = make(kr_plan_new);
        EXPECT_EQ(kr_plan_series(one.get(), c_paths.data(), 3, plan_one.get()), KR_OK);
        Handle<kr_profile> p = make(kr_profile_new);
        EXPECT_EQ(kr_combine(one.get(), plan_one.get(), 0, p.get()), KR_OK);
        EXPECT_EQ(kr_profile_int64(p.get(), "shots", shots), KR_OK);
        return record_of(p.get());
    };
    int64_t analog_shots = 0, photon_shots = 0;
    const std::vector<double> analog = channel("BT0", &analog_shots);
    const std::vector<double> photon = channel("BC0", &photon_shots);
    const std::vector<std::pair<const char *, const char *>> array_values = {
        {"bin_width", "0.0075"},
        {"glue_photon_shift", "-1"},
        {"temperature", "288.15"},
        {"pressure", "1013"},
        {"station_altitude", "0.2"},
        {"z_ref", "6"},
        {"z_low", "0.8"},
        {"mc", "20"}};
    Handle<kr_settings> ha = settings_of(array_values);
    Handle<kr_profile> from_arrays = make(kr_profile_new);
    ASSERT_EQ(kr_glue(ha.get(), analog.data(), photon.data(), static_cast<int64_t>(analog.size()),
                      photon_shots, from_arrays.get()),
              KR_OK)
        << kr_profile_message(from_arrays.get());
    EXPECT_TRUE(same(record_of(from_arrays.get()), record));
    EXPECT_TRUE(same(real(from_arrays.get(), "glue_slope"), fit.slope));
    EXPECT_EQ(integer(from_arrays.get(), "shots"), photon_shots);
    Handle<kr_result> ra = make(kr_result_new);
    ASSERT_EQ(kr_retrieve_profile(ha.get(), from_arrays.get(), ra.get()), KR_OK)
        << kr_result_message(ra.get());
    EXPECT_TRUE(same(product(ra.get(), "backscatter"), want.r.beta_total));
    EXPECT_TRUE(
        same(spread(ra.get(), "backscatter", "sigma"), want.r.uncertainty->beta_total.sigma));

    // What kr_glue refuses, and a profile that is not glued.
    Handle<kr_settings> no_width = settings_of({{"glue_photon_shift", "-1"}});
    EXPECT_EQ(kr_glue(no_width.get(), analog.data(), photon.data(), 2000, 3600, from_arrays.get()),
              KR_STATUS_USAGE);
    EXPECT_EQ(kr_glue(ha.get(), analog.data(), photon.data(), 2000, 0, from_arrays.get()),
              KR_STATUS_USAGE);
    EXPECT_EQ(kr_glue(ha.get(), analog.data(), photon.data(), 50, 3600, from_arrays.get()),
              KR_STATUS_INPUT);
    EXPECT_NE(std::string(kr_profile_message(from_arrays.get()))
                  .find("cannot glue the analog channel and the photon-counting channel: they "
                        "hold 49 bins in common"),
              std::string::npos)
        << kr_profile_message(from_arrays.get());
    EXPECT_EQ(kr_profile_int64(from_arrays.get(), "glued", &n), KR_STATUS_USAGE);
    Handle<kr_settings> single = settings_of({{"channel", "BT0"}});
    Handle<kr_plan> hp1 = make(kr_plan_new);
    ASSERT_EQ(kr_plan_series(single.get(), c_paths.data(), 3, hp1.get()), KR_OK);
    Handle<kr_profile> plain = make(kr_profile_new);
    ASSERT_EQ(kr_combine(single.get(), hp1.get(), 0, plain.get()), KR_OK);
    EXPECT_EQ(integer(plain.get(), "glued"), 0);
    EXPECT_EQ(integer(plain.get(), "glue_first"), -1);
    EXPECT_TRUE(std::isnan(real(plain.get(), "glue_slope")));
    // A pair that cannot be glued: kr_combine says why.
    Handle<kr_settings> too_far =
        settings_of({{"glue", "BT0,BC0"}, {"glue_photon_shift", "-1990"}});
    ASSERT_EQ(kr_plan_series(too_far.get(), c_paths.data(), 3, hp1.get()), KR_OK);
    EXPECT_EQ(kr_combine(too_far.get(), hp1.get(), 0, plain.get()), KR_STATUS_INPUT);
    EXPECT_NE(std::string(kr_profile_message(plain.get())).find("cannot glue BT0"),
              std::string::npos)
        << kr_profile_message(plain.get());
}

// A channel's dead time and bin shift reach its dataset through the API
// as the same settings given to the run do.
TEST_F(CApiFiles, AStationsChannelCorrectsItsDataset)
{
    const auto record = [&](Handle<kr_settings> hs) {
        const char *path = paths_[0].c_str();
        Handle<kr_plan> hp = make(kr_plan_new);
        EXPECT_EQ(kr_plan_series(hs.get(), &path, 1, hp.get()), KR_OK) << kr_plan_message(hp.get());
        int32_t channel = -1;
        char name[64];
        int64_t n = 0;
        EXPECT_EQ(kr_plan_channel(hp.get(), &channel, name, sizeof name, &n), KR_OK);
        EXPECT_STREQ(name, "BC0 532 nm o photon");
        Handle<kr_profile> hprof = make(kr_profile_new);
        EXPECT_EQ(kr_combine(hs.get(), hp.get(), 0, hprof.get()), KR_OK)
            << kr_profile_message(hprof.get());
        EXPECT_EQ(kr_profile_values(hprof.get(), "record", nullptr, 0, &n), KR_OK);
        std::vector<double> v(static_cast<size_t>(n));
        EXPECT_EQ(kr_profile_values(hprof.get(), "record", v.data(), n, &n), KR_OK);
        return v;
    };
    // The photon counter is the station's first elastic channel.
    const std::vector<double> station = record(settings_of({{"channel.1.device", "BC0"},
                                                            {"channel.1.wavelength", "532"},
                                                            {"channel.1.role", "elastic"},
                                                            {"channel.1.dead_time", "4"},
                                                            {"channel.1.bin_shift", "3"}}));
    const std::vector<double> direct =
        record(settings_of({{"channel", "BC0"}, {"dead_time", "4"}, {"bin_shift", "3"}}));
    EXPECT_EQ(station.size(), 2003u);
    EXPECT_TRUE(same(station, direct));
    EXPECT_FALSE(same(station, record(settings_of({{"channel", "BC0"}, {"bin_shift", "3"}}))));
}

TEST_F(CApiFiles, AGroupWithoutAUsableFileSaysWhy)
{
    Handle<kr_settings> hs = settings_of({{"average", "3"}});
    std::vector<const char *> c_paths;
    for (const std::string &p : paths_)
        c_paths.push_back(p.c_str());
    Handle<kr_plan> hp = make(kr_plan_new);
    ASSERT_EQ(kr_plan_series(hs.get(), c_paths.data(), 3, hp.get()), KR_OK);
    for (const std::string &p : paths_)
        std::filesystem::remove(p);
    Handle<kr_profile> hprof = make(kr_profile_new);
    EXPECT_EQ(kr_combine(hs.get(), hp.get(), 0, hprof.get()), KR_STATUS_INPUT);
    const std::string m = kr_profile_message(hprof.get());
    EXPECT_NE(m.find("no file of profile 1 could be used; "), std::string::npos) << m;
    EXPECT_NE(m.find(paths_[0]), std::string::npos) << m;
    // The reasons stay readable, file by file.
    int64_t skipped = 0;
    ASSERT_EQ(kr_profile_int64(hprof.get(), "skipped", &skipped), KR_OK);
    EXPECT_EQ(skipped, 3);
    char path[512];
    int64_t n = 0;
    ASSERT_EQ(kr_profile_skipped(hprof.get(), 2, "path", path, sizeof path, &n), KR_OK);
    EXPECT_EQ(path, paths_[2]);
    EXPECT_EQ(kr_profile_int64(hprof.get(), "shots", &n), KR_STATUS_USAGE);
    Handle<kr_result> r = make(kr_result_new);
    EXPECT_EQ(kr_retrieve_profile(hs.get(), hprof.get(), r.get()), KR_STATUS_USAGE);
    EXPECT_STREQ(kr_result_message(r.get()), "no profile combined into this handle (kr_combine)");
    // Nothing to plan at all.
    EXPECT_EQ(kr_plan_series(hs.get(), c_paths.data(), 3, hp.get()), KR_STATUS_INPUT);
    EXPECT_NE(std::string(kr_plan_message(hp.get())), "");
    EXPECT_EQ(kr_plan_series(hs.get(), c_paths.data(), 0, hp.get()), KR_STATUS_USAGE);
}

// ---- Series as datasets: a host that carries a series' profiles in its own
// arrays (a dataset of time and range) reads each group where it likes and
// hands the profile back for its retrieval.

std::vector<const char *> c_strings(const std::vector<std::string> &v)
{
    std::vector<const char *> c;
    for (const std::string &s : v)
        c.push_back(s.c_str());
    return c;
}

std::string plan_text(kr_plan *p, int64_t i, const char *what)
{
    int64_t n = 0;
    EXPECT_EQ(kr_plan_skipped(p, i, what, nullptr, 0, &n), KR_OK) << kr_plan_message(p);
    std::string t(static_cast<size_t>(n) + 1, '\0');
    EXPECT_EQ(kr_plan_skipped(p, i, what, t.data(), n + 1, &n), KR_OK);
    t.resize(static_cast<size_t>(n));
    return t;
}

std::string attribute(kr_settings *s, kr_plan *p, const char *name)
{
    int64_t n = 0;
    EXPECT_EQ(kr_plan_attribute(s, p, name, nullptr, 0, &n), KR_OK) << kr_plan_message(p);
    std::string t(static_cast<size_t>(n) + 1, '\0');
    EXPECT_EQ(kr_plan_attribute(s, p, name, t.data(), n + 1, &n), KR_OK);
    t.resize(static_cast<size_t>(n));
    return t;
}

std::vector<double> profile_values(kr_profile *p, const char *what)
{
    int64_t n = 0;
    EXPECT_EQ(kr_profile_values(p, what, nullptr, 0, &n), KR_OK) << kr_profile_message(p);
    std::vector<double> v(static_cast<size_t>(n));
    EXPECT_EQ(kr_profile_values(p, what, v.data(), n, &n), KR_OK);
    return v;
}

double profile_double(kr_profile *p, const char *name)
{
    double v = 0.0;
    EXPECT_EQ(kr_profile_double(p, name, &v), KR_OK) << name << ": " << kr_profile_message(p);
    return v;
}

int64_t profile_int(kr_profile *p, const char *name)
{
    int64_t v = -1;
    EXPECT_EQ(kr_profile_int64(p, name, &v), KR_OK) << name << ": " << kr_profile_message(p);
    return v;
}

TEST_F(CApiFiles, AHeadReadGivesTheFirstLinesAlone)
{
    Handle<kr_raw_file> whole = make(kr_raw_file_new), head = make(kr_raw_file_new);
    ASSERT_EQ(kr_raw_file_read(whole.get(), paths_[1].c_str()), KR_OK);
    ASSERT_EQ(kr_raw_file_read_head(head.get(), paths_[1].c_str()), KR_OK)
        << kr_raw_file_message(head.get());
    for (const char *name : {"start", "stop"}) {
        int64_t a = 0, b = 1;
        ASSERT_EQ(kr_raw_file_header_int64(whole.get(), name, &a), KR_OK);
        ASSERT_EQ(kr_raw_file_header_int64(head.get(), name, &b), KR_OK);
        EXPECT_EQ(a, b) << name;
    }
    for (const char *name : {"altitude_m", "latitude_deg", "longitude_deg", "zenith_deg"}) {
        double a = 0.0, b = 1.0;
        ASSERT_EQ(kr_raw_file_header_double(whole.get(), name, &a), KR_OK);
        ASSERT_EQ(kr_raw_file_header_double(head.get(), name, &b), KR_OK);
        EXPECT_TRUE(same(a, b)) << name;
    }
    char site[64];
    int64_t n = 0, k = -1;
    ASSERT_EQ(kr_raw_file_header_string(head.get(), "site", site, sizeof site, &n), KR_OK);
    EXPECT_EQ(site, night_.site);
    ASSERT_EQ(kr_raw_file_header_int64(head.get(), "channels", &k), KR_OK);
    EXPECT_EQ(k, 0);
    EXPECT_EQ(kr_raw_file_channel_int64(head.get(), 0, "bins", &k), KR_STATUS_USAGE);

    const std::string junk = (dir_ / "junk.txt").string();
    std::ofstream(junk) << "not a raw file\n";
    EXPECT_EQ(kr_raw_file_read_head(head.get(), junk.c_str()), KR_STATUS_INPUT);
    EXPECT_EQ(std::string(kr_raw_file_message(head.get())), junk + ": not a raw recorder file");
    EXPECT_EQ(kr_raw_file_header_int64(head.get(), "start", &k), KR_STATUS_USAGE);
    EXPECT_EQ(kr_raw_file_read_head(head.get(), (dir_ / "none").string().c_str()), KR_STATUS_INPUT);
}

// A group planned again from its paths and the series' reference file,
// elsewhere, combines to the bits of the series' own, with the run's
// clock, dead time and bin shift; the groups' times are known before they
// are read, and the files skipped come with their paths and reasons apart.
TEST_F(CApiFiles, AGroupPlannedAgainFromItsFilesIsTheSeriesGroup)
{
    // The second file cut short: read, it is skipped with its reason.
    std::string bytes;
    {
        std::ifstream in(paths_[1], std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::ofstream(paths_[1], std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size() - 100));
    const std::string junk = (dir_ / "junk.txt").string();
    std::ofstream(junk) << "not a raw file\n";
    std::vector<std::string> files = paths_;
    files.push_back(junk);
    const std::vector<const char *> c_paths = c_strings(files);
    Handle<kr_settings> hs = settings_of({{"channel", "BC0"},
                                          {"average", "2"},
                                          {"dead_time", "4"},
                                          {"bin_shift", "-2"},
                                          {"utc_offset", "2"}});
    Handle<kr_plan> series = make(kr_plan_new);
    ASSERT_EQ(kr_plan_series(hs.get(), c_paths.data(), static_cast<int32_t>(c_paths.size()),
                             series.get()),
              KR_OK)
        << kr_plan_message(series.get());
    EXPECT_EQ(plan_text(series.get(), 0, "path"), junk);
    EXPECT_EQ(plan_text(series.get(), 0, "reason"), "not a raw recorder file");
    int64_t n = 0;
    EXPECT_EQ(kr_plan_skipped(series.get(), 1, "path", nullptr, 0, &n), KR_STATUS_USAGE);
    EXPECT_EQ(kr_plan_skipped(series.get(), 0, "file", nullptr, 0, &n), KR_STATUS_USAGE);
    EXPECT_STREQ(kr_plan_message(series.get()),
                 "no part 'file' of a skipped file (there are path, reason)");
    const std::string reference = attribute(hs.get(), series.get(), "reference");
    EXPECT_EQ(reference, paths_[0]);

    for (int64_t g = 0; g < 2; ++g) {
        SCOPED_TRACE(g);
        std::vector<int64_t> group(2);
        ASSERT_EQ(kr_plan_group(series.get(), g, group.data(), 2, &n), KR_OK);
        group.resize(static_cast<size_t>(n));
        std::vector<std::string> members;
        char text[512];
        for (int64_t i : group) {
            ASSERT_EQ(kr_plan_file(series.get(), i, text, sizeof text, &n, nullptr), KR_OK);
            members.push_back(text);
        }
        Handle<kr_profile> want = make(kr_profile_new), got = make(kr_profile_new);
        ASSERT_EQ(kr_combine(hs.get(), series.get(), g, want.get()), KR_OK);
        const std::vector<const char *> c_members = c_strings(members);
        Handle<kr_plan> again = make(kr_plan_new);
        ASSERT_EQ(kr_plan_files(hs.get(), reference.c_str(), c_members.data(),
                                static_cast<int32_t>(c_members.size()), again.get()),
                  KR_OK)
            << kr_plan_message(again.get());
        ASSERT_EQ(kr_combine(hs.get(), again.get(), 0, got.get()), KR_OK);
        EXPECT_TRUE(
            same(profile_values(got.get(), "record"), profile_values(want.get(), "record")));
        EXPECT_TRUE(same(profile_values(got.get(), "sigma"), profile_values(want.get(), "sigma")));
        EXPECT_EQ(profile_values(got.get(), "record").size(), 1998u);
        for (const char *name : {"start", "stop", "shots", "files", "warnings", "skipped"})
            EXPECT_EQ(profile_int(got.get(), name), profile_int(want.get(), name)) << name;
        EXPECT_EQ(profile_double(got.get(), "dead_time_ns"), 4.0);
        // Planned, the times of a group whose files all read are the
        // profile's, UTC.
        int64_t start = 0, stop = 0;
        ASSERT_EQ(kr_plan_group_int64(series.get(), g, "start", &start), KR_OK);
        ASSERT_EQ(kr_plan_group_int64(series.get(), g, "stop", &stop), KR_OK);
        if (g == 1) {
            EXPECT_EQ(start, profile_int(want.get(), "start"));
            EXPECT_EQ(stop, profile_int(want.get(), "stop"));
            EXPECT_EQ(start, kr::read_licel_file(paths_[2]).header.start - 7200);
        }
    }
    // Group 0 lost its second file while read: its profile is the first
    // file's, and its skip has the path and the reader's reason.
    Handle<kr_profile> first = make(kr_profile_new);
    ASSERT_EQ(kr_combine(hs.get(), series.get(), 0, first.get()), KR_OK);
    ASSERT_EQ(profile_int(first.get(), "skipped"), 1);
    int64_t planned_stop = 0;
    ASSERT_EQ(kr_plan_group_int64(series.get(), 0, "stop", &planned_stop), KR_OK);
    EXPECT_GT(planned_stop, profile_int(first.get(), "stop"));
    char text[512];
    ASSERT_EQ(kr_profile_skipped(first.get(), 0, "path", text, sizeof text, &n), KR_OK);
    EXPECT_EQ(text, paths_[1]);
    ASSERT_EQ(kr_profile_skipped(first.get(), 0, "reason", text, sizeof text, &n), KR_OK);
    EXPECT_NE(std::string(text).find("truncated"), std::string::npos) << text;
    EXPECT_EQ(std::string(text).find(paths_[1]), std::string::npos) << text;

    int64_t v = 0;
    EXPECT_EQ(kr_plan_group_int64(series.get(), 2, "start", &v), KR_STATUS_USAGE);
    EXPECT_EQ(kr_plan_group_int64(series.get(), 0, "shots", &v), KR_STATUS_USAGE);
    const char *one = paths_[0].c_str();
    Handle<kr_plan> bad = make(kr_plan_new);
    EXPECT_EQ(kr_plan_files(hs.get(), junk.c_str(), &one, 1, bad.get()), KR_STATUS_INPUT);
    EXPECT_NE(std::string(kr_plan_message(bad.get())).find(junk), std::string::npos);
    EXPECT_EQ(kr_plan_files(hs.get(), one, &one, 0, bad.get()), KR_STATUS_USAGE);
    Handle<kr_settings> no_such = settings_of({{"channel", "BT9"}});
    EXPECT_EQ(kr_plan_files(no_such.get(), one, &one, 1, bad.get()), KR_STATUS_INPUT);
}

// A profile a host rebuilt from what kr_combine gave retrieves to the same
// bits, Monte-Carlo and warnings too, for an analog and a photon-counting
// channel.
TEST_F(CApiFiles, AProfileRebuiltFromItsFiguresRetrievesToTheSameBits)
{
    const std::vector<const char *> c_paths = c_strings(paths_);
    const std::vector<std::vector<std::pair<const char *, const char *>>> cases = {
        {{"channel", "BT0"}, {"average", "2"}, {"z_ref", "6"}, {"mc", "20"}, {"layer", "2.5,4.5"}},
        {{"channel", "BC0"}, {"average", "3"}, {"dead_time", "4"}, {"z_ref", "6"}, {"mc", "10"}},
    };
    for (const auto &values : cases) {
        SCOPED_TRACE(values[0].second);
        Handle<kr_settings> hs = settings_of(values);
        Handle<kr_plan> hp = make(kr_plan_new);
        ASSERT_EQ(kr_plan_series(hs.get(), c_paths.data(), 3, hp.get()), KR_OK);
        Handle<kr_profile> combined = make(kr_profile_new);
        ASSERT_EQ(kr_combine(hs.get(), hp.get(), 0, combined.get()), KR_OK);
        kr_profile *c = combined.get();

        Handle<kr_profile> rebuilt = make(kr_profile_new);
        kr_profile *p = rebuilt.get();
        const std::vector<double> record = profile_values(c, "record"),
                                  sigma = profile_values(c, "sigma");
        ASSERT_EQ(
            kr_profile_set_values(p, "record", record.data(), static_cast<int64_t>(record.size())),
            KR_OK);
        ASSERT_EQ(
            kr_profile_set_values(p, "sigma", sigma.data(), static_cast<int64_t>(sigma.size())),
            KR_OK)
            << kr_profile_message(p);
        for (const char *name :
             {"bin_width_km", "zenith_deg", "wavelength_nm", "bin_time_us", "temperature_k",
              "pressure_hpa", "adc_range_v", "dead_time_ns", "altitude_m"})
            ASSERT_EQ(kr_profile_set_double(p, name, profile_double(c, name)), KR_OK) << name;
        for (const char *name : {"start", "stop", "shots", "photon_counting", "adc_bits"})
            ASSERT_EQ(kr_profile_set_int64(p, name, profile_int(c, name)), KR_OK) << name;
        char text[512];
        int64_t n = 0;
        ASSERT_EQ(kr_profile_string(c, "unit", text, sizeof text, &n), KR_OK);
        ASSERT_EQ(kr_profile_set_string(p, "unit", text), KR_OK);
        Handle<kr_result> want = make(kr_result_new), got = make(kr_result_new);
        EXPECT_EQ(kr_retrieve_profile(hs.get(), p, got.get()), KR_STATUS_USAGE);
        for (int64_t i = 0; i < profile_int(c, "files"); ++i) {
            ASSERT_EQ(kr_profile_file(c, i, text, sizeof text, &n), KR_OK);
            ASSERT_EQ(kr_profile_set_string(p, "file", text), KR_OK);
        }
        // A warning carried over sets the file's bit, as the series' own.
        ASSERT_EQ(kr_profile_set_string(p, "warning", "a.raw: skipped: a test"), KR_OK);

        ASSERT_EQ(kr_retrieve_profile(hs.get(), c, want.get()), KR_OK);
        ASSERT_EQ(kr_retrieve_profile(hs.get(), p, got.get()), KR_OK)
            << kr_result_message(got.get());
        for (const kr::ProductInfo &q : kr::product_table())
            EXPECT_TRUE(same(product(got.get(), q.name), product(want.get(), q.name))) << q.name;
        for (const char *name : {"aerosol_od", "z_ref", "reference_snr", "mc_aod_sigma"})
            EXPECT_TRUE(same(figure(got.get(), name), figure(want.get(), name))) << name;
        if (values.size() == 5) {
            EXPECT_TRUE(same(spread(got.get(), "backscatter", "sigma"),
                             spread(want.get(), "backscatter", "sigma")));
        }
        int64_t mask = count(want.get(), "warning_mask"), codes = 0;
        for (int64_t i = 0; i < count(want.get(), "warnings"); ++i) {
            int32_t code = 0;
            warning_text(want.get(), i, &code);
            codes |= int64_t{1} << code;
        }
        EXPECT_EQ(mask, codes);
        EXPECT_EQ(count(got.get(), "warning_mask"), mask | (int64_t{1} << KR_WARNING_FILE));
    }

    // The record first; refused values leave the profile as it was.
    Handle<kr_profile> p = make(kr_profile_new);
    const double record[3] = {1.0, 2.0, 3.0};
    EXPECT_EQ(kr_profile_set_double(p.get(), "zenith_deg", 0.0), KR_STATUS_USAGE);
    EXPECT_STREQ(kr_profile_message(p.get()),
                 "set the profile's record first (kr_profile_set_values \"record\"): it starts "
                 "the profile anew");
    ASSERT_EQ(kr_profile_set_values(p.get(), "record", record, 3), KR_OK);
    kr_profile *h = p.get();
    const struct {
        std::function<int32_t()> call;
        const char *message;
    } refusals[] = {
        {[&] { return kr_profile_set_values(h, "sigma", record, 2); },
         "sigma: 2 values for a record of 3 samples; one a sample, or 0 for none"},
        {[&] { return kr_profile_set_double(h, "bin_width_km", NAN); },
         "bin_width_km: expected a finite number"},
        {[&] { return kr_profile_set_int64(h, "photon_counting", 2); },
         "photon_counting: expected 0 to 1, found 2"},
        {[&] { return kr_profile_set_string(h, "unit", "V"); },
         "unit: expected mV or MHz, found 'V'"},
        {[&] { return kr_profile_set_double(h, "shots", 1.0); },
         "no number 'shots' of a profile to set (there are bin_width_km, zenith_deg, "
         "wavelength_nm, bin_time_us, temperature_k, pressure_hpa, adc_range_v, dead_time_ns, "
         "altitude_m)"},
        {[&] { return kr_profile_set_values(h, "noise", record, 3); },
         "no values 'noise' of a profile (there are record, sigma)"},
    };
    for (const auto &r : refusals) {
        EXPECT_EQ(r.call(), KR_STATUS_USAGE);
        EXPECT_STREQ(kr_profile_message(h), r.message);
    }
    ASSERT_EQ(kr_profile_set_double(p.get(), "temperature_k", NAN), KR_OK);
    double t = 0.0;
    EXPECT_EQ(kr_profile_double(p.get(), "temperature_k", &t), KR_STATUS_USAGE); // no file yet
    ASSERT_EQ(kr_profile_set_string(p.get(), "file", "a.raw"), KR_OK);
    ASSERT_EQ(kr_profile_double(p.get(), "temperature_k", &t), KR_OK);
    EXPECT_TRUE(std::isnan(t));
    EXPECT_EQ(profile_values(p.get(), "record").size(), 3u);
}

// The series' record: its grid with the bin shift, and the global
// attributes with the settings that made them.
TEST_F(CApiFiles, TheSeriesRecordSaysHowItWasRetrieved)
{
    const std::vector<const char *> c_paths = c_strings(paths_);
    Handle<kr_settings> hs = settings_of({{"average", "2"}, {"bin_shift", "3"}, {"z_ref", "6"}});
    Handle<kr_plan> hp = make(kr_plan_new);
    ASSERT_EQ(kr_plan_series(hs.get(), c_paths.data(), 3, hp.get()), KR_OK);
    int64_t n = 0;
    ASSERT_EQ(kr_plan_grid(hs.get(), hp.get(), "range_m", nullptr, 0, &n), KR_OK);
    ASSERT_EQ(n, 2003);
    std::vector<double> range(2003), altitude(2003);
    ASSERT_EQ(kr_plan_grid(hs.get(), hp.get(), "range_m", range.data(), n, &n), KR_OK);
    ASSERT_EQ(kr_plan_grid(hs.get(), hp.get(), "altitude_m", altitude.data(), n, &n), KR_OK);
    EXPECT_EQ(range[0], 0.5 * night_.bin_width_m);
    EXPECT_EQ(altitude[10], range[10] + night_.altitude_m);
    EXPECT_EQ(kr_plan_grid(hs.get(), hp.get(), "height", nullptr, 0, &n), KR_STATUS_USAGE);

    const std::string names = [&] {
        std::string t(4096, '\0');
        EXPECT_EQ(kr_plan_attributes(hs.get(), hp.get(), "text", t.data(), 4096, &n), KR_OK);
        t.resize(static_cast<size_t>(n));
        return t;
    }();
    EXPECT_EQ(names.substr(0, 37), "title\nhistory\nsite\nchannel\ntime_basis");
    EXPECT_EQ(names.find("uncertainty"), std::string::npos); // no mc
    EXPECT_EQ(attribute(hs.get(), hp.get(), "averaging"), "2 file(s) a profile");
    EXPECT_EQ(attribute(hs.get(), hp.get(), "bin_shift"), "3");
    EXPECT_EQ(attribute(hs.get(), hp.get(), "history"),
              "retrieved the series of input_files with the settings --z-ref 6 --bin-shift 3 "
              "--average 2, the others at their defaults (or from the files' headers)");
    EXPECT_EQ(attribute(hs.get(), hp.get(), "signal_units"), "mV km2");
    double v = 0.0;
    ASSERT_EQ(kr_plan_attribute_number(hs.get(), hp.get(), "station_altitude", &v), KR_OK);
    EXPECT_EQ(v, night_.altitude_m);
    ASSERT_EQ(kr_plan_attribute_number(hs.get(), hp.get(), "bins", &v), KR_OK);
    EXPECT_EQ(v, 2003.0);
    EXPECT_EQ(kr_plan_attribute(hs.get(), hp.get(), "source", nullptr, 0, &n), KR_STATUS_USAGE);
    EXPECT_EQ(kr_plan_attributes(hs.get(), hp.get(), "all", nullptr, 0, &n), KR_STATUS_USAGE);
    Handle<kr_settings> mc = settings_of({{"mc", "10"}});
    EXPECT_NE(attribute(mc.get(), hp.get(), "uncertainty").find("10 Monte-Carlo realisations"),
              std::string::npos);
}

// Memory that runs out is KR_STATUS_RESOURCE, never an abort: reading a
// raw file, copying a host's record, retrieving it and its Monte-Carlo,
// retrieving a combined profile.  The message names what did not fit (the
// file, the record) and the result is left empty.
TEST_F(CApiFiles, MemoryThatRunsOutIsAStatusNamingWhatDidNotFit)
{
    KR_TEST_SKIP_WITHOUT_ALLOCATION_HOOK();
    const kr::Settings bs = kr_test::builtin_settings();
    const std::vector<double> record = kr_test::builtin_record(bs); // 2200 samples
    const int64_t n = static_cast<int64_t>(record.size());
    Handle<kr_settings> builtin = builtin_settings();
    Handle<kr_settings> mc = builtin_settings();
    ASSERT_EQ(kr_settings_set_int64(mc.get(), "mc", 50), KR_OK);
    Handle<kr_settings> series = settings_of({{"z_ref", "6"}, {"z_low", "0.8"}, {"mc", "20"}});
    std::vector<const char *> c_paths;
    for (const std::string &p : paths_)
        c_paths.push_back(p.c_str());
    Handle<kr_plan> plan = make(kr_plan_new);
    ASSERT_EQ(kr_plan_series(series.get(), c_paths.data(), 1, plan.get()), KR_OK);
    Handle<kr_profile> profile = make(kr_profile_new);
    ASSERT_EQ(kr_combine(series.get(), plan.get(), 0, profile.get()), KR_OK);
    Handle<kr_raw_file> file = make(kr_raw_file_new);
    Handle<kr_result> r = make(kr_result_new);

    const struct {
        const char *name;
        size_t limit; // bytes: a record of 2200 doubles is 17600, 2000 are 16000
        std::function<int32_t()> call;
        std::function<std::string()> message;
        std::string expected;
    } cases[] = {
        {"a raw file", 12000, [&] { return kr_raw_file_read(file.get(), c_paths[0]); },
         [&] { return std::string(kr_raw_file_message(file.get())); },
         paths_[0] + ": input too large: the file's "},
        {"a host's record", 17000,
         [&] { return kr_retrieve(builtin.get(), record.data(), n, r.get()); },
         [&] { return std::string(kr_result_message(r.get())); },
         "the record of 2200 samples: input too large: its copy does not fit in memory"},
        {"its Monte-Carlo", 20000,
         [&] { return kr_monte_carlo(mc.get(), record.data(), nullptr, n, 0, r.get()); },
         [&] { return std::string(kr_result_message(r.get())); },
         "the record of 2200 samples: input too large: the retrieval of its record of 2000 bins "
         "and its 50 Monte-Carlo realisations does not fit in memory"},
        {"a combined profile", 20000,
         [&] { return kr_retrieve_profile(series.get(), profile.get(), r.get()); },
         [&] { return std::string(kr_result_message(r.get())); },
         paths_[0] + ": input too large: the retrieval of a profile of 2000 bins and its 20 "
                     "Monte-Carlo realisations does not fit in memory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.call(), KR_OK) << c.message();
        int32_t status = KR_OK;
        {
            const kr_test::FailAllocationsAbove limit(c.limit);
            status = c.call();
        }
        EXPECT_EQ(status, KR_STATUS_RESOURCE);
        EXPECT_EQ(c.message().substr(0, c.expected.size()), c.expected);
    }
    int32_t status = -1;
    EXPECT_EQ(kr_result_profile_status(r.get(), &status), KR_OK);
    EXPECT_EQ(status, KR_PROFILE_NONE);
}

// A sounding through the API: its levels as the reader gives them, and the
// retrieval of a record and of a combined profile with the setting
// sounding, the bits of the core's with the same sounding.
TEST_F(CApiFiles, ReadsASoundingAndRetrievesWithIt)
{
    kr::SoundingOptions o;
    o.bottom_km = 0.2;
    o.top_km = 12.0;
    const std::string path = (dir_ / "sounding.html").string();
    std::ofstream(path) << kr::sounding_wyoming(kr::model_sounding(o), o);
    const kr::Sounding want = kr::read_sounding_file(path);

    Handle<kr_sounding> h = make(kr_sounding_new);
    int64_t n = 0;
    EXPECT_EQ(kr_sounding_int64(h.get(), "levels", &n), KR_STATUS_USAGE);
    EXPECT_STREQ(kr_sounding_message(h.get()),
                 "no sounding read into this handle (kr_sounding_read)");
    ASSERT_EQ(kr_sounding_read(h.get(), path.c_str()), KR_OK) << kr_sounding_message(h.get());
    const auto values = [&](const char *what) {
        int64_t k = -1;
        EXPECT_EQ(kr_sounding_values(h.get(), what, nullptr, 0, &k), KR_OK);
        std::vector<double> v(static_cast<size_t>(k));
        EXPECT_EQ(kr_sounding_values(h.get(), what, v.data(), k, &k), KR_OK);
        return v;
    };
    EXPECT_TRUE(same(values("height"), want.height_km));
    EXPECT_TRUE(same(values("pressure"), want.pressure_hpa));
    EXPECT_TRUE(same(values("temperature"), want.temperature_k));
    EXPECT_TRUE(same(values("relative_humidity"), want.humidity));
    const std::vector<double> density = values("density"), lines = values("line");
    ASSERT_EQ(density.size(), want.height_km.size());
    for (size_t i = 0; i < density.size(); ++i) {
        EXPECT_TRUE(
            same(density[i], kr::number_density(want.pressure_hpa[i], want.temperature_k[i])));
        EXPECT_EQ(lines[i], static_cast<double>(want.lines[i]));
    }
    const auto figure_of = [&](const char *name) {
        int64_t v = -1;
        EXPECT_EQ(kr_sounding_int64(h.get(), name, &v), KR_OK) << name;
        return v;
    };
    EXPECT_EQ(figure_of("levels"), static_cast<int64_t>(want.height_km.size()));
    EXPECT_EQ(figure_of("skipped"), 1);
    EXPECT_EQ(figure_of("has_humidity"), 1);
    EXPECT_EQ(figure_of("geopotential"), 1);
    char text[256];
    const std::pair<const char *, std::string> texts[] = {
        {"file", path},         {"form", "University of Wyoming TEXT:LIST"},
        {"station", o.station}, {"time", "2026-12-23T00:00:00Z"},
        {"unused_columns", ""},
    };
    for (const auto &[name, expected] : texts) {
        ASSERT_EQ(kr_sounding_string(h.get(), name, text, sizeof text, &n), KR_OK) << name;
        EXPECT_EQ(text, expected) << name;
    }
    EXPECT_EQ(kr_sounding_values(h.get(), "humidity", nullptr, 0, &n), KR_STATUS_USAGE);
    EXPECT_STREQ(kr_sounding_message(h.get()),
                 "no values 'humidity' of a sounding (there are height, pressure, temperature, "
                 "relative_humidity, density, line)");

    // A bad file: the reader's message, the handle emptied.
    const std::string bad = (dir_ / "bad.txt").string();
    std::ofstream(bad) << "pressure_hPa height_m temperature_C\n1000 100 15\n1100 1000 9\n";
    EXPECT_EQ(kr_sounding_read(h.get(), bad.c_str()), KR_STATUS_INPUT);
    EXPECT_EQ(std::string(kr_sounding_message(h.get())),
              bad + ":3: pressure_hPa 1100: the pressure rises with the height, 1100 hPa above "
                    "1000 hPa on line 2; are the columns right?");
    EXPECT_EQ(kr_sounding_int64(h.get(), "levels", &n), KR_STATUS_USAGE);

    // A record retrieved with the setting: the core's bits with the sounding.
    kr::Settings cs = kr_test::builtin_settings();
    cs.station_altitude = 0.2;
    cs.sounding = std::make_shared<const kr::SoundingAtmosphere>(want);
    const std::vector<double> record = kr_test::builtin_record(kr_test::builtin_settings());
    const kr::Retrieval core = kr::retrieve(record, cs);
    Handle<kr_settings> hs = builtin_settings();
    ASSERT_EQ(kr_settings_set_string(hs.get(), "sounding", path.c_str()), KR_OK);
    ASSERT_EQ(kr_settings_set_double(hs.get(), "station_altitude", 0.2), KR_OK);
    Handle<kr_result> r = make(kr_result_new);
    ASSERT_EQ(kr_retrieve(hs.get(), record.data(), static_cast<int64_t>(record.size()), r.get()),
              KR_OK)
        << kr_result_message(r.get());
    expect_same_retrieval(r.get(), core, core.warnings);

    // A combined profile of the night, as the series retrieves it.
    kr::RunSettings run;
    kr::set_setting(run, "sounding", path);
    kr::set_setting(run, "z_ref", "6");
    run.jobs = 1;
    run.settings.sounding = kr::load_sounding(run);
    const kr::SeriesOptions so = kr::series_reader_options(run);
    const kr::SeriesPlan plan = kr::plan_series({paths_[0]}, so);
    kr::SeriesItem item;
    kr::retrieve_group(
        plan, 0, so, [&](const kr::CombinedProfile &p) { return kr::profile_settings(run, p); }, 1,
        item);
    ASSERT_TRUE(item.retrieved) << item.error;
    Handle<kr_settings> hn = settings_of({{"sounding", path.c_str()}, {"z_ref", "6"}});
    const char *one = paths_[0].c_str();
    Handle<kr_plan> hp = make(kr_plan_new);
    ASSERT_EQ(kr_plan_series(hn.get(), &one, 1, hp.get()), KR_OK);
    Handle<kr_profile> hprof = make(kr_profile_new);
    ASSERT_EQ(kr_combine(hn.get(), hp.get(), 0, hprof.get()), KR_OK);
    ASSERT_EQ(kr_retrieve_profile(hn.get(), hprof.get(), r.get()), KR_OK)
        << kr_result_message(r.get());
    expect_same_retrieval(r.get(), item.r, item.r.warnings);

    // The setting's file is read by the retrieval: its errors are the call's.
    ASSERT_EQ(kr_settings_set_string(hs.get(), "sounding", bad.c_str()), KR_OK);
    EXPECT_EQ(kr_retrieve(hs.get(), record.data(), static_cast<int64_t>(record.size()), r.get()),
              KR_STATUS_INPUT);
    EXPECT_NE(std::string(kr_result_message(r.get())).find(bad + ":3: pressure_hPa 1100"),
              std::string::npos)
        << kr_result_message(r.get());
}

} // namespace
