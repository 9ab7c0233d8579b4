// L_array_bg: the window mean, formed first in every call, subtracted from
// the processed bins; negative and NaN differences cleared to +0.0.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <csignal>
#include <unistd.h>
#endif

#include "kavo.h"
#include "literal/conditioning_literal.h"
#include "support/bits.h"
#include "support/named_case.h"
#include "support/protected_memory.h"

using kavo_test::bits;
using kavo_test::hex;
using kavo_test::kNaN;

namespace {

struct BgCase : kavo_test::Named {
    std::vector<double> input;
    uint32_t num_bins, bg_first, bg_bins;
    std::vector<double> expected; // first num_bins bins of output
};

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
    ::testing::Values(BgCase{{"window_first_two"}, {5, 5, 1, 7}, 4, 0, 2, {0, 0, 0, 2}},
                      BgCase{{"window_beyond_processed"}, {3, 4, 1, 1}, 2, 2, 2, {2, 3}},
                      BgCase{{"empty_window_clears_all"}, {3, 4, 1, 1}, 4, 1, 0, {0, 0, 0, 0}},
                      BgCase{{"nan_outside_window"}, {kNaN, 4, 1, 1}, 2, 2, 2, {0, 3}},
                      BgCase{{"nan_inside_window"}, {3, 4, kNaN, 1}, 4, 1, 2, {0, 0, 0, 0}},
                      BgCase{{"negative_zero_kept"}, {-0.0, 0.0, 0.0, 1}, 4, 1, 2, {-0.0, 0, 0, 1}},
                      BgCase{{"window_overlaps_processed"}, {2, 4, 6, 8}, 4, 1, 2, {0, 0, 1, 3}},
                      // bg_first + bg_bins wraps to 1 < bg_first: nothing summed, 0/bg_bins = 0.
                      BgCase{{"wrapping_window"}, {3, -4, 1, 1}, 4, 0xFFFFFFFFu, 2, {3, 0, 1, 1}}),
    kavo_test::CaseName{});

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

TEST(Background, WindowSumIsInAscendingOrder)
{
    // 1e16 + 1 + 1 - 1e16 in ascending order is 0 (each 1 is lost), the
    // other way round it would be 2.
    const double in[5] = {100, 1e16, 1, 1, -1e16};
    double out[1];
    L_array_bg(in, 1, 1, 4, out);
    EXPECT_EQ(bits(out[0]), bits(100.0 - (((1e16 + 1) + 1) - 1e16) / 4.0));
}

// The mean is the sum divided by the bin count, not the sum times 1 / count:
// on these windows the two differ in the last bit.  Bin 0 holds twice the
// literal mean B, so that it comes out as 2B - mean, exactly (the operands
// are within a factor of two): B itself when the mean is B, B + an ulp when
// it is off by one.
TEST(Background, MeanIsTheSumOverTheCountBitForBit)
{
    const std::vector<std::vector<double>> windows = {
        {0.1, 0.2, 0.3},
        {0.1, 0.2, 0.3, 0.4, 0.7},
        {0.1, 0.2, 0.3, 0.4, 0.7, 1.1, 3.7},
        {0.1, 0.2, 0.3, 0.4, 0.7, 1.1, 1.3, 2.9, 3.7, 5.0}};
    for (const std::vector<double> &w : windows) {
        const uint32_t n = static_cast<uint32_t>(w.size());
        double sum = 0.0;
        for (double v : w)
            sum = sum + v;
        const double mean = sum / static_cast<double>(n);
        std::vector<double> in = {2.0 * mean};
        in.insert(in.end(), w.begin(), w.end());
        double got = -1.0, want = -1.0;
        L_array_bg(in.data(), 1, 1, n, &got);
        kavo_literal::l_array_bg(in.data(), 1, 1, n, &want);
        EXPECT_EQ(bits(want), bits(mean));
        EXPECT_EQ(bits(got), bits(want))
            << n << " bins: got " << hex(got) << ", literal " << hex(want);
    }
}

// The count is unsigned: a window of 2^31 bins from 2^31 wraps to an end of
// 0, sums nothing and gives +0.0 / 2147483648.0 = +0.0, which leaves a -0.0
// sample -0.0 (a signed count, -2^31, would give a -0.0 mean and turn it
// into +0.0).
TEST(Background, WindowOf2Pow31BinsHasAPositiveZeroMean)
{
    const double in[2] = {-0.0, 1.5};
    double out[2] = {9.0, 9.0};
    L_array_bg(in, 2, 0x80000000u, 0x80000000u, out);
    EXPECT_EQ(bits(out[0]), bits(-0.0)) << hex(out[0]);
    EXPECT_EQ(bits(out[1]), bits(1.5));
    double in_place[1] = {-0.0};
    L_array_bg(in_place, 1, 0xC0000000u, 0x80000000u, in_place);
    EXPECT_EQ(bits(in_place[0]), bits(-0.0)) << hex(in_place[0]);
}

// No bins to process, and windows that are empty or wrap: neither array is
// touched (both lie in memory that faults on any access).
TEST(Background, NoBinsAndNoWindowTouchNeitherArray)
{
    kavo_test::NoAccessPage none;
    ASSERT_TRUE(none.ok()) << "no inaccessible memory";
    for (const uint32_t first : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(first);
        L_array_bg(none.at(), 0, first, 0, none.at()); // empty window
    }
    // bg_first + bg_bins wraps past 2^32 - 1 to below bg_first: no bin summed.
    L_array_bg(none.at(), 0, 0xFFFFFFFFu, 2u, none.at());
    L_array_bg(none.at(), 0, 0x80000000u, 0x80000000u, none.at());
    L_array_bg(none.at(), 0, 0xFFFFFFF0u, 0xFFFFFFFFu, none.at());
}

// With no bins to process the output is left alone: it faults on any
// access, and the call returns.
TEST(Background, ZeroBinsWritesNothing)
{
    kavo_test::NoAccessPage none;
    ASSERT_TRUE(none.ok()) << "no inaccessible memory";
    const double window[3] = {1, 2, 3};
    L_array_bg(window, 0, 0, 3, none.at());
}

#if defined(__linux__)

constexpr int kFaulted = 42;

void exit_on_fault(int)
{
    _exit(kFaulted);
}

int read_an_inaccessible_window()
{
    kavo_test::NoAccessPage window;
    if (!window.ok())
        return 1;
    // Before any sanitizer's own handler, which would report the fault.
    struct sigaction action = {};
    action.sa_handler = exit_on_fault;
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
    double out[1] = {9.0};
    L_array_bg(window.at(), 0, 0, 3, out);
    return 0;
}

// ...but the window is still read: in memory that faults on any access it
// makes the call fault (in a child process, which reports the fault by its
// exit status).
TEST(BackgroundDeathTest, ZeroBinsStillReadsTheWindow)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(read_an_inaccessible_window()), ::testing::ExitedWithCode(kFaulted), "");
}

#endif

} // namespace
