// The checks: a setting given in another unit refused with the likely
// unit named, a value from a file's header refused naming the file, and
// the warning of a retrieval whose cleared bins are more than a tenth of
// the retrieved ones.
#include "checks.h"
#include "errors.h"
#include "input/series.h"
#include "pipeline.h"

#include "builtin_profile.h"
#include "clean_retrieval.h"
#include "night_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kr_test::builtin_settings;
using kr_test::clean_retrieval;

// The cleared-bins warning fires for more than 10 % of the retrieved bins
// cleared, never at 10 % or below.
TEST(Checks, ClearedBinsWarnOnlyAboveOneTenthOfTheRetrievedBins)
{
    struct Case {
        int32_t retrieved;
        uint32_t cleared;
        const char *warning; // nullptr: none
    } cases[] = {
        {1000, 0, nullptr},
        {1000, 99, nullptr},
        {1000, 100, nullptr},
        {1000, 101, "101 of 1000 retrieved bins (10.1 %) came out negative or NaN"},
        {1040, 104, nullptr},
        {1040, 105, "105 of 1040 retrieved bins (10.1 %)"},
        {10, 1, nullptr},
        {10, 2, "2 of 10 retrieved bins (20.0 %)"},
        {9, 1, "1 of 9 retrieved bins (11.1 %)"},
        {1, 1, "1 of 1 retrieved bins (100.0 %)"},
    };
    kr::Retrieval r = clean_retrieval();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.cleared) + " of " + std::to_string(c.retrieved));
        r.last_retrieved = r.k_low + c.retrieved - 1;
        r.cleared = c.cleared;
        const std::vector<std::string> w = kr::retrieval_warnings(r);
        if (!c.warning) {
            EXPECT_TRUE(w.empty()) << w.front();
            continue;
        }
        ASSERT_EQ(w.size(), 1u);
        EXPECT_NE(w[0].find(c.warning), std::string::npos) << w[0];
        EXPECT_NE(w[0].find("(more than 10 %)"), std::string::npos) << w[0];
    }
}

TEST(Checks, UnitSlipsNameTheLikelyUnit)
{
    struct Case {
        void (*change)(kr::Settings &);
        const char *message;
    } cases[] = {
        {[](kr::Settings &s) { s.temperature = 15; }, "did you mean 288.15 K (15 C)?"},
        {[](kr::Settings &s) { s.pressure = 101325; }, "did you mean 1013.25 hPa (101325 Pa)?"},
        {[](kr::Settings &s) { s.wavelength = 355; }, "did you mean 3550 A (355 nm)?"},
        {[](kr::Settings &s) { s.bin_width = 7.5; }, "did you mean 0.0075 km (7.5 m)?"},
    };
    for (const Case &c : cases) {
        kr::Settings s = builtin_settings();
        c.change(s);
        try {
            kr::check_settings(s);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const kr::UsageError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_NO_THROW(kr::check_settings(builtin_settings()));
}

// A value the settings took from a file's header is reported as the
// header's, naming the file, never as an option the user did not give.
TEST(Checks, ValuesFromAHeaderNameTheFile)
{
    struct Case {
        void (*change)(kr::Settings &, kr::SettingSources &);
        const char *message;
    } cases[] = {
        {[](kr::Settings &s, kr::SettingSources &f) {
             s.temperature = -300.0 + 273.15;
             f.temperature = "a.dat";
         },
         "a.dat: the file's header gives a ground temperature of -300 C (-26.85 K), which is "
         "implausible (expected -123.15 to 76.85 C); give --temperature K if the header is "
         "wrong"},
        {[](kr::Settings &s, kr::SettingSources &f) {
             s.temperature = 288.15 + 273.15;
             f.temperature = "a.dat";
         },
         "a.dat: the file's header gives a ground temperature of 288.15 C (561.3 K), which is "
         "implausible (expected -123.15 to 76.85 C, or is it in K?); give --temperature K if "
         "the header is wrong"},
        {[](kr::Settings &s, kr::SettingSources &f) {
             s.pressure = 101325;
             f.pressure = "a.dat";
         },
         "a.dat: the file's header gives a ground pressure of 101325 hPa, which is implausible "
         "(expected 300 to 1100 hPa, or is it in Pa (1013.25 hPa)?); give --pressure HPA if the "
         "header is wrong"},
        {[](kr::Settings &s, kr::SettingSources &f) {
             s.wavelength = 355;
             f.wavelength = "a.dat";
         },
         "a.dat: the file's header gives a wavelength of 35.5 nm, which is implausible (expected "
         "200 nm or more); give --wavelength A if the header is wrong"},
        {[](kr::Settings &s, kr::SettingSources &f) {
             s.bin_width = 0.5;
             f.bin_width = "a.dat";
         },
         "a.dat: the file's header gives bins of 500 m, which is implausible (at most 300 m)"},
    };
    for (const Case &c : cases) {
        kr::Settings s = builtin_settings();
        kr::SettingSources from;
        c.change(s, from);
        try {
            kr::check_settings(s, from);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const kr::InputError &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The same values given on the command line are the options'.
    kr::Settings s = builtin_settings();
    s.temperature = -300.0 + 273.15;
    EXPECT_THROW(kr::check_settings(s, {}), kr::UsageError);
}

class ChecksOfAFile : public kr_test::NightFiles {};

// From the file to the message: a header whose ground temperature is
// -300 C (a damaged field) is named as the file's.
TEST_F(ChecksOfAFile, AHeaderTemperatureIsTheFiles)
{
    const std::string path =
        write(0, "a", [](kr::LicelFile &f) { f.header.temperature_c = -300.0; });
    const kr::SeriesOptions o;
    std::vector<std::string> warnings;
    const kr::CombinedProfile p = kr::read_group(kr::plan_series({path}, o), 0, o, warnings);
    ASSERT_TRUE(p.temperature_k.has_value());
    kr::Settings s = builtin_settings();
    s.temperature = *p.temperature_k;
    kr::SettingSources from;
    from.temperature = p.files.front();
    try {
        kr::check_settings(s, from);
        ADD_FAILURE() << "accepted";
    } catch (const kr::InputError &e) {
        EXPECT_EQ(std::string(e.what()).rfind(path + ": the file's header gives a ground "
                                                     "temperature of -300 C (-26.85 K)",
                                              0),
                  0u)
            << e.what();
    }
}

} // namespace
