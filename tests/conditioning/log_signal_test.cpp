// RCS_LRCS: output[i] = ln(input[i]), then +0.0 where input[i], read again
// after the store, is zero or NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "frame/elementary.h"
#include "kavo.h"
#include "literal/conditioning_literal.h"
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

// An output that overlaps the input by part (one or a few bins off, or
// beyond a batch of the library's evaluation) sees every store before the
// next bin is read, as the bin-by-bin form does on the same memory.
TEST(Logarithm, PartlyOverlappingArraysGoBinByBin)
{
    constexpr int32_t n = 700;
    const int shifts[] = {1, 2, 5, 255, 256, 300};
    std::vector<double> samples(n + 310);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i % 7 == 3)    ? 0.0
                     : (i % 11 == 5) ? kNaN
                                     : 1.0 + 0.37 * static_cast<double>(i);
    for (const int shift : shifts)
        for (const bool output_ahead : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << "shift " << shift << (output_ahead ? " ahead" : " behind"));
            std::vector<double> lib = samples, lit = samples;
            const size_t in = output_ahead ? 0 : shift, out = output_ahead ? shift : 0;
            RCS_LRCS(lib.data() + in, n, lib.data() + out);
            kavo_literal::rcs_lrcs(lit.data() + in, n, lit.data() + out);
            for (size_t i = 0; i < lib.size(); ++i)
                ASSERT_TRUE(kavo_test::same(lib[i], lit[i])) << "element " << i;
        }
}

} // namespace
