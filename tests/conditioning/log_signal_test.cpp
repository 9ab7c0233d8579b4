// RCS_LRCS: output[i] = ln(input[i]), then +0.0 where input[i], read again
// after the store, is zero or NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "frame/elementary.h"
#include "kavo.h"
#include "support/bits.h"
#include "support/named_case.h"
#include "support/protected_memory.h"

using kavo_test::bits;
using kavo_test::kInf;
using kavo_test::kNaN;

namespace {

// One row per kind of sample: the result with separate arrays and in place.
struct LogCase : kavo_test::Named {
    double sample;
    double separate;
    double in_place;
};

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

INSTANTIATE_TEST_SUITE_P(
    Samples, Logarithm,
    ::testing::Values(LogCase{{"positive"}, 2.5, kv::log(2.5), kv::log(2.5)},
                      LogCase{{"tiny"}, 4.9e-324, kv::log(4.9e-324), kv::log(4.9e-324)},
                      LogCase{{"one"}, 1.0, 0.0, 0.0}, LogCase{{"positive_zero"}, 0.0, 0.0, -kInf},
                      LogCase{{"negative_zero"}, -0.0, 0.0, -kInf},
                      LogCase{{"negative"}, -3.0, kNaN, 0.0},
                      LogCase{{"minus_infinity"}, -kInf, kNaN, 0.0},
                      LogCase{{"nan"}, kNaN, 0.0, 0.0},
                      LogCase{{"plus_infinity"}, kInf, kInf, kInf}),
    kavo_test::CaseName{});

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

// A count of zero or less touches neither array (both lie in memory that
// faults on any access).
TEST(Logarithm, NonPositiveCountTouchesNothing)
{
    kavo_test::NoAccessPage none;
    ASSERT_TRUE(none.ok()) << "no inaccessible memory";
    for (const int32_t n : {INT32_MIN, INT32_MIN + 1, -1000000, -1, 0}) {
        SCOPED_TRACE(n);
        RCS_LRCS(none.at(), n, none.at());
        RCS_LRCS(none.at(), n, none.at() + 1);
    }
}

} // namespace
