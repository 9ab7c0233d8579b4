// The retrieval of a profile end to end, on the built-in profile: nothing
// retrieved hidden and no warning on clean air, the warnings of a
// retrieval that ran but should not be trusted (a layer reaching beyond
// the retrieved bins among them), --last-bin against the reference bin,
// and a reference at the last bin the profile allows.
#include "errors.h"
#include "pipeline.h"
#include "prepare.h"
#include "warnings.h"

#include "builtin_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using kr_test::builtin_record;
using kr_test::builtin_settings;

bool has_warning(const kr::Retrieval &r, const std::string &piece)
{
    for (const std::string &w : r.warnings)
        if (w.find(piece) != std::string::npos)
            return true;
    return false;
}

TEST(Retrieval, CleanBuiltInProfileHasNoWarningAndHidesNothing)
{
    const kr::Settings s = builtin_settings();
    const kr::Retrieval r = kr::retrieve(builtin_record(s), s);
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    EXPECT_EQ(r.k_ref, 1068);
    EXPECT_EQ(r.reference.first, 1048);
    EXPECT_EQ(r.reference.last, 1088);
    EXPECT_NEAR(r.fit.slope, 1.0, 0.01);
    // Nothing retrieved is NaN, never 0; the flags say which bins those are.
    for (int32_t i = 0; i < static_cast<int32_t>(s.bins); ++i) {
        const bool retrieved = i >= r.k_low && i <= r.last_retrieved;
        EXPECT_EQ(r.flag[i] == kr::kBinRetrieved, retrieved) << i;
        EXPECT_EQ(std::isnan(r.beta_total[i]), !retrieved) << i;
        EXPECT_EQ(std::isnan(r.extinction[i]), !retrieved) << i;
        EXPECT_EQ(std::isnan(r.optical_depth[i]), !retrieved) << i;
    }
    // The layer figures: S divides by intervals, the mean by bins.
    const kr::LayerFigures &L = r.layer;
    const double bins = L.last - L.first + 1;
    EXPECT_NEAR(L.s_beta, L.mean_beta_total * bins / (bins - 1.0), 1e-12 * L.s_beta);
    EXPECT_GT(L.aerosol_od, 0.04);
    EXPECT_LT(L.aerosol_od, r.aerosol_od);
}

