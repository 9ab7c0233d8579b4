#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kavo.h"
#include "literal/calculus_literal.h"
#include "support/bits.h"
#include "support/random_profile.h"

using kavo_test::bits;
using kavo_test::kInf;
using kavo_test::kNaN;
using kavo_test::random_profile;

namespace {

constexpr double kUntouched = -12345.678; // fills output slots beyond count

// ---- Worked values ---------------------------------------------------------

struct DerivativeCase {
    const char *name;
    std::vector<double> input;
    double spacing, before, after;
    std::vector<double> expected;
};
void PrintTo(const DerivativeCase &c, std::ostream *os)
{
    *os << c.name;
}

class Derivative : public ::testing::TestWithParam<DerivativeCase> {};

// Separate arrays (input left as it was, nothing written past count) and in
// place give the expected values.
TEST_P(Derivative, SeparateAndInPlace)
{
    const DerivativeCase &c = GetParam();
    const int32_t n = static_cast<int32_t>(c.input.size());
    std::vector<double> in = c.input, out(c.input.size() + 1, kUntouched);
    Array_Derivative(in.data(), n, c.spacing, c.before, c.after, out.data());
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_SAME(out[i], c.expected[i]) << "element " << i;
        EXPECT_SAME(in[i], c.input[i]) << "input changed at " << i;
    }
    EXPECT_SAME(out[n], kUntouched) << "written past count";

    std::vector<double> same = c.input;
    Array_Derivative(same.data(), n, c.spacing, c.before, c.after, same.data());
    for (int32_t i = 0; i < n; ++i)
        EXPECT_SAME(same[i], c.expected[i]) << "in place, element " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Values, Derivative,
    ::testing::Values(
        DerivativeCase{"squares", {1, 4, 9, 16}, 1.0, 0.0, 25.0, {2, 4, 6, 8}},
        DerivativeCase{"squares_half_spacing", {1, 4, 9, 16}, 0.5, 0.0, 25.0, {4, 8, 12, 16}},
        DerivativeCase{
            "squares_negative_spacing", {1, 4, 9, 16}, -1.0, 0.0, 25.0, {-2, -4, -6, -8}},
        // One element: its own value has no effect, infinite or not.
        DerivativeCase{"single", {7}, 2.0, 1.0, 5.0, {1.0}},
        DerivativeCase{"single_infinite", {kInf}, 2.0, 1.0, 5.0, {1.0}},
        DerivativeCase{"two", {3, 10}, 1.0, 1.0, 4.0, {4.5, 0.5}},
        // The middle derivative skips the NaN of its own element.
        DerivativeCase{"own_value_skipped", {1, kNaN, 3}, 1.0, 0.0, 4.0, {kNaN, 1.0, kNaN}},
        DerivativeCase{"infinities", {kInf, 0, kInf}, 1.0, 0.0, 0.0, {0.0, kNaN, 0.0}},
        // Differences 5, 4, -2 and 0 over a zero step.
        DerivativeCase{"zero_spacing", {1, 5, 5, 3}, 0.0, 0.0, 5.0, {kInf, kInf, -kInf, kNaN}},
        DerivativeCase{
            "negative_zero_spacing", {1, 5, 5, 3}, -0.0, 0.0, 5.0, {-kInf, -kInf, kInf, kNaN}},
        // (1 - 1) / 2 is +0.0, over a negative step -0.0.
        DerivativeCase{"flat", {1, 1}, 1.0, 1.0, 1.0, {0.0, 0.0}},
        DerivativeCase{"flat_negative_spacing", {1, 1}, -1.0, 1.0, 1.0, {-0.0, -0.0}}),
    [](const auto &info) { return std::string(info.param.name); });

// Each difference is rounded and then divided by spacing + spacing: no
// multiplication by a reciprocal, no division of each value on its own.
TEST(Derivative, MatchesTheLiteralFormBitForBit)
{
    for (double spacing : {0.0075, 0.3, 1.0 / 3.0, -7.5, 1e-300, 1e300, 1e308, 5e-324}) {
        SCOPED_TRACE(spacing);
        const std::vector<double> x = random_profile(2000, 11);
        const double before = 0.1, after = -2.9;
        std::vector<double> want(x.size());
        kavo_literal::array_derivative(x.data(), static_cast<int32_t>(x.size()), spacing, before,
                                       after, want.data());
        std::vector<double> out(x.size());
        Array_Derivative(x.data(), static_cast<int32_t>(x.size()), spacing, before, after,
                         out.data());
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_SAME(out[i], want[i]) << "element " << i;
    }
}

