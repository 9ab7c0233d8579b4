#include <gtest/gtest.h>

#include <vector>

#include "kavo.h"
#include "support/bits.h"

using kavo_test::bits;
using kavo_test::kNaN;

namespace {

struct BgCase {
    const char *name;
    std::vector<double> input;
    uint32_t num_bins, bg_first, bg_bins;
    std::vector<double> expected; // first num_bins bins of output
};
void PrintTo(const BgCase &c, std::ostream *os)
{
    *os << c.name;
}

class Background : public ::testing::TestWithParam<BgCase> {};

TEST_P(Background, SeparateAndInPlaceGiveTheSameBits)
{
    const BgCase &c = GetParam();
    std::vector<double> out(c.input.size(), 9.0);
    L_array_bg(c.input.data(), c.num_bins, c.bg_first, c.bg_bins, out.data());
    std::vector<double> inplace = c.input;
    L_array_bg(inplace.data(), c.num_bins, c.bg_first, c.bg_bins, inplace.data());
    for (size_t i = 0; i < c.input.size(); ++i) {
        if (i < c.num_bins) {
            EXPECT_EQ(bits(out[i]), bits(c.expected[i])) << "bin " << i;
            EXPECT_EQ(bits(inplace[i]), bits(c.expected[i])) << "in place, bin " << i;
        } else {
            EXPECT_EQ(out[i], 9.0) << "bin " << i << " beyond num_bins was written";
            EXPECT_EQ(bits(inplace[i]), bits(c.input[i])) << "bin " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Background,
    ::testing::Values(BgCase{"window_first_two", {5, 5, 1, 7}, 4, 0, 2, {0, 0, 0, 2}},
                      BgCase{"window_beyond_processed", {3, 4, 1, 1}, 2, 2, 2, {2, 3}},
                      BgCase{"empty_window_clears_all", {3, 4, 1, 1}, 4, 1, 0, {0, 0, 0, 0}},
                      BgCase{"nan_outside_window", {kNaN, 4, 1, 1}, 2, 2, 2, {0, 3}},
                      BgCase{"nan_inside_window", {3, 4, kNaN, 1}, 4, 1, 2, {0, 0, 0, 0}},
                      BgCase{"negative_zero_kept", {-0.0, 0.0, 0.0, 1}, 4, 1, 2, {-0.0, 0, 0, 1}},
                      BgCase{"window_overlaps_processed", {2, 4, 6, 8}, 4, 1, 2, {0, 0, 1, 3}},
                      // bg_first + bg_bins wraps to 1 < bg_first: nothing summed, 0/bg_bins = 0.
                      BgCase{"wrapping_window", {3, -4, 1, 1}, 4, 0xFFFFFFFFu, 2, {3, 0, 1, 1}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Background, ClearedBinsArePositiveZero)
{
    const double in[4] = {1, -3, 0.5, -0.25};
    double out[4];
    L_array_bg(in, 4, 2, 1, out); // background 0.5
    EXPECT_EQ(bits(out[0]), bits(0.5));
    EXPECT_EQ(bits(out[1]), 0u);
    EXPECT_EQ(bits(out[2]), 0u); // 0.5 - 0.5 = +0.0
    EXPECT_EQ(bits(out[3]), 0u);
}

TEST(Background, ZeroBinsWritesNothingButReadsTheWindow)
{
    const double in[3] = {1, 2, 3};
    double out[3] = {9, 9, 9};
    L_array_bg(in, 0, 0, 3, out);
    for (double v : out)
        EXPECT_EQ(v, 9.0);
}

TEST(Background, WindowSumIsInAscendingOrder)
{
    // 1e16 + 1 + 1 - 1e16 in ascending order is 0 (each 1 is lost), the
    // other way round it would be 2.
    const double in[5] = {100, 1e16, 1, 1, -1e16};
    double out[1];
    L_array_bg(in, 1, 1, 4, out);
    EXPECT_EQ(bits(out[0]), bits(100.0 - (((1e16 + 1) + 1) - 1e16) / 4.0));
}

} // namespace
