// Array_Integral: the trapezoid rule, term by term.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kavo.h"
#include "literal/calculus_literal.h"
#include "support/bits.h"
#include "support/named_case.h"
#include "support/protected_memory.h"
#include "support/random_profile.h"

using kavo_test::bits;
using kavo_test::kInf;
using kavo_test::kNaN;
using kavo_test::random_profile;

namespace {

struct IntegralCase : kavo_test::Named {
    std::vector<double> input;
    double spacing;
    double expected;
};

class Integral : public ::testing::TestWithParam<IntegralCase> {};

TEST_P(Integral, Value)
{
    const IntegralCase &c = GetParam();
    EXPECT_SAME(Array_Integral(c.input.data(), static_cast<int32_t>(c.input.size()), c.spacing),
                c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Integral,
    ::testing::Values(IntegralCase{{"squares"}, {0, 1, 4, 9}, 1.0, 9.5},
                      IntegralCase{{"squares_half_spacing"}, {0, 1, 4, 9}, 0.5, 4.75},
                      IntegralCase{{"squares_negative_spacing"}, {0, 1, 4, 9}, -1.0, -9.5},
                      IntegralCase{{"one_interval"}, {3, 5}, 2.0, 8.0},
                      IntegralCase{{"single_value"}, {7}, 2.0, 0.0},
                      // The sum starts from +0.0, so -0.0 terms still give +0.0.
                      IntegralCase{{"negative_zero_spacing"}, {1, 2, 3}, -0.0, 0.0},
                      IntegralCase{{"negative_zero_values"}, {-0.0, -0.0}, 1.0, 0.0},
                      IntegralCase{{"zero_spacing"}, {1, kInf}, 0.0, kNaN},
                      IntegralCase{{"infinite_value"}, {1, kInf, 1}, 1.0, kInf},
                      IntegralCase{{"opposite_infinities"}, {kInf, -kInf}, 1.0, kNaN},
                      IntegralCase{{"nan_value"}, {1, kNaN, 1, 1}, 1.0, kNaN},
                      // (1e308 + 1e308) overflows inside the first term.
                      IntegralCase{{"term_overflows"}, {1e308, 1e308}, 0.5, kInf}),
    kavo_test::CaseName{});

// count < 2 returns +0.0 and reads nothing: null arrays and arrays in
// memory that faults on any access are never touched.
TEST(Integral, ShortCountReadsNothing)
{
    kavo_test::NoAccessPage none;
    ASSERT_TRUE(none.ok()) << "no inaccessible memory";
    for (int32_t count : {1, 0, -1, -1000000, INT32_MIN + 1, INT32_MIN}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(bits(Array_Integral(nullptr, count, 1.0)), bits(0.0));
        EXPECT_EQ(bits(Array_Integral(none.at(), count, 0.0075)), bits(0.0));
    }
    const double one[1] = {kNaN};
    EXPECT_EQ(bits(Array_Integral(one, 1, -3.0)), bits(0.0));
}

// Term by term, each with its own factor spacing and halving, summed from
// the first interval on.  Negative spacings too: that they negate the
// integral exactly holds for any order of the factors, the bits of the
// literal form only for it.
TEST(Integral, MatchesTheLiteralFormBitForBit)
{
    for (size_t n : {2, 3, 17, 1000, 100000}) {
        for (double spacing : {0.0075, 0.3, -1.0 / 3.0, 1e-300}) {
            SCOPED_TRACE(testing::Message() << "n " << n << ", spacing " << spacing);
            const std::vector<double> x = random_profile(n, 7 + n);
            ASSERT_SAME(Array_Integral(x.data(), static_cast<int32_t>(n), spacing),
                        kavo_literal::array_integral(x.data(), static_cast<int32_t>(n), spacing));
        }
    }
    for (size_t n : {2, 50, 5000}) {
        for (double spacing : {0.0075, -0.0075}) {
            SCOPED_TRACE(testing::Message() << "n " << n << ", spacing " << spacing);
            const std::vector<double> x = random_profile(n, 3 * n);
            ASSERT_SAME(Array_Integral(x.data(), static_cast<int32_t>(n), spacing),
                        kavo_literal::array_integral(x.data(), static_cast<int32_t>(n), spacing));
        }
    }
}

// The usual rewrites of the literal form, spacing times the end-weighted sum
// and summing from the last interval, round differently: on these profiles
// the library's integral differs from each of them.  Either may agree with
// it on one profile by chance, so several are tried.
TEST(Integral, IsNeitherRewriteOfTheLiteralForm)
{
    const double spacing = 0.3;
    int weighted_differs = 0, reversed_differs = 0;
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        const std::vector<double> x = random_profile(1000, seed);
        const double got = Array_Integral(x.data(), static_cast<int32_t>(x.size()), spacing);

        double weighted = 0.5 * x.front() + 0.5 * x.back();
        for (size_t i = 1; i + 1 < x.size(); ++i)
            weighted += x[i];
        weighted_differs += bits(spacing * weighted) != bits(got);

        double reversed = 0.0;
        for (size_t i = x.size() - 1; i > 0; --i)
            reversed += ((x[i] + x[i - 1]) * spacing) * 0.5;
        reversed_differs += bits(reversed) != bits(got);
    }
    EXPECT_GE(weighted_differs, 4);
    EXPECT_GE(reversed_differs, 4);
}

} // namespace
