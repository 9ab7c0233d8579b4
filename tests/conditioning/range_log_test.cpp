/*
 * Checks L_Si_to_RCS, which scales each sample by the square of its bin-centre range, and
 * RCS_LRCS, which takes logarithms and clears some bins to zero. Expected values are worked out by
 * hand or computed in the test. Both functions are also run with the output over the input: the
 * range correction must then give the same bits, while the logarithm gives a different result for
 * some samples, because its clearing test reads the input after the store.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kavo.h"
#include "support/bits.h"

using kavo_test::bits;
using kavo_test::kInf;
using kavo_test::kNaN;

namespace {

TEST(RangeCorrection, BinCentreSquaredTimesSample)
{
    const double in[2] = {3.0, 5.0};
    double out[2];
    EXPECT_EQ(L_Si_to_RCS(in, 2, 1.0, 0, out), 2);
    // The bin centres lie at 0.5 and 1.5 bin widths, so the factors are 0.25 and 2.25.
    EXPECT_EQ(out[0], 0.25 * 3.0);
    EXPECT_EQ(out[1], 2.25 * 5.0);
}

TEST(RangeCorrection, DelayShiftsTheRangeBy27Bins)
{
    const double in[2] = {3.0, 5.0};
    double out[2];
    L_Si_to_RCS(in, 2, 1.0, 1, out);
    // Bin 0 is ranged as bin 27, so r = 27.5 and r * r = 756.25.
    EXPECT_EQ(out[0], 756.25 * 3.0);
    EXPECT_EQ(out[1], 28.5 * 28.5 * 5.0);
}

TEST(RangeCorrection, AnyNonZeroLowByteIsTrue)
{
    const double in[1] = {1.0};
    for (int flag : {1, 2, 0x80, 0xFF}) {
        double out[1];
        L_Si_to_RCS(in, 1, 1.0, static_cast<uint8_t>(flag), out);
        EXPECT_EQ(out[0], 756.25) << "flag " << flag;
    }
}

TEST(RangeCorrection, MatchesTheFormulaBitForBit)
{
    const double width = 0.0075;
    std::vector<double> in(1000), out(1000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin(static_cast<double>(i)) * 1e3 + 0.1;
    for (uint8_t delayed : {0, 1}) {
        L_Si_to_RCS(in.data(), 1000, width, delayed, out.data());
        for (int i = 0; i < 1000; ++i) {
            const double k = static_cast<double>(i + (delayed ? 27 : 0));
            const double r = (k + 0.5) * width;
            // This groups as (r * r) * in[i]; r * (r * in[i]) can round differently and would then
            // fail the bit comparison.
            ASSERT_EQ(bits(out[i]), bits(r * r * in[i])) << "bin " << i;
        }
    }
}

TEST(RangeCorrection, NegativeWidthGivesTheSameOutput)
{
    const double in[3] = {1.5, -2.0, 7.0};
    double a[3], b[3];
    L_Si_to_RCS(in, 3, 0.3, 0, a);
    // The sign of the width cancels in r * r, so even the bits must agree.
    L_Si_to_RCS(in, 3, -0.3, 0, b);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bits(a[i]), bits(b[i]));
}

TEST(RangeCorrection, InPlaceEqualsSeparate)
{
    std::vector<double> in = {1, 2, 3, 4, 5}, out(5), same = in;
    L_Si_to_RCS(in.data(), 5, 0.015, 1, out.data());
    L_Si_to_RCS(same.data(), 5, 0.015, 1, same.data());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(bits(out[i]), bits(same[i]));
}

TEST(RangeCorrection, NonPositiveCountWritesNothingAndIsReturned)
{
    const double in[1] = {1.0};
    double out[1] = {9.0};
    EXPECT_EQ(L_Si_to_RCS(in, -5, 1.0, 0, out), -5);
    EXPECT_EQ(L_Si_to_RCS(in, 0, 1.0, 1, out), 0);
    // INT32_MIN has no positive counterpart in 32 bits, so code that negated the count would
    // overflow here.
    EXPECT_EQ(L_Si_to_RCS(in, INT32_MIN, 1.0, 1, out), INT32_MIN);
    EXPECT_EQ(out[0], 9.0);
}

// One row per kind of sample: the result with separate arrays and in place.
struct LogCase {
    const char *name;
    double sample;
    double separate;
    double in_place;
};
void PrintTo(const LogCase &c, std::ostream *os)
{
    *os << c.name;
}

class Logarithm : public ::testing::TestWithParam<LogCase> {};

TEST_P(Logarithm, SeparateAndSameArray)
{
    const LogCase &c = GetParam();
    double in[1] = {c.sample}, out[1] = {9.0};
    RCS_LRCS(in, 1, out);
    EXPECT_SAME(out[0], c.separate);
    EXPECT_SAME(in[0], c.sample) << "input changed";
    double same[1] = {c.sample};
    RCS_LRCS(same, 1, same);
    EXPECT_SAME(same[0], c.in_place);
}

// In place, the clearing test sees the stored logarithm. For -3 that is NaN, so the bin becomes 0,
// whereas a separate input still reads -3 and the NaN stays. For 0 it is -inf, which is kept,
// whereas a separate input still reads 0 and the bin is cleared.
INSTANTIATE_TEST_SUITE_P(
    Samples, Logarithm,
    ::testing::Values(LogCase{"positive", 2.5, std::log(2.5), std::log(2.5)},
                      LogCase{"tiny", 4.9e-324, std::log(4.9e-324), std::log(4.9e-324)},
                      LogCase{"one", 1.0, 0.0, 0.0}, LogCase{"positive_zero", 0.0, 0.0, -kInf},
                      LogCase{"negative_zero", -0.0, 0.0, -kInf},
                      LogCase{"negative", -3.0, kNaN, 0.0},
                      LogCase{"minus_infinity", -kInf, kNaN, 0.0}, LogCase{"nan", kNaN, 0.0, 0.0},
                      LogCase{"plus_infinity", kInf, kInf, kInf}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Logarithm, ClearedBinsArePositiveZero)
{
    double in[3] = {0.0, -0.0, kNaN}, out[3];
    RCS_LRCS(in, 3, out);
    for (double v : out)
        EXPECT_EQ(bits(v), 0u);
    double one[1] = {1.0};
    RCS_LRCS(one, 1, one);
    EXPECT_EQ(bits(one[0]), 0u);
}

TEST(Logarithm, NonPositiveCountWritesNothing)
{
    double in[1] = {2.0}, out[1] = {9.0};
    RCS_LRCS(in, 0, out);
    RCS_LRCS(in, -1, out);
    EXPECT_EQ(out[0], 9.0);
}

} // namespace
