// Acof: extinction in place and the optical depth by the rectangle rule.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kavo.h"
#include "support/bits.h"
#include "support/protected_memory.h"

using kavo_test::bits;
using kavo_test::kInf;
using kavo_test::kNaN;

namespace {

TEST(Acof, Example)
{
    double beta[3] = {1, 2, 3}, tau[3];
    Acof(beta, 3, 0.5, tau);
    EXPECT_DOUBLE_EQ(beta[0], 8.37758005722716);
    EXPECT_DOUBLE_EQ(beta[1], 16.75516011445432);
    EXPECT_DOUBLE_EQ(beta[2], 25.13274017168148);
    EXPECT_DOUBLE_EQ(tau[0], 4.18879002861358); // bin 0 counted whole
    EXPECT_DOUBLE_EQ(tau[1], 12.56637008584074);
    EXPECT_DOUBLE_EQ(tau[2], 25.13274017168148);
    // The stored constant, not 8 pi / 3.
    EXPECT_EQ(bits(beta[0]), bits(8.37758005722716));
}

// The running sum gives what summing the rewritten bins from 0.0 afresh for
// every bin gives, bit for bit.
TEST(Acof, RectangleRuleInAscendingOrderBitForBit)
{
    std::vector<double> beta(500), original;
    for (size_t i = 0; i < beta.size(); ++i)
        beta[i] = 1e-3 * (1.0 + 0.5 * std::sin(0.37 * static_cast<double>(i))) / (1.0 + i);
    original = beta;
    std::vector<double> tau(beta.size());
    const double width = 0.0075;
    Acof(beta.data(), static_cast<int32_t>(beta.size()), width, tau.data());
    for (size_t i = 0; i < beta.size(); ++i) {
        ASSERT_EQ(bits(beta[i]), bits(original[i] * 8.37758005722716)) << "bin " << i;
        double s = 0.0;
        for (size_t k = 0; k <= i; ++k)
            s = s + original[k] * 8.37758005722716;
        ASSERT_EQ(bits(tau[i]), bits(s * width)) << "bin " << i;
    }
}

TEST(Acof, SumsFromBin0Upward)
{
    // Ascending, 1 is lost against 1e100 and the sum ends at 0; any other
    // order would keep it.
    double beta[3] = {1, 1e100, -1e100}, tau[3];
    Acof(beta, 3, 1.0, tau);
    EXPECT_EQ(tau[0], 8.37758005722716);
    EXPECT_EQ(bits(tau[2]), 0u);
}

TEST(Acof, SpecialValuesCarryUpward)
{
    double beta[4] = {1, kNaN, 2, 3}, tau[4];
    Acof(beta, 4, 0.5, tau);
    EXPECT_EQ(tau[0], 8.37758005722716 * 0.5);
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(std::isnan(tau[i])) << "bin " << i;
    EXPECT_EQ(beta[2], 2 * 8.37758005722716);

    double b2[3] = {1, kInf, -kInf}, t2[3];
    Acof(b2, 3, 1.0, t2);
    EXPECT_EQ(t2[1], kInf);
    EXPECT_TRUE(std::isnan(t2[2])); // inf - inf
}

// No bins: neither array is touched (null, or in memory that faults on any
// access).
TEST(Acof, NoBinsTouchesNeitherArray)
{
    kavo_test::NoAccessPage none;
    ASSERT_TRUE(none.ok()) << "no inaccessible memory";
    for (int32_t n : {INT32_MIN, INT32_MIN + 1, -1000000, -3, -1, 0}) {
        SCOPED_TRACE(n);
        Acof(nullptr, n, 0.5, nullptr);
        Acof(none.at(), n, 0.0075, none.at());
        Acof(none.at(), n, 0.0075, none.at() + 1000);
    }
}

} // namespace
