// Trigger_Delay: uncorrected + 0.4 when the flag is set, uncorrected
// unchanged otherwise.
#include <gtest/gtest.h>

#include "kavo.h"
#include "support/bits.h"

using kavo_test::bits;
using kavo_test::kInf;

namespace {

TEST(TriggerDelay, AddsPointFourWhenSet)
{
    EXPECT_EQ(bits(Trigger_Delay(0.0, 1)), bits(0.4));
    EXPECT_EQ(bits(Trigger_Delay(1.0, 1)), bits(1.0 + 0.4));
    // The sum is exactly +0.0. A flag of 0xFF adds 0.4 once; scaling 0.4 by the flag would give
    // 101.6 instead.
    EXPECT_EQ(bits(Trigger_Delay(-0.4, 0xFF)), bits(-0.4 + 0.4));
    EXPECT_EQ(bits(Trigger_Delay(3.0, 2)), bits(3.4)) << "a flag of 2 is true, nothing more";
    EXPECT_EQ(Trigger_Delay(kInf, 1), kInf);
}

TEST(TriggerDelay, UnchangedWhenClear)
{
    // The telling value is -0.0: adding 0.0 to it would give +0.0, a change that a plain
    // comparison of doubles would miss.
    for (double v : {0.0, -0.0, 1.5, kInf, -kInf, 1e308})
        EXPECT_EQ(bits(Trigger_Delay(v, 0)), bits(v));
    const double nan_with_payload = kavo_test::from_bits(0x7FF8000000000123ull);
    EXPECT_EQ(bits(Trigger_Delay(nan_with_payload, 0)), bits(nan_with_payload));
}

} // namespace
