// The preparation of a profile: the background window's mean and sample
// standard deviation, and the molecular cross-section, the library's rows
// where they are physical and the formula elsewhere.
#include "errors.h"
#include "pipeline.h"
#include "prepare.h"
#include "settings.h"

#include "builtin_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using kr_test::builtin_record;
using kr_test::builtin_settings;

// The background window's scatter, the noise of one sample, is the sample
// standard deviation (n - 1) of its samples: here 51, 49, 51, ... about a
// mean of 50 (n = 2: sqrt(2); n = 3: sqrt(4 / 3); one sample: none).
TEST(Retrieval, BackgroundSigmaIsTheSampleStandardDeviationOfTheWindow)
{
    const kr::Settings base = builtin_settings(false);
    std::vector<double> record = builtin_record(base);
    for (size_t j = base.bg_first; j < record.size(); ++j)
        record[j] = (j - base.bg_first) % 2 ? 49.0 : 51.0;
    const struct {
        uint32_t bins;
        double mean, sigma;
    } cases[] = {
        {1, 51.0, 0.0},
        {2, 50.0, std::sqrt(2.0)},
        {3, 151.0 / 3.0, std::sqrt(4.0 / 3.0)},
        {200, 50.0, std::sqrt(200.0 / 199.0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.bins) + " background bins");
        kr::Settings s = base;
        s.bg_bins = c.bins;
        const kr::Retrieval r = kr::retrieve(record, s);
        EXPECT_NEAR(r.background, c.mean, 1e-12);
        EXPECT_NEAR(r.background_sigma, c.sigma, 1e-12);
    }
}

TEST(CrossSection, LibraryRowsWhereTheyArePhysicalTheFormulaElsewhere)
{
    struct Case {
        double wavelength;
        kr::CrossSectionMode mode;
        const char *source;
    } cases[] = {
        {5320.0, kr::CrossSectionMode::automatic, "library row 5320 A"},
        {3550.5, kr::CrossSectionMode::automatic, "library row 3550 A"},
        {3870.0, kr::CrossSectionMode::automatic, "library row 3870 A"},
        // The ultraviolet rows are on a scale of their own: the formula.
        {2890.0, kr::CrossSectionMode::automatic, "physical formula"},
        {2990.0, kr::CrossSectionMode::automatic, "physical formula"},
        {10640.0, kr::CrossSectionMode::automatic, "physical formula"},
        {5320.0, kr::CrossSectionMode::physical, "physical formula"},
    };
    for (const Case &c : cases) {
        kr::Settings s;
        s.wavelength = c.wavelength;
        s.cross_section_mode = c.mode;
        const kr::CrossSection cs = kr::molecular_cross_section(s);
        EXPECT_NE(cs.source.find(c.source), std::string::npos) << c.wavelength << ": " << cs.source;
        EXPECT_GT(cs.x1e5, 0.0);
    }
    // The formula includes the King factor: 3-4 % above the library's row.
    kr::Settings lib, phys;
    phys.cross_section_mode = kr::CrossSectionMode::physical;
    const double ratio =
        kr::molecular_cross_section(phys).x1e5 / kr::molecular_cross_section(lib).x1e5;
    EXPECT_GT(ratio, 1.025);
    EXPECT_LT(ratio, 1.05);
    kr::Settings far;
    far.wavelength = 25000.0;
    EXPECT_THROW(kr::molecular_cross_section(far), kr::InputError);
}

} // namespace
