// The inversion of a prepared profile as the Monte-Carlo runs it for each
// realisation: the signal conditioned over the bins up to the reference
// window's last alone, inverted with the central retrieval's bins, gives
// the retrieval's products bit for bit, at the settings' own reference
// ratio and lidar ratio and at others.
#include "invert.h"
#include "pipeline.h"
#include "prepare.h"
#include "synthetic.h"
#include "uncertainty.h"

#include "builtin_profile.h"
#include "same_bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

using kr_test::same;

TEST(Invert, ARealisationsBinsGiveTheRetrievalsProductsBitForBit)
{
    struct Case {
        const char *name;
        std::function<void(kr::Settings &)> change;
        uint64_t noise_seed; // 0: the exact record
    } cases[] = {
        {"built-in", [](kr::Settings &) {}, 0},
        {"noisy", [](kr::Settings &) {}, 4},
        {"trigger delay",
         [](kr::Settings &s) {
             s.delayed = true;
             s.z_low = 0.3;
         },
         0},
        {"tilted", [](kr::Settings &s) { s.zenith_deg = 30.0; }, 4},
        {"one-bin reference", [](kr::Settings &s) { s.ref_window = 0.0; }, 4},
        {"automatic reference", [](kr::Settings &s) { s.z_ref_auto = true; }, 4},
        {"cleared beyond a bin", [](kr::Settings &s) { s.last_bin = 700; }, 4},
        {"background among the bins", [](kr::Settings &s) { s.bg_first = 1900; }, 4},
        {"many bins cleared", [](kr::Settings &s) { s.lidar_ratio = 1e6; }, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr::Settings s = kr_test::builtin_settings(false);
        c.change(s);
        std::vector<double> record = kr_test::builtin_record(s);
        if (c.noise_seed)
            record = kr::noisy_record(record, c.noise_seed);
        const kr::Retrieval r = kr::retrieve(record, s);
        const kr::InversionBins b = kr::realisation_bins(r);
        ASSERT_EQ(b.k_low, r.k_low);
        ASSERT_EQ(b.last_retrieved, r.last_retrieved);
        ASSERT_LT(b.top, static_cast<int32_t>(s.bins) - 1) << "the realisation reads fewer bins";
        const size_t m = b.count();
        for (const auto &[ratio, lidar_ratio] :
             {std::pair<double, double>{s.ratio_ref, s.lidar_ratio}, {1.03, 0.7 * s.lidar_ratio}}) {
            kr::Settings t = s;
            t.ratio_ref = ratio;
            t.lidar_ratio = lidar_ratio;
            const kr::Retrieval full = kr::retrieve(record, t);
            const size_t n = static_cast<size_t>(b.top) + 1;
            std::vector<double> signal(n), rcs(n), lrcs(n), zeros(n, 0.0);
            kr::condition_signal(record.data(), static_cast<uint32_t>(n), s, signal.data(),
                                 rcs.data(), lrcs.data());
            std::vector<double> beta(m), beta_aer(m), ext(m), tau(m);
            kr::InversionScratch scratch;
            const kr::Inverted inv =
                kr::invert(r, b, signal, rcs, lrcs, zeros, ratio, lidar_ratio, scratch,
                           {beta.data(), beta_aer.data(), ext.data(), tau.data()});
            ASSERT_TRUE(inv.ok);
            const auto part = [&](const std::vector<double> &v) {
                return std::vector<double>(v.begin() + r.k_low, v.begin() + r.last_retrieved + 1);
            };
            EXPECT_TRUE(same(beta, part(full.beta_total)));
            EXPECT_TRUE(same(beta_aer, part(full.beta_aerosol)));
            EXPECT_TRUE(same(ext, part(full.ext_aerosol)));
            EXPECT_TRUE(same(tau, part(full.optical_depth)));
            EXPECT_TRUE(same(inv.aerosol_od, full.aerosol_od))
                << inv.aerosol_od << " " << full.aerosol_od;
        }
    }
}

// A record retrieved into the same Retrieval again, after a profile of
// another length and another reference, gives what a fresh one gives.
TEST(Invert, ARetrievalIntoAUsedRecordIsAFreshOne)
{
    kr::Settings s = kr_test::builtin_settings();
    const std::vector<double> record = kr::noisy_record(kr_test::builtin_record(s), 7);
    kr::Settings other = s;
    other.bins = 1500;
    other.z_ref_auto = true;
    other.lidar_ratio = 1e6;
    kr::Retrieval reused;
    kr::retrieve_into(record, other, reused);
    kr::retrieve_into(record, s, reused);
    const kr::Retrieval fresh = kr::retrieve(record, s);
    for (const auto &[a, b] : {std::pair{&reused.beta_total, &fresh.beta_total},
                               {&reused.lrcs, &fresh.lrcs},
                               {&reused.optical_depth, &fresh.optical_depth},
                               {&reused.extinction, &fresh.extinction},
                               {&reused.noise, &fresh.noise}})
        EXPECT_TRUE(same(*a, *b));
    EXPECT_EQ(reused.flag, fresh.flag);
    EXPECT_EQ(reused.warnings, fresh.warnings);
    EXPECT_EQ(reused.auto_reference, fresh.auto_reference);
    EXPECT_EQ(reused.cleared, fresh.cleared);
    EXPECT_TRUE(same(reused.aerosol_od, fresh.aerosol_od));
    EXPECT_TRUE(same(reused.layer.a_beta, fresh.layer.a_beta));
    EXPECT_TRUE(same(reused.layer.mean_beta_aerosol, fresh.layer.mean_beta_aerosol));
}

} // namespace
