// Round_To_Int: the bin of a bin position, the fraction above one half
// rounding up, NaN to 0 and saturation beyond the 32-bit range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "frame/round_to_int.h"
#include "literal/frame_literal.h"
#include "support/bits.h"
#include "support/named_case.h"

namespace {

struct RoundCase : kavo_test::Named {
    double x;
    std::int32_t expected;
};

class RoundToInt : public ::testing::TestWithParam<RoundCase> {};

TEST_P(RoundToInt, Value)
{
    EXPECT_EQ(kv::Round_To_Int(GetParam().x), GetParam().expected) << kavo_test::hex(GetParam().x);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RoundToInt,
    ::testing::Values(
        // a fraction above one half rounds up, exactly one half rounds down
        RoundCase{{"2_4"}, 2.4, 2}, RoundCase{{"2_5"}, 2.5, 2}, RoundCase{{"2_51"}, 2.51, 3},
        RoundCase{{"2_6"}, 2.6, 3}, RoundCase{{"one_half"}, 0.5, 0},
        RoundCase{{"just_above_one_half"}, std::nextafter(0.5, 1.0), 1},
        // negative values truncate toward zero
        RoundCase{{"minus_0_7"}, -0.7, 0}, RoundCase{{"minus_2_6"}, -2.6, -2},
        RoundCase{{"minus_2_5"}, -2.5, -2}, RoundCase{{"negative_zero"}, -0.0, 0},
        RoundCase{{"zero"}, 0.0, 0}, RoundCase{{"seven"}, 7.0, 7},
        // NaN and out-of-range values: 0 and saturation
        RoundCase{{"nan"}, kavo_test::kNaN, 0}, RoundCase{{"negative_nan"}, -kavo_test::kNaN, 0},
        RoundCase{{"inf"}, kavo_test::kInf, INT32_MAX},
        RoundCase{{"minus_inf"}, -kavo_test::kInf, INT32_MIN},
        RoundCase{{"1e300"}, 1e300, INT32_MAX}, RoundCase{{"minus_1e300"}, -1e300, INT32_MIN},
        RoundCase{{"2147483646_6"}, 2147483646.6, INT32_MAX},
        RoundCase{{"int32_max"}, 2147483647.0, INT32_MAX},
        RoundCase{{"2147483646_5"}, 2147483646.5, 2147483646},
        RoundCase{{"2_pow_31"}, 2147483648.0, INT32_MAX},
        RoundCase{{"int32_min"}, -2147483648.0, INT32_MIN},
        RoundCase{{"minus_2147483648_9"}, -2147483648.9, INT32_MIN},
        RoundCase{{"minus_2147483647_9"}, -2147483647.9, -2147483647},
        RoundCase{{"minus_2147483649"}, -2147483649.0, INT32_MIN},
        // rounds up to 2^31 inside the range: saturates too
        RoundCase{{"2147483647_75"}, 2147483647.75, INT32_MAX},
        RoundCase{{"just_above_2147483647_5"}, std::nextafter(2147483647.5, 3e9), INT32_MAX},
        RoundCase{{"2147483647_5"}, 2147483647.5, INT32_MAX}),
    kavo_test::CaseName{});

// The inline split (64-bit truncation and x - ip) against the literal modf
// form, over the magnitudes bin positions take, the half-integers where the
// rounding turns, and the edges of the 32-bit range.
TEST(RoundToInt, EqualsTheLiteralSplitEverywhere)
{
    std::mt19937_64 rng(20261222);
    std::vector<double> xs;
    for (double scale : {1.0, 30.0, 1e4, 1e7, 2147483648.0, 4294967296.0, 1e300}) {
        std::uniform_real_distribution<double> u(-scale, scale);
        for (int i = 0; i < 20000; ++i)
            xs.push_back(u(rng));
    }
    std::uniform_int_distribution<std::int64_t> whole(-2147483650LL, 2147483650LL);
    std::vector<std::int64_t> ks = {-2147483649LL, -2147483648LL, -2147483647LL,
                                    2147483646LL,  2147483647LL,  2147483648LL};
    for (int i = 0; i < 20000; ++i)
        ks.push_back(whole(rng));
    for (const std::int64_t whole_part : ks) {
        const double k = static_cast<double>(whole_part);
        for (double d : {0.0, 0.5, -0.5})
            for (double x : {k + d, std::nextafter(k + d, kavo_test::kInf),
                             std::nextafter(k + d, -kavo_test::kInf)})
                xs.push_back(x);
    }
    for (double x : xs)
        ASSERT_EQ(kv::Round_To_Int(x), kavo_literal::round_to_int_saturated(x))
            << kavo_test::hex(x);
}

} // namespace
