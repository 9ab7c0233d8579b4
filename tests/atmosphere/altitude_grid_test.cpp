// Create_Alti: bin-centre altitudes (i + 0.5) * width + base, and the count.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kavo.h"
#include "support/bits.h"
#include "support/protected_memory.h"

using kavo_test::bits;

namespace {

TEST(AltitudeGrid, BinCentresAboveTheBase)
{
    double z[3] = {-1, -1, -1};
    EXPECT_EQ(Create_Alti(3, 2.0, 1.0, z), 3);
    EXPECT_EQ(z[0], 2.0);
    EXPECT_EQ(z[1], 4.0);
    EXPECT_EQ(z[2], 6.0);
}

TEST(AltitudeGrid, LidarBinWidth)
{
    double z[5] = {-1, -1, -1, -1, -1};
    EXPECT_EQ(Create_Alti(4, 0.0075, 0.0, z), 4);
    const double expected[4] = {0.00375, 0.01125, 0.01875, 0.02625};
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(z[i], expected[i]) << "bin " << i;
    EXPECT_EQ(z[4], -1.0) << "written past count";
}

// (i + 0.5) * width + base, rounded in that order, for every bin of a long
// profile; i * width + 0.5 * width + base differs in the last bit on many.
TEST(AltitudeGrid, RoundedInTheWrittenOrder)
{
    const int32_t n = 65536;
    std::vector<double> z(n);
    for (const auto &g : {std::pair{0.0075, 0.0}, std::pair{0.0375, 1.234}, std::pair{0.3, -2.0}}) {
        ASSERT_EQ(Create_Alti(n, g.first, g.second, z.data()), n);
        for (int32_t i = 0; i < n; ++i) {
            const double expected = (static_cast<double>(i) + 0.5) * g.first + g.second;
            ASSERT_EQ(bits(z[i]), bits(expected)) << "bin " << i << " width " << g.first;
        }
    }
}

TEST(AltitudeGrid, ZeroWidthRepeatsTheBaseNegativeWidthDescends)
{
    double z[4];
    EXPECT_EQ(Create_Alti(4, 0.0, 3.5, z), 4);
    for (double v : z)
        EXPECT_EQ(v, 3.5);
    EXPECT_EQ(Create_Alti(4, -1.0, 10.0, z), 4);
    EXPECT_EQ(z[0], 9.5);
    EXPECT_EQ(z[1], 8.5);
    EXPECT_EQ(z[3], 6.5);
}

// A count of zero or less returns 0 and touches no altitude (the array lies
// in memory that faults on any access).
TEST(AltitudeGrid, CountOfZeroOrLessTouchesNothingAndReturnsZero)
{
    kavo_test::NoAccessPage none;
    ASSERT_TRUE(none.ok()) << "no inaccessible memory";
    for (const int32_t count : {INT32_MIN, INT32_MIN + 1, -1000000, -4, -1, 0}) {
        EXPECT_EQ(Create_Alti(count, 2.0, 1.0, none.at()), 0) << "count " << count;
        EXPECT_EQ(Create_Alti(count, 0.0075, 0.0, none.at()), 0) << "count " << count;
    }
}

} // namespace
