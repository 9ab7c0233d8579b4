// The warnings of a profile as one mask: a bit a code and a CF flag meaning
// each, the mask of a retrieval's warnings, and a series profile's status
// with its files' warnings and a failed retrieval.
#include "series_retrieval.h"
#include "warnings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using kr::WarningCode;
using kr::WarningMask;

// The codes the C API spells KR_WARNING_*, 1 to 15.
constexpr WarningCode kCodes[] = {
    WarningCode::profile_stops,   WarningCode::negative_aod,        WarningCode::cleared_bins,
    WarningCode::fit_unchecked,   WarningCode::not_molecular,       WarningCode::noisy_reference,
    WarningCode::layer_outside,   WarningCode::failed_realisations, WarningCode::file,
    WarningCode::below_molecular, WarningCode::saturated,           WarningCode::raman_line,
    WarningCode::glue_fit,        WarningCode::glue_slope,          WarningCode::glue_dead_time,
};

// A word of a CF flag_meanings list: letters, digits and underscores, from
// a letter on, no blank.
bool cf_word(const std::string &w)
{
    if (w.empty() || !std::isalpha(static_cast<unsigned char>(w[0])))
        return false;
    for (const char c : w)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return w.back() != '_' && w.find("__") == std::string::npos;
}

TEST(WarningMask, EachCodeIsItsOwnBitWithAMeaningOfCfWords)
{
    std::set<std::string> words;
    WarningMask seen = 0;
    for (const kr::WarningMeaning &m : kr::kWarningMeanings) {
        SCOPED_TRACE(m.words);
        EXPECT_TRUE(cf_word(m.words));
        EXPECT_TRUE(words.insert(m.words).second) << "two bits of one meaning";
        EXPECT_EQ(seen & m.bit, 0u) << "a bit given twice";
        seen |= m.bit;
    }
    EXPECT_EQ(seen, kr::all_warning_bits());
    // Code c is bit c, whose meaning is entry c; bit 0 is no code's.
    EXPECT_EQ(kr::kWarningMeanings[0].bit, kr::kNotRetrieved);
    EXPECT_EQ(kr::kNotRetrieved, 1u);
    ASSERT_EQ(kr::kWarningMeaningCount, std::size(kCodes) + 1);
    for (const WarningCode c : kCodes) {
        const size_t i = static_cast<size_t>(c);
        EXPECT_EQ(kr::warning_bit(c), WarningMask{1} << i);
        EXPECT_EQ(kr::kWarningMeanings[i].bit, kr::warning_bit(c));
    }
    // Read as netCDF's signed int, every mask is positive.
    EXPECT_LT(kr::all_warning_bits(), WarningMask{1} << 31);
}

TEST(WarningMask, OfARetrievalsWarningsAndOfASeriesProfile)
{
    const struct {
        const char *name;
        bool retrieved;
        bool file_warning; // a file of the profile skipped
        std::vector<WarningCode> codes;
        WarningMask status;
    } cases[] = {
        {"clean", true, false, {}, 0},
        {"one warning", true, false, {WarningCode::noisy_reference}, 1u << 6},
        {"a code twice and another",
         true,
         false,
         {WarningCode::below_molecular, WarningCode::saturated, WarningCode::below_molecular},
         (1u << 10) | (1u << 11)},
        {"a file skipped", true, true, {}, 1u << 9},
        {"a file skipped and a warning",
         true,
         true,
         {WarningCode::profile_stops},
         (1u << 9) | (1u << 1)},
        {"not retrieved", false, false, {}, kr::kNotRetrieved},
        // The warnings of a retrieval left in the record from before are
        // not the failed profile's.
        {"not retrieved, old warnings", false, false, {WarningCode::negative_aod}, 1u},
        {"not retrieved, a file skipped", false, true, {}, 1u | (1u << 9)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kr::SeriesItem d;
        d.retrieved = c.retrieved;
        for (const WarningCode code : c.codes)
            d.r.warnings.add(code, "text");
        if (c.file_warning)
            d.warnings.push_back("a.dat: skipped: not a raw recorder file");
        EXPECT_EQ(kr::profile_status(d), c.status);
        if (c.retrieved && !c.file_warning) {
            EXPECT_EQ(d.r.warnings.mask(), c.status);
        }
    }
    // The mask follows the warnings taken out.
    kr::Warnings w;
    w.add(WarningCode::not_molecular, "a");
    w.add(WarningCode::cleared_bins, "b");
    w.erase(0);
    EXPECT_EQ(w.mask(), kr::warning_bit(WarningCode::cleared_bins));
    w.clear();
    EXPECT_EQ(w.mask(), 0u);
}

} // namespace
