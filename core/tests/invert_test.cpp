// The inversion of a prepared profile as the Monte-Carlo runs it for each
// realisation: the signal conditioned over the bins up to the reference
// window's last alone, inverted with the central retrieval's bins, gives
// the retrieval's products bit for bit, at the settings' own reference
// ratio and lidar ratio and at others; bins without signal bridged or
// ending the retrieval, so that the answer does not depend on the
// signal's unit.
#include "bin_flags.h"
#include "invert.h"
#include "pipeline.h"
#include "plausibility.h"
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

// bridge_empty_bins: runs of bins without signal, from the top down; a
// short one interpolated in the logarithm between its neighbours, a long
// one or one with nothing below it ending the retrieval at its top bin.
TEST(Invert, BinsWithoutSignalAreBridgedOrEndTheRetrieval)
{
    const struct {
        const char *name;
        std::vector<int> empty; // bins without signal, of 0 .. 39
        int32_t stop, stop_run, bridged;
    } cases[] = {
        {"none", {}, -1, 0, 0},
        {"one bin", {20}, -1, 0, 1},
        {"two runs", {10, 11, 12, 30}, -1, 0, 4},
        {"the longest bridged", {5, 6, 7, 8, 9}, -1, 0, 5},
        {"one too long", {5, 6, 7, 8, 9, 10}, 10, 6, 0},
        {"short above long", {2, 3, 4, 5, 6, 7, 8, 30, 31}, 8, 7, 2},
        {"down to bin 0", {0, 1, 2, 3, 4}, 4, 5, 0},
        {"reaching below low", {3, 4, 5}, -1, 0, 2}, // low is 4: bin 3 bridged uncounted
        {"just under the top", {38}, -1, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> rcs(40), lrcs(40);
        for (size_t i = 0; i < rcs.size(); ++i) {
            rcs[i] = 1000.0 * std::exp(-0.1 * static_cast<double>(i));
            lrcs[i] = std::log(rcs[i]);
        }
        for (int i : c.empty) {
            rcs[i] = 0.0;
            lrcs[i] = 0.0; // RCS_LRCS's value
        }
        kr::Inverted r;
        kr::bridge_empty_bins(rcs, lrcs, 4, 38, 5, r);
        EXPECT_EQ(r.stop, c.stop);
        EXPECT_EQ(r.stop_run, c.stop_run);
        EXPECT_EQ(r.bridged, c.bridged);
        // Bridged bins lie on the straight line of the log signal; the
        // others are as they were.
        for (int i : c.empty) {
            const double want = i > c.stop ? std::log(1000.0) - 0.1 * i : 0.0;
            EXPECT_NEAR(lrcs[i], want, 1e-12) << i;
        }
    }
}

// The same profile in another unit (times 1e-3 and 1e3): the same flags
// and warnings, and the backscatter and optical depth within 1e-12.  The
// built-in profile with two gaps without signal: 3 bins at 3 km (bridged)
// and 40 bins at 1 km (ending the retrieval there).  Reaching Klet as log
// 0 they made the answer depend on the unit.
TEST(Invert, TheAnswerDoesNotDependOnTheSignalsUnit)
{
    const kr::Settings s = kr_test::builtin_settings(false);
    const std::vector<double> base = kr_test::builtin_record(s);
    const struct {
        const char *name;
        int first, count;
    } gaps[] = {{"a short gap, bridged", 400, 3}, {"and a long one", 133, 40}};
    std::vector<double> record = base;
    for (const auto &gap : gaps) {
        SCOPED_TRACE(gap.name);
        for (int i = gap.first; i < gap.first + gap.count; ++i)
            record[static_cast<size_t>(i)] = 0.5 * base.back(); // below the background
        const kr::Retrieval ref = kr::retrieve(record, s);
        EXPECT_EQ(ref.bridged, 3);
        for (double scale : {1e-3, 1e3}) {
            SCOPED_TRACE(scale);
            std::vector<double> scaled = record;
            for (double &v : scaled)
                v *= scale;
            const kr::Retrieval r = kr::retrieve(scaled, s);
            EXPECT_EQ(r.flag, ref.flag);
            EXPECT_EQ(r.warnings, ref.warnings);
            EXPECT_NEAR(r.aerosol_od, ref.aerosol_od, 1e-12 * std::fabs(ref.aerosol_od));
            for (size_t i = 0; i < r.beta_total.size(); ++i) {
                if (std::isnan(ref.beta_total[i]))
                    continue;
                ASSERT_NEAR(r.beta_total[i], ref.beta_total[i], 1e-12 * ref.beta_total[i]) << i;
            }
        }
        if (gap.count == 3) {
            for (int i = gap.first; i < gap.first + gap.count; ++i)
                EXPECT_EQ(ref.flag[static_cast<size_t>(i)], kr::kBinRetrieved | kr::kBinBridged);
        } else {
            // The long gap ends the retrieval: its bins and those below are
            // signal lost, and a warning says where.
            const int top = gap.first + gap.count - 1;
            EXPECT_EQ(ref.stopped_at, top);
            EXPECT_EQ(ref.flag[static_cast<size_t>(top)], kr::kBinBelowLowest | kr::kBinSignalLost);
            EXPECT_EQ(ref.flag[static_cast<size_t>(ref.k_low)],
                      kr::kBinBelowLowest | kr::kBinSignalLost);
            EXPECT_EQ(kr::bin_status(ref.flag[static_cast<size_t>(top + 1)]), kr::kBinRetrieved);
            ASSERT_FALSE(ref.warnings.empty());
            EXPECT_NE(ref.warnings[0].find("the profile stops at"), std::string::npos)
                << ref.warnings[0];
        }
    }
}

} // namespace
