// Calc_S_coef and Calc_A_coef: the sum over the layer's bins i_low ..
// i_high, i = Round_To_Int(z / bin_width), divided by the span i_high -
// i_low; Calc_A_coef weighs each bin by exp(-2 tau).  A layer that is not
// inverted and starts below bin 0 gives NaN and reads nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kavo.h"
#include "literal/retrieval_literal.h"
#include "support/bits.h"
#include "support/named_case.h"
#include "support/protected_memory.h"
#include "support/random_profile.h"

using kavo_test::bits;
using kavo_test::hex;
using kavo_test::kInf;
using kavo_test::kNaN;
using kavo_test::same;

namespace {

struct LayerCase : kavo_test::Named {
    std::vector<double> values;
    double z_low, z_high, bin_width;
    double expected; // Calc_S_coef; Calc_A_coef with tau all 0 gives the same
};

class Layer : public ::testing::TestWithParam<LayerCase> {};

TEST_P(Layer, PlainAndUnweighted)
{
    const LayerCase &c = GetParam();
    const std::vector<double> zeros(c.values.size(), 0.0);
    const double s = Calc_S_coef(c.values.data(), c.z_low, c.z_high, c.bin_width);
    const double a = Calc_A_coef(zeros.data(), c.values.data(), c.z_low, c.z_high, c.bin_width);
    EXPECT_TRUE(same(s, c.expected))
        << "Calc_S_coef " << hex(s) << ", expected " << hex(c.expected);
    EXPECT_TRUE(same(a, c.expected))
        << "Calc_A_coef " << hex(a) << ", expected " << hex(c.expected);
}

const std::vector<double> k15 = {1, 2, 3, 4, 5};
constexpr double kHalfWidth = 0.5; // quotients of the altitudes below are exact

INSTANTIATE_TEST_SUITE_P(
    Cases, Layer,
    ::testing::Values(
        // bins 1..3 summed (9), divided by the span 2: not the mean 3
        LayerCase{{"example_divides_by_span"}, k15, 0.01, 0.03, 0.01, 4.5},
        LayerCase{{"single_bin_positive_is_inf"}, k15, 0.02, 0.02, 0.01, kInf},
        LayerCase{{"single_bin_negative_is_minus_inf"}, {1, -2, 3}, 0.01, 0.01, 0.01, -kInf},
        LayerCase{{"single_bin_zero_is_nan"}, {1, 0, 3}, 0.01, 0.01, 0.01, kNaN},
        LayerCase{{"single_bin_nan_is_nan"}, {1, kNaN, 3}, 0.01, 0.01, 0.01, kNaN},
        LayerCase{{"inverted_is_negative_zero"}, k15, 0.03, 0.01, 0.01, -0.0},
        LayerCase{{"quotient_2_5_selects_bin_2"},
                  k15,
                  2.5 * kHalfWidth,
                  4.0 * kHalfWidth,
                  kHalfWidth,
                  (3.0 + 4.0 + 5.0) / 2.0},
        LayerCase{{"quotient_2_51_selects_bin_3"},
                  k15,
                  2.51 * kHalfWidth,
                  4.0 * kHalfWidth,
                  kHalfWidth,
                  (4.0 + 5.0) / 1.0},
        LayerCase{{"high_quotient_4_5_selects_bin_4"},
                  k15,
                  1.0 * kHalfWidth,
                  4.5 * kHalfWidth,
                  kHalfWidth,
                  (2.0 + 3.0 + 4.0 + 5.0) / 3.0},
        LayerCase{{"nan_outside_layer_unread"}, {kNaN, 2, 3, 4, kNaN}, 0.01, 0.03, 0.01, 4.5},
        LayerCase{{"from_bin_0"}, k15, 0.0, 0.04, 0.01, 15.0 / 4.0},
        // -0.5 truncates toward zero: the layer starts at bin 0
        LayerCase{{"low_quotient_minus_half_is_bin_0"}, k15, -0.005, 0.02, 0.01, 6.0 / 2.0},
        // ascending: 1 is lost against 1e100, the sum is 0
        LayerCase{{"sum_in_ascending_order"}, {1, 1e100, -1e100}, 0.0, 0.02, 0.01, 0.0},
        // NaN positions are bin 0: a NaN lower altitude is the layer from bin 0
        LayerCase{{"nan_low_is_bin_0"}, k15, kNaN, 0.03, 0.01, (1.0 + 2.0 + 3.0 + 4.0) / 3.0}),
    kavo_test::CaseName{});

TEST(Layer, DivisorIsTheIntegerSpanConvertedExactly)
{
    const std::vector<double> ones(1001, 1.0);
    // bins 0 .. 1000: 1001 ones over a span of 1000
    EXPECT_EQ(bits(Calc_S_coef(ones.data(), 0.0, 1000.0, 1.0)), bits(1001.0 / 1000.0));
}

TEST(Layer, TransmissionLnTwoOverTwoHalvesEveryBin)
{
    const double values[5] = {1, 2, 3, 4, 5};
    const double h = std::log(2.0) / 2;
    const double tau[5] = {0, h, h, h, 0};
    EXPECT_NEAR(Calc_A_coef(tau, values, 0.01, 0.03, 0.01), 2.25, 1e-15);
    // Bins outside the layer are never read, in either profile.
    const double tau_nan[5] = {kNaN, h, h, h, kNaN};
    const double values_nan[5] = {kNaN, 2, 3, 4, kNaN};
    EXPECT_EQ(bits(Calc_A_coef(tau_nan, values_nan, 0.01, 0.03, 0.01)),
              bits(Calc_A_coef(tau, values, 0.01, 0.03, 0.01)));
}

TEST(Layer, TransmissionWeightBitForBit)
{
    std::vector<double> tau(50), values(50);
    for (size_t i = 0; i < tau.size(); ++i) {
        tau[i] = 0.013 * static_cast<double>(i) + 0.001 * std::sin(static_cast<double>(i));
        values[i] = 1e-3 / (1.0 + 0.1 * static_cast<double>(i));
    }
    const double w = 0.0075;
    const double got = Calc_A_coef(tau.data(), values.data(), 7 * w, 41 * w, w);
    double s = 0.0;
    for (int i = 7; i <= 41; ++i)
        s = kv::exp(tau[static_cast<size_t>(i)] * (-2.0)) * values[static_cast<size_t>(i)] + s;
    EXPECT_EQ(bits(got), bits(s / 34.0));

    // Special values in the weights: an infinite depth weighs 0, a negative
    // infinite one makes the sum infinite.
    std::vector<double> t2 = tau;
    t2[10] = kInf;
    double s2 = 0.0;
    for (int i = 7; i <= 41; ++i)
        s2 = (i == 10
                  ? 0.0
                  : kv::exp(t2[static_cast<size_t>(i)] * (-2.0)) * values[static_cast<size_t>(i)]) +
             s2;
    EXPECT_EQ(bits(Calc_A_coef(t2.data(), values.data(), 7 * w, 41 * w, w)), bits(s2 / 34.0));
    t2[10] = -kInf;
    EXPECT_EQ(Calc_A_coef(t2.data(), values.data(), 7 * w, 41 * w, w), kInf);
}

// ---- Bins at the edges of the rounding ---------------------------------------

// The bin of an altitude is Round_To_Int of the quotient z / bin_width, a
// division: z * (1 / bin_width) rounds differently.  On the bin edges
// z = (k + 0.5) w and the doubles next to them, with widths that are not
// exact in binary, both routines give the literal forms' bits (the values
// all differ, so a layer one bin off changes the sum).
TEST(Layer, BinEdgesRoundTheQuotientLikeTheLiteral)
{
    constexpr int kBins = 400;
    const std::vector<double> values = kavo_test::random_profile(kBins + 8, 41);
    std::vector<double> tau = kavo_test::random_profile(kBins + 8, 43);
    for (double &t : tau)
        t = std::fabs(t) * 0.01;
    for (const double w : {0.0075, 0.003, 0.015}) {
        SCOPED_TRACE(::testing::Message() << "bin width " << w);
        for (int k = 0; k < kBins; ++k) {
            double low = (k + 0.5) * w, high = (k + 3.5) * w;
            for (int step = 0; step < 3; ++step) {
                low = std::nextafter(low, -kInf);
                high = std::nextafter(high, -kInf);
            }
            for (int step = 0; step < 7; ++step) {
                ASSERT_TRUE(same(Calc_S_coef(values.data(), low, high, w),
                                 kavo_literal::s_coef(values.data(), low, high, w)))
                    << "Calc_S_coef, z_low " << hex(low) << ", z_high " << hex(high);
                ASSERT_TRUE(same(Calc_A_coef(tau.data(), values.data(), low, high, w),
                                 kavo_literal::a_coef(tau.data(), values.data(), low, high, w)))
                    << "Calc_A_coef, z_low " << hex(low) << ", z_high " << hex(high);
                low = std::nextafter(low, kInf);
                high = std::nextafter(high, kInf);
            }
        }
    }
}

// ---- Layers that read nothing -------------------------------------------------

struct LayerBound : kavo_test::Named {
    double z_low, z_high, bin_width;
    bool nan; // else -0.0 (an inverted layer)
};

class LayerOutOfRange : public ::testing::TestWithParam<LayerBound> {};

// Neither routine reads a bin (the profiles lie in memory that faults on any
// access): a layer that is not inverted and starts below bin 0 gives NaN, an
// inverted one -0.0, whatever the span, which reaches 2^32 - 1 bins and does
// not fit 32 bits.
TEST_P(LayerOutOfRange, ReadsNothing)
{
    const LayerBound &c = GetParam();
    kavo_test::NoAccessPage none;
    ASSERT_TRUE(none.ok()) << "no inaccessible memory";
    const double s = Calc_S_coef(none.at(), c.z_low, c.z_high, c.bin_width);
    const double a = Calc_A_coef(none.at(), none.at(), c.z_low, c.z_high, c.bin_width);
    if (c.nan) {
        EXPECT_TRUE(std::isnan(s)) << hex(s);
        EXPECT_TRUE(std::isnan(a)) << hex(a);
    } else {
        EXPECT_EQ(bits(s), bits(-0.0)) << hex(s);
        EXPECT_EQ(bits(a), bits(-0.0)) << hex(a);
    }
}

constexpr double kHuge = 1e300;

INSTANTIATE_TEST_SUITE_P(
    Bounds, LayerOutOfRange,
    ::testing::Values(
        LayerBound{{"low_bin_minus_1"}, -0.01, 0.03, 0.01, true},
        LayerBound{{"low_bin_minus_2"}, -0.02, 0.03, 0.01, true},
        LayerBound{{"low_bin_minus_2_high_bin_5"}, -0.02, 0.05, 0.01, true},
        LayerBound{{"low_minus_1e300"}, -kHuge, 0.03, 0.01, true},
        LayerBound{{"low_minus_inf"}, -kInf, 0.03, 0.01, true},
        LayerBound{{"both_minus_inf"}, -kInf, -kInf, 0.01, true},
        LayerBound{{"whole_range"}, -kHuge, kHuge, 0.01, true}, // INT32_MIN .. INT32_MAX
        LayerBound{{"minus_inf_to_inf"}, -kInf, kInf, 0.01, true},
        LayerBound{{"single_bin_minus_1"}, -0.01, -0.01, 0.01, true},
        LayerBound{{"single_bin_below_0"}, -0.05, -0.05, 0.01, true},
        LayerBound{{"both_below_0"}, -0.05, -0.02, 0.01, true},
        LayerBound{{"negative_width"}, 0.03, -0.01, -0.01, true},                   // bins -3 .. 1
        LayerBound{{"zero_width"}, -1.0, 1.0, 0.0, true},                           // -inf .. inf
        LayerBound{{"negative_width_inverts_the_layer"}, 0.01, 0.03, -0.01, false}, // 1 .. -3
        LayerBound{{"inverted_whole_range"}, kHuge, -kHuge, 0.01, false},
        LayerBound{{"inverted_inf"}, kInf, -kInf, 0.01, false},
        LayerBound{{"inverted_below_0"}, -0.02, -0.05, 0.01, false},
        LayerBound{{"inverted_bins_minus_1_to_minus_3"}, -0.01, -0.03, 0.01, false},
        LayerBound{{"inverted_nan_low"}, kNaN, -kHuge, 0.01, false}, // NaN is bin 0
        // 2147483647.75 rounds up to 2^31, which saturates at INT32_MAX: an
        // inverted layer, not one from INT32_MIN
        LayerBound{{"inverted_low_quotient_just_below_2_pow_31"}, 2147483647.75, 1.0, 1.0, false}),
    kavo_test::CaseName{});

} // namespace