// The data above tells the literal form from the usual rewrites of it.
TEST(Derivative, TestDataSeparatesTheRewrites)
{
    const std::vector<double> x = random_profile(2000, 11);
    const double d = 0.0075 + 0.0075;
    int by_reciprocal = 0, divided_apart = 0;
    for (size_t i = 1; i + 1 < x.size(); ++i) {
        const double literal = (x[i + 1] - x[i - 1]) / d;
        by_reciprocal += bits((x[i + 1] - x[i - 1]) * (1.0 / d)) != bits(literal);
        divided_apart += bits(x[i + 1] / d - x[i - 1] / d) != bits(literal);
    }
    EXPECT_GT(by_reciprocal, 0);
    EXPECT_GT(divided_apart, 0);
}

// A negative spacing negates every derivative exactly.
TEST(Derivative, NegativeSpacingFlipsTheSignOnly)
{
    const std::vector<double> x = random_profile(500, 5);
    std::vector<double> forward(x.size()), backward(x.size());
    const int32_t n = static_cast<int32_t>(x.size());
    Array_Derivative(x.data(), n, 0.015, 1.25, -3.5, forward.data());
    Array_Derivative(x.data(), n, -0.015, 1.25, -3.5, backward.data());
    for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ(bits(backward[i]), bits(-forward[i])) << "element " << i;
}

// count < 1 reads and writes nothing: null arrays are never touched.
TEST(Derivative, NonPositiveCountTouchesNothing)
{
    double in[2] = {1, 2}, out[2] = {kUntouched, kUntouched};
    for (int32_t count : {0, -1, -2, INT32_MIN}) {
        SCOPED_TRACE(count);
        Array_Derivative(nullptr, count, 1.0, 0.0, 0.0, nullptr);
        Array_Derivative(in, count, 1.0, 0.0, 0.0, out);
        Array_Derivative(in, count, 1.0, 0.0, 0.0, in);
        EXPECT_SAME(out[0], kUntouched);
        EXPECT_SAME(out[1], kUntouched);
        EXPECT_SAME(in[0], 1.0);
        EXPECT_SAME(in[1], 2.0);
    }
}

// ---- Overlapping arrays ----------------------------------------------------

// output = input + shift elements, inside one buffer.  Every placement gives
// the values of separate arrays, and the buffer outside output keeps what it
// held.
struct Placement {
    int32_t count;
    int32_t shift;
};
void PrintTo(const Placement &p, std::ostream *os)
{
    *os << "count " << p.count << ", shift " << p.shift;
}

std::vector<Placement> placements()
{
    std::vector<Placement> all;
    for (int32_t n : {1, 2, 3, 5, 64, 1001}) {
        std::vector<int32_t> shifts = {0, 1, -1, 2, -2, 3, -3, n / 2, -n / 2, n - 1, 1 - n, n, -n};
        std::sort(shifts.begin(), shifts.end());
        shifts.erase(std::unique(shifts.begin(), shifts.end()), shifts.end());
        for (int32_t s : shifts)
            all.push_back({n, s});
    }
    return all;
}

class Overlap : public ::testing::TestWithParam<Placement> {};

TEST_P(Overlap, EqualsSeparateArrays)
{
    const int32_t n = GetParam().count, shift = GetParam().shift;
    const int32_t lead = std::max(0, -shift), tail = std::max(0, shift);
    const std::vector<double> x = random_profile(static_cast<size_t>(n), 1000u + n);
    const double spacing = 0.0075, before = 0.7, after = -1.3;
    std::vector<double> want(x.size());
    kavo_literal::array_derivative(x.data(), n, spacing, before, after, want.data());

    // input at buffer[lead], output at buffer[lead + shift].
    std::vector<double> buffer(static_cast<size_t>(lead + n + tail), kUntouched);
    std::copy(x.begin(), x.end(), buffer.begin() + lead);
    const std::vector<double> original = buffer;
    double *input = buffer.data() + lead;
    Array_Derivative(input, n, spacing, before, after, input + shift);

    for (int32_t k = 0; k < lead + n + tail; ++k) {
        const int32_t i = k - lead - shift; // output index of buffer slot k
        if (i >= 0 && i < n)
            ASSERT_SAME(buffer[k], want[i]) << "output element " << i;
        else
            ASSERT_SAME(buffer[k], original[k]) << "buffer slot " << k << " outside output";
    }
}

INSTANTIATE_TEST_SUITE_P(Shifts, Overlap, ::testing::ValuesIn(placements()), [](const auto &info) {
    const Placement &p = info.param;
    return "count" + std::to_string(p.count) + "_shift" + (p.shift < 0 ? "minus" : "") +
           std::to_string(p.shift < 0 ? -p.shift : p.shift);
});

} // namespace
