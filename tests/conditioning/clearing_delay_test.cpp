/*
 * Checks B_Correction and Trigger_Delay on small inputs with results worked out by hand. A table
 * of cases drives one parameterised test, which clears each input twice, into a separate array and
 * over itself, because kept bins differ between the two: they show the pre-fill in one and the
 * sample in the other. Bit patterns are compared where the sign of a zero or the payload of a NaN
 * matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kavo.h"
#include "support/bits.h"

using kavo_test::bits;
using kavo_test::kInf;
using kavo_test::kNaN;

namespace {

struct ClearCase {
    const char *name;
    std::vector<double> input;
    unsigned int num_bins, last_bin;
    std::vector<double> mask_result; // output pre-filled with 9
    std::vector<double> inplace_result;
};
void PrintTo(const ClearCase &c, std::ostream *os)
{
    *os << c.name;
}

class Clearing : public ::testing::TestWithParam<ClearCase> {};

TEST_P(Clearing, MaskAndInPlace)
{
    const ClearCase &c = GetParam();
    std::vector<double> in = c.input, out(c.input.size(), 9.0);
    B_Correction(in.data(), c.num_bins, c.last_bin, out.data());
    std::vector<double> same = c.input;
    B_Correction(same.data(), c.num_bins, c.last_bin, same.data());
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(bits(in[i]), bits(c.input[i])) << "input changed at " << i;
        EXPECT_SAME(out[i], c.mask_result[i]) << "bin " << i;
        EXPECT_SAME(same[i], c.inplace_result[i]) << "bin " << i;
    }
}

// The bin at last_bin is still kept or cleared by its value: with last_bin 2, bin 1 is cleared for
// being negative and bin 3 for lying past the limit, though it holds 3. The 0xFFFFFFFF row keeps
// both bins; a limit computed as last_bin + 1 in 32 bits would wrap to 0 and clear them.
INSTANTIATE_TEST_SUITE_P(
    Cases, Clearing,
    ::testing::Values(
        ClearCase{"sign_and_position", {1, -1, 2, 3}, 4, 2, {9, 0, 9, 0}, {1, 0, 2, 0}},
        ClearCase{"last_bin_zero", {1, 2, 3}, 3, 0, {9, 0, 0}, {1, 0, 0}},
        ClearCase{"no_bins", {-1, -1}, 0, 0, {9, 9}, {-1, -1}},
        ClearCase{"nan_cleared_negative_zero_kept",
                  {kNaN, -0.0, -kInf, kInf},
                  4,
                  10,
                  {0, 9, 0, 9},
                  {0, -0.0, 0, kInf}},
        ClearCase{"last_bin_beyond_count", {1, 2}, 2, 0xFFFFFFFFu, {9, 9}, {1, 2}},
        ClearCase{"only_num_bins_touched", {-1, -1, -1}, 2, 5, {0, 0, 9}, {0, 0, -1}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Clearing, ClearedBinsArePositiveZero)
{
    // One bin for each reason to clear: negative, NaN, and past last_bin 1.
    double in[3] = {-1, kNaN, 5}, out[3] = {-7, -7, -7};
    B_Correction(in, 3, 1, out);
    for (double v : out)
        EXPECT_EQ(bits(v), 0u);
}

TEST(TriggerDelay, AddsPointFourWhenSet)
{
    EXPECT_EQ(bits(Trigger_Delay(0.0, 1)), bits(0.4));
    EXPECT_EQ(bits(Trigger_Delay(1.0, 1)), bits(1.0 + 0.4));
    EXPECT_EQ(bits(Trigger_Delay(-0.4, 0xFF)), bits(-0.4 + 0.4));
    EXPECT_EQ(bits(Trigger_Delay(3.0, 2)), bits(3.4)) << "a flag of 2 is true, nothing more";
    EXPECT_EQ(Trigger_Delay(kInf, 1), kInf);
}

TEST(TriggerDelay, UnchangedWhenClear)
{
    for (double v : {0.0, -0.0, 1.5, kInf, -kInf, 1e308})
        EXPECT_EQ(bits(Trigger_Delay(v, 0)), bits(v));
    // A NaN compares unequal even to itself, so the payload has to be checked through the bits.
    const double nan_with_payload = kavo_test::from_bits(0x7FF8000000000123ull);
    EXPECT_EQ(bits(Trigger_Delay(nan_with_payload, 0)), bits(nan_with_payload));
}

} // namespace
