// L_Si_to_RCS: output[i] = r^2 * input[i], r = (k + 0.5) * bin_width, k = i
// or i + 27 with the trigger delay; num_bins returned as passed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kavo.h"
#include "literal/conditioning_literal.h"
#include "support/bits.h"
#include "support/protected_memory.h"

using kavo_test::bits;
using kavo_test::hex;

namespace {

TEST(RangeCorrection, BinCentreSquaredTimesSample)
{
    const double in[2] = {3.0, 5.0};
    double out[2];
    EXPECT_EQ(L_Si_to_RCS(in, 2, 1.0, 0, out), 2);
    EXPECT_EQ(out[0], 0.25 * 3.0);
    EXPECT_EQ(out[1], 2.25 * 5.0);
}

TEST(RangeCorrection, DelayShiftsTheRangeBy27Bins)
{
    const double in[2] = {3.0, 5.0};
    double out[2];
    L_Si_to_RCS(in, 2, 1.0, 1, out);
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

// Against the literal form, r = (k + 0.5) * w, then r * r, then times the
// sample: on a long profile and a short one, with positive and negative
// widths (a negative width gives the results of its magnitude only through
// that order of operations).
TEST(RangeCorrection, MatchesTheLiteralFormBitForBit)
{
    std::vector<double> wave(1000);
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = std::sin(static_cast<double>(i)) * 1e3 + 0.1;
    const std::vector<std::vector<double>> profiles = {wave, {1.5, -2.0, 7.0}};
    for (const std::vector<double> &in : profiles) {
        const int32_t n = static_cast<int32_t>(in.size());
        for (const double width : {0.0075, -0.0075, 0.3, -0.3, 1.0 / 3.0, -0.015}) {
            for (const uint8_t delayed : {0, 1}) {
                SCOPED_TRACE(::testing::Message() << "width " << hex(width) << ", delayed "
                                                  << int{delayed} << ", " << n << " bins");
                std::vector<double> got(in.size()), want(in.size());
                L_Si_to_RCS(in.data(), n, width, delayed, got.data());
                kavo_literal::l_si_to_rcs(in.data(), n, width, delayed, want.data());
                for (int32_t i = 0; i < n; ++i)
                    ASSERT_EQ(bits(got[i]), bits(want[i])) << "bin " << i;
            }
        }
    }
}

TEST(RangeCorrection, InPlaceEqualsSeparate)
{
    std::vector<double> in = {1, 2, 3, 4, 5}, out(5), same = in;
    L_Si_to_RCS(in.data(), 5, 0.015, 1, out.data());
    L_Si_to_RCS(same.data(), 5, 0.015, 1, same.data());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(bits(out[i]), bits(same[i]));
}

// A count of zero or less is returned as passed and touches neither array
// (both lie in memory that faults on any access).
TEST(RangeCorrection, NonPositiveCountTouchesNothingAndIsReturned)
{
    kavo_test::NoAccessPage none;
    ASSERT_TRUE(none.ok()) << "no inaccessible memory";
    for (const int32_t n : {INT32_MIN, INT32_MIN + 1, -1000000, -5, -1, 0}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(L_Si_to_RCS(none.at(), n, 1.0, 0, none.at()), n);
        EXPECT_EQ(L_Si_to_RCS(none.at(), n, 0.0075, 1, none.at()), n);
    }
}

} // namespace
