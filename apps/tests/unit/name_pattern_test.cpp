// The output names of a split series: the fields filled in from a
// period's start (the ends of years, leap days, a month's first day), the
// fields outside the set refused by name, and the patterns that would give
// two periods one name refused for each kind of period; and the names of
// every period checked together, so that two outputs of different kinds
// or periods on one file, an output on an input and a folder missing for
// one period are told before anything is written.
#include "civil_time.h"
#include "errors.h"
#include "options.h"
#include "output/name_pattern.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using P = kr::TimePeriod;

int64_t utc(int y, int m, int d, int h = 0)
{
    return kr::days_from_civil(y, m, d) * 86400 + h * 3600;
}

TEST(NamePattern, FieldsOfThePeriodsStart)
{
    const struct {
        const char *pattern;
        int64_t start;
        const char *name;
    } cases[] = {
        {"night_%Y%m%d", utc(2026, 12, 23), "night_20261223"},
        {"night_%Y%m%dT%H.nc", utc(2026, 12, 23, 18), "night_20261223T18.nc"},
        {"%Y/%m/%d/x", utc(2027, 1, 1), "2027/01/01/x"},
        {"d%Y-%j", utc(2026, 1, 1), "d2026-001"},
        {"d%Y-%j", utc(2026, 12, 31), "d2026-365"},
        {"d%Y-%j", utc(2028, 12, 31), "d2028-366"}, // a leap year
        {"d%Y-%j", utc(2028, 3, 1), "d2028-061"},
        {"h%H", utc(2026, 12, 23, 0), "h00"},
        {"h%H", utc(2026, 12, 23, 23), "h23"},
        {"m_%Y%m_%d_%H", utc(2026, 2, 1), "m_202602_01_00"}, // a month's first second
        {"100%%_%Y", utc(2026, 5, 5), "100%_2026"},
        {"%%Y%Y", utc(2026, 5, 5), "%Y2026"},
        {"plain", utc(2026, 5, 5), "plain"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kr::expand_name_pattern(c.pattern, c.start), c.name) << c.pattern;
}

// "" where the pattern is taken; else the start of its message after the
// option's name.
TEST(NamePattern, PatternsThatCannotNameEveryPeriodApart)
{
    const struct {
        P split;
        const char *pattern;
        const char *message;
    } cases[] = {
        {P::day, "night_%Y%m%d", ""},
        {P::day, "night_%Y%j", ""},
        {P::day, "%d.%m.%Y", ""},
        {P::hour, "night_%Y%m%dT%H", ""},
        {P::hour, "night_%Y%jT%H", ""},
        {P::month, "m_%Y%m", ""},
        {P::month, "m_%Y%j", ""},      // the day of the year of its first day
        {P::month, "m_%Y%m%d%H", ""},  // fields to spare
        {P::none, "anything_%q%", ""}, // not split: names are names
        {P::hour, "night_%Y%m%d",
         "with --split hour each UTC hour needs a name of its own, and "
         "this one would give several the same; add %H, as in "
         "night_%Y%m%dT%H"},
        {P::day, "night_%m%d",
         "with --split day each UTC day needs a name of its own, and this "
         "one would give several the same; add %Y, as in night_%Y%m%d"},
        {P::day, "night_%Y%m",
         "with --split day each UTC day needs a name of its own, and this "
         "one would give several the same; add %d (or %j for %m%d)"},
        {P::day, "night_%Y%d",
         "with --split day each UTC day needs a name of its own, and this "
         "one would give several the same; add %m (or %j for %m%d)"},
        {P::day, "night",
         "with --split day each UTC day needs a name of its own, and this one "
         "would give several the same; add %Y and %m and %d (or %j)"},
        {P::hour, "%H",
         "with --split hour each UTC hour needs a name of its own, and this one "
         "would give several the same; add %Y and %m and %d (or %j)"},
        {P::month, "m_%Y",
         "with --split month each UTC month needs a name of its own, and this "
         "one would give several the same; add %m (or %j), as in night_%Y%m"},
        {P::month, "m_%Y%d", "with --split month each UTC month"},
        {P::day, "n_%y%m%d",
         "%y is not a field of an output's name; with --split the fields are "
         "%Y (year), %m (month), %d (day of the month), %H (hour), %j (day "
         "of the year) and %% (a '%')"},
        {P::day, "n_%Y%m%d_%M%S%M", "%M and %S are not fields of an output's name"},
        {P::day, "n_%Y%m%d%", "a lone '%' at the end is not a field of an output's name"},
        // A field refused before a missing one is asked for.
        {P::hour, "n_%e", "%e is not a field"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        std::string m;
        try {
            kr::check_name_pattern("--out " + std::string(c.pattern), c.pattern, c.split);
        } catch (const kr::UsageError &e) {
            m = e.what();
        }
        if (!*c.message) {
            EXPECT_EQ(m, "");
            continue;
        }
        const std::string head = "--out " + std::string(c.pattern) + ": " + c.message;
        EXPECT_EQ(m.substr(0, head.size()), head);
    }
}

// ---- every period's names, checked before a file is written ----------

class SplitOutputs : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir_ = kr_test::fresh_scratch_dir(
            "kr-split-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string at(const std::string &name) const { return (dir_ / name).string(); }

    // The message of check_split_outputs, "" for none.
    std::string check(const kr::Options &o, const std::vector<std::string> &inputs,
                      const std::vector<int64_t> &periods)
    {
        try {
            kr::check_split_outputs(o, inputs, periods);
        } catch (const std::runtime_error &e) { // UsageError, InputError
            return e.what();
        }
        return "";
    }

    std::filesystem::path dir_;
};

TEST_F(SplitOutputs, TwoOutputsOfDifferentPeriodsOnOneFileAreRefused)
{
    kr::Options o;
    o.split = P::day;
    o.netcdf_path = at("n_%Y%m%d.png");
    o.quicklook_path = at("n_%Y%d%m.png");
    o.named.netcdf = o.named.quicklook = true;
    // 2026-01-02's quicklook is 2026-02-01's netCDF file (and the other way
    // round): the first told, in the order of the periods and the options.
    EXPECT_EQ(check(o, {}, {utc(2026, 1, 2), utc(2026, 1, 3)}), "");
    EXPECT_EQ(check(o, {}, {utc(2026, 1, 2), utc(2026, 2, 1)}),
              "--quicklook " + at("n_%Y%d%m.png") + " of the UTC day 2026-01-02 (" +
                  at("n_20260201.png") + ") and --netcdf " + at("n_%Y%m%d.png") +
                  " of the UTC day 2026-02-01 (" + at("n_20260201.png") +
                  ") name the same file; give each output a file of its own");
}

TEST_F(SplitOutputs, AnOutputOfOnePeriodOnAnInputIsRefused)
{
    const std::string input = at("night_20261224.nc");
    std::ofstream(input) << "raw";
    kr::Options o;
    o.split = P::day;
    o.named.out = true;
    o.out_prefix = at("night_%Y%m%d");
    kr::apply_default_outputs(o, true);
    EXPECT_EQ(check(o, {input}, {utc(2026, 12, 23)}), "");
    const std::string m = check(o, {input}, {utc(2026, 12, 23), utc(2026, 12, 24)});
    EXPECT_EQ(m, "--out " + at("night_%Y%m%d.nc") + " of the UTC day 2026-12-24 (" + input +
                     "): the output is the input " + input +
                     "; writing it would destroy it, give another name");
}

TEST_F(SplitOutputs, AFolderOfOnePeriodThatIsMissingIsTold)
{
    std::filesystem::create_directories(dir_ / "2026");
    kr::Options o;
    o.split = P::month;
    o.netcdf_path = at("%Y/m_%Y%m.nc");
    o.named.netcdf = true;
    EXPECT_EQ(check(o, {}, {utc(2026, 11, 1), utc(2026, 12, 1)}), "");
    EXPECT_EQ(check(o, {}, {utc(2026, 12, 1), utc(2027, 1, 1)}),
              at("2027/m_202701.nc") + ": cannot write: the folder " + at("2027") +
                  " does not exist");
    // The pattern is checked first, whatever the periods.
    o.netcdf_path = at("%Y/m_%Y.nc");
    EXPECT_NE(check(o, {}, {}).find("each UTC month needs a name of its own"), std::string::npos);
}

} // namespace
