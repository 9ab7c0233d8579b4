#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kavo.h"
#include "support/bits.h"

using kavo_test::bits;
using kavo_test::hex;
using kavo_test::is_negative_zero;
using kavo_test::kInf;
using kavo_test::kNaN;
using kavo_test::same;

namespace {

struct LayerCase {
    const char *name;
    std::vector<double> values;
    double z_low, z_high, bin_width;
    double expected; // Calc_S_coef; Calc_A_coef with tau all 0 gives the same
};
void PrintTo(const LayerCase &c, std::ostream *os)
{
    *os << c.name;
}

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
        LayerCase{"example_divides_by_span", k15, 0.01, 0.03, 0.01, 4.5},
        LayerCase{"single_bin_positive_is_inf", k15, 0.02, 0.02, 0.01, kInf},
        LayerCase{"single_bin_negative_is_minus_inf", {1, -2, 3}, 0.01, 0.01, 0.01, -kInf},
        LayerCase{"single_bin_zero_is_nan", {1, 0, 3}, 0.01, 0.01, 0.01, kNaN},
        LayerCase{"single_bin_nan_is_nan", {1, kNaN, 3}, 0.01, 0.01, 0.01, kNaN},
        LayerCase{"inverted_is_negative_zero", k15, 0.03, 0.01, 0.01, -0.0},
        LayerCase{"inverted_below_zero_is_negative_zero", {}, -0.01, -0.03, 0.01, -0.0},
        LayerCase{"quotient_2_5_selects_bin_2", k15, 2.5 * kHalfWidth, 4.0 * kHalfWidth, kHalfWidth,
                  (3.0 + 4.0 + 5.0) / 2.0},
        LayerCase{"quotient_2_51_selects_bin_3", k15, 2.51 * kHalfWidth, 4.0 * kHalfWidth,
                  kHalfWidth, (4.0 + 5.0) / 1.0},
        LayerCase{"high_quotient_4_5_selects_bin_4", k15, 1.0 * kHalfWidth, 4.5 * kHalfWidth,
                  kHalfWidth, (2.0 + 3.0 + 4.0 + 5.0) / 3.0},
        LayerCase{"nan_outside_layer_unread", {kNaN, 2, 3, 4, kNaN}, 0.01, 0.03, 0.01, 4.5},
        LayerCase{"from_bin_0", k15, 0.0, 0.04, 0.01, 15.0 / 4.0},
        // -0.5 truncates toward zero: the layer starts at bin 0
        LayerCase{"low_quotient_minus_half_is_bin_0", k15, -0.005, 0.02, 0.01, 6.0 / 2.0},
        // ascending: 1 is lost against 1e100, the sum is 0
        LayerCase{"sum_in_ascending_order", {1, 1e100, -1e100}, 0.0, 0.02, 0.01, 0.0},
        // a first bin below 0 would read before the array (values are null)
        LayerCase{"first_bin_below_zero_is_nan", {}, -0.01, 0.03, 0.01, kNaN},
        LayerCase{"first_bin_minus_1e300_is_nan", {}, -1e300, 0.03, 0.01, kNaN},
        LayerCase{"first_bin_minus_inf_is_nan", {}, -kInf, -kInf, 0.01, kNaN},
        LayerCase{"single_bin_below_zero_is_nan", {}, -0.01, -0.01, 0.01, kNaN},
        LayerCase{"negative_width_inverts_the_layer", {}, 0.01, 0.03, -0.01, -0.0}),
    [](const auto &info) { return std::string(info.param.name); });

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
        s = std::exp(tau[static_cast<size_t>(i)] * (-2.0)) * values[static_cast<size_t>(i)] + s;
    EXPECT_EQ(bits(got), bits(s / 34.0));

    // Special values in the weights: an infinite depth weighs 0, a negative
    // infinite one makes the sum infinite.
    std::vector<double> t2 = tau;
    t2[10] = kInf;
    double s2 = 0.0;
    for (int i = 7; i <= 41; ++i)
        s2 = (i == 10 ? 0.0
                      : std::exp(t2[static_cast<size_t>(i)] * (-2.0)) *
                            values[static_cast<size_t>(i)]) +
             s2;
    EXPECT_EQ(bits(Calc_A_coef(t2.data(), values.data(), 7 * w, 41 * w, w)), bits(s2 / 34.0));
    t2[10] = -kInf;
    EXPECT_EQ(Calc_A_coef(t2.data(), values.data(), 7 * w, 41 * w, w), kInf);
}

TEST(Layer, FirstBinBelowZeroReadsNeitherProfile)
{
    EXPECT_TRUE(std::isnan(Calc_A_coef(nullptr, nullptr, -0.02, 0.05, 0.01)));
    EXPECT_TRUE(std::isnan(Calc_A_coef(nullptr, nullptr, -1e300, 1e300, 0.01)));
    EXPECT_TRUE(is_negative_zero(Calc_A_coef(nullptr, nullptr, -0.02, -0.05, 0.01)));
}

} // namespace