TEST(Retrieval, WarnsWhereTheResultCannotBeTrusted)
{
    struct Case {
        const char *name;
        void (*change)(kr::Settings &);
        const char *warning;
    } cases[] = {
        {"absurd lidar ratio", [](kr::Settings &s) { s.lidar_ratio = 1e6; }, "were cleared"},
        {"reference inside the aerosol layer", [](kr::Settings &s) { s.z_ref = 3.5; },
         "does not follow the molecular profile"},
        {"reference ratio below clean air", [](kr::Settings &s) { s.ratio_ref = 0.5; },
         "below zero by more than"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr::Settings truth = builtin_settings();
        const std::vector<double> record = builtin_record(truth);
        kr::Settings s = truth;
        c.change(s);
        if (s.z_ref <= truth.layer_high.value())
            s.layer_low.reset(), s.layer_high.reset();
        const kr::Retrieval r = kr::retrieve(record, s);
        EXPECT_TRUE(has_warning(r, c.warning));
    }
}

// A layer reaching beyond the retrieved bins: its S and A coefficients
// count the bins outside as zero backscatter.  The lowest altitude set
// inside the layer, and a profile whose signal is gone for 40 bins at 3 km
// (a run without signal that ends the retrieval there), each warned with
// the code; the built-in profile's layer, inside its retrieval, is not.
TEST(Retrieval, ALayerBeyondTheRetrievedBinsIsWarnedAbout)
{
    const struct {
        const char *name;
        double z_low;  // km
        int gap_first; // bins without signal from here; -1: none
        bool warned;
    } cases[] = {
        {"the built-in profile", 0.2, -1, false},
        {"the lowest altitude inside the layer", 3.0, -1, true},
        {"the signal gone at 3 km", 0.2, 400, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kr::Settings s = builtin_settings();
        s.z_low = c.z_low;
        std::vector<double> record = builtin_record(s);
        if (c.gap_first >= 0)
            for (int i = c.gap_first; i < c.gap_first + 40; ++i)
                record[static_cast<size_t>(i)] = 0.5 * record.back(); // below the background
        const kr::Retrieval r = kr::retrieve(record, s);
        size_t outside = 0;
        for (size_t i = 0; i < r.warnings.size(); ++i)
            outside += r.warnings.code(i) == kr::WarningCode::layer_outside ? 1 : 0;
        EXPECT_EQ(outside, c.warned ? 1u : 0u);
        EXPECT_EQ(has_warning(r, "the layer reaches beyond the retrieved bins"), c.warned);
        EXPECT_EQ(r.has_layer && r.layer.first < r.first_retrieved(), c.warned);
    }
}

TEST(Retrieval, NoisyReferenceIsWarnedAbout)
{
    kr::Settings s = builtin_settings();
    std::vector<double> record = builtin_record(s);
    std::mt19937_64 rng(11);
    std::normal_distribution<double> gauss(0.0, 40.0);
    for (double &v : record)
        v += gauss(rng);
    s.ref_window = 0.0;
    const kr::Retrieval one = kr::retrieve(record, s);
    EXPECT_TRUE(has_warning(one, "signal-to-noise ratio"));
    EXPECT_LT(one.reference.snr, 10.0);
}

// --last-bin clears beyond a bin; it never extends the retrieval: the
// retrieved bins end at min(reference bin - 1, last bin), and from the
// reference bin up every bin stays above_top and NaN, a --last-bin beyond
// the reference (or at the top of the profile) included.
TEST(Retrieval, LastBinBeyondTheReferenceLeavesTheReferenceBinAboveTop)
{
    const kr::Settings base = builtin_settings(false);
    const std::vector<double> record = builtin_record(base);
    const kr::Retrieval plain = kr::retrieve(record, base);
    const int32_t k = plain.k_ref;
    const uint32_t ku = static_cast<uint32_t>(k);
    const struct {
        std::optional<uint32_t> last_bin;
        int32_t last_retrieved;
    } cases[] = {
        {std::nullopt, k - 1}, {700u, 700},      {ku - 1, k - 1},
        {ku, k - 1},           {ku + 50, k - 1}, {base.bins - 1, k - 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("--last-bin " + (c.last_bin ? std::to_string(*c.last_bin) : "none"));
        kr::Settings s = base;
        s.last_bin = c.last_bin;
        const kr::Retrieval r = kr::retrieve(record, s);
        EXPECT_EQ(r.k_ref, k);
        EXPECT_EQ(r.last_retrieved, c.last_retrieved);
        EXPECT_EQ(r.flag[k], kr::kBinAboveReference);
        EXPECT_TRUE(std::isnan(r.beta_total[k]));
        for (int32_t i = 0; i < static_cast<int32_t>(s.bins); ++i) {
            const kr::BinFlags expected = i < r.k_low             ? kr::kBinBelowLowest
                                          : i <= c.last_retrieved ? kr::kBinRetrieved
                                                                  : kr::kBinAboveReference;
            ASSERT_EQ(r.flag[i], expected) << i;
            ASSERT_EQ(std::isnan(r.beta_total[i]), expected != kr::kBinRetrieved) << i;
            if (expected == kr::kBinRetrieved) {
                ASSERT_EQ(r.beta_total[i], plain.beta_total[i]) << i;
            }
        }
        if (c.last_retrieved == k - 1) {
            EXPECT_EQ(r.aerosol_od, plain.aerosol_od);
        }
    }
}

// A reference at the last bin the profile allows, n - 1 (z_ref up to
// (n - 1.5) bin widths): its window clipped to the bins processed about its
// centre (the last bin alone at n - 1), its value the normalised mean over
// that window and nothing beyond it; one bin further is refused.
TEST(Retrieval, ReferenceAtTheLastAllowedBinClipsItsWindowInsideTheProfile)
{
    kr::Settings s = builtin_settings(false);
    const std::vector<double> record = builtin_record(s);
    const int32_t n = static_cast<int32_t>(s.bins);
    const int32_t half = 20; // the 0.3 km window of 7.5 m bins
    for (int32_t k : {n - 1, n - 2, n - 21, n - 22}) {
        SCOPED_TRACE("reference bin " + std::to_string(k));
        s.z_ref = kr::reference_height_of_bin(k, s);
        const kr::Retrieval r = kr::retrieve(record, s);
        ASSERT_EQ(r.k_ref, k);
        const int32_t h = std::min(half, n - 1 - k);
        EXPECT_EQ(r.reference.first, k - h);
        EXPECT_EQ(r.reference.last, k + h);
        double ratio = 0.0;
        for (int32_t i = k - h; i <= k + h; ++i)
            ratio += r.rcs[i] /
                     (r.beta_mol[i] * std::exp(-2.0 * (r.tau_molecular[i] - r.tau_molecular[k])));
        const double value = ratio / (2 * h + 1) * r.beta_mol[k];
        EXPECT_NEAR(r.reference.rcs, value, 1e-13 * value);
        if (h == 0) {
            EXPECT_NEAR(r.reference.rcs, r.rcs[k], 1e-15 * r.rcs[k]);
        }
        EXPECT_EQ(r.lrcs[k], std::log(r.reference.rcs));
        EXPECT_EQ(r.last_retrieved, k - 1);
        EXPECT_FALSE(std::isnan(r.beta_total[k - 1]));
    }
    s.z_ref = kr::reference_height_of_bin(n, s);
    try {
        kr::retrieve(record, s);
        ADD_FAILURE() << "a reference at bin " << n << " of " << n << " was accepted";
    } catch (const kr::InputError &e) {
        EXPECT_NE(std::string(e.what()).find("is outside the profile"), std::string::npos)
            << e.what();
    }
}

} // namespace
