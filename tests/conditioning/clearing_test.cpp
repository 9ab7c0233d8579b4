// B_Correction: bins that are negative or NaN, or beyond last_bin, are
// cleared to +0.0; every other bin of the output is left as it was.  It
// tests the bins up to last_bin in one loop and clears the bins after it in
// another, without reading them; checked against the literal single loop
// bit for bit as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kavo.h"
#include "literal/conditioning_literal.h"
#include "support/bits.h"
#include "support/named_case.h"
#include "support/protected_memory.h"

using kavo_test::bits;
using kavo_test::from_bits;
using kavo_test::hex;
using kavo_test::kInf;
using kavo_test::kNaN;

namespace {

struct ClearCase : kavo_test::Named {
    std::vector<double> input;
    unsigned int num_bins, last_bin;
    std::vector<double> mask_result; // output pre-filled with 9
    std::vector<double> inplace_result;
};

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

INSTANTIATE_TEST_SUITE_P(
    Cases, Clearing,
    ::testing::Values(
        ClearCase{{"sign_and_position"}, {1, -1, 2, 3}, 4, 2, {9, 0, 9, 0}, {1, 0, 2, 0}},
        ClearCase{{"last_bin_zero"}, {1, 2, 3}, 3, 0, {9, 0, 0}, {1, 0, 0}},
        ClearCase{{"no_bins"}, {-1, -1}, 0, 0, {9, 9}, {-1, -1}},
        ClearCase{{"nan_cleared_negative_zero_kept"},
                  {kNaN, -0.0, -kInf, kInf},
                  4,
                  10,
                  {0, 9, 0, 9},
                  {0, -0.0, 0, kInf}},
        ClearCase{{"last_bin_beyond_count"}, {1, 2}, 2, 0xFFFFFFFFu, {9, 9}, {1, 2}},
        ClearCase{{"only_num_bins_touched"}, {-1, -1, -1}, 2, 5, {0, 0, 9}, {0, 0, -1}}),
    kavo_test::CaseName{});

TEST(Clearing, ClearedBinsArePositiveZero)
{
    double in[3] = {-1, kNaN, 5}, out[3] = {-7, -7, -7};
    B_Correction(in, 3, 1, out);
    for (double v : out)
        EXPECT_EQ(bits(v), 0u);
}

// No bins: neither array is touched, whatever the last bin (both lie in
// memory that faults on any access).
TEST(Clearing, NoBinsTouchNeitherArray)
{
    kavo_test::NoAccessPage none;
    ASSERT_TRUE(none.ok()) << "no inaccessible memory";
    for (const uint32_t last : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(last);
        B_Correction(none.at(), 0, last, none.at());
    }
}

// ---- The two loops against the literal single loop --------------------------

// Samples of every class that the sign test sees.
double sample(std::mt19937_64 &rng)
{
    static const double kinds[] = {1.0, 2.5e-310, 0.0, -0.0, -1.0, -2.5e-310, 1e308, -1e308};
    switch (rng() % 6) {
    case 0:
        return from_bits(0x7FF8000000000000u | (rng() & 0xFFFFFFFFFFFFu)); // quiet NaN
    case 1:
        return from_bits(0xFFF0000000000001u | (rng() & 0x7FFFFFFFFFFFu)); // signalling, negative
    case 2:
        return kinds[rng() % 8];
    default:
        return from_bits(rng()); // any pattern
    }
}

struct Placement : kavo_test::Named {
    int shift; // output = input + shift in one buffer; kSeparate for two arrays
};
constexpr int kSeparate = 1 << 20;

class ClearingSelect : public ::testing::TestWithParam<Placement> {};

// Every sign class of sample, kept bins holding any bit pattern (signalling
// NaNs and negative zero included), every kind of last bin, and the array
// placements a host may use, on counts around the vector widths.
TEST_P(ClearingSelect, EqualsTheConditionalClearing)
{
    const int shift = GetParam().shift;
    std::mt19937_64 rng(77u + static_cast<unsigned>(shift + 8));
    for (const uint32_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 17u, 33u, 1000u}) {
        for (const uint32_t last :
             {0u, 1u, n / 2, n - 2, n - 1, n, n + 5, UINT32_MAX - 1, UINT32_MAX}) {
            // Room before and after the arrays, kept as they were by both.
            const size_t margin = 8, size = n + 2 * margin;
            std::vector<double> a(size), b(size), c(size), d(size);
            for (size_t i = 0; i < size; ++i) {
                a[i] = sample(rng);
                b[i] = sample(rng);
            }
            c = a;
            d = b;
            double *in_lib = a.data() + margin, *in_lit = c.data() + margin;
            double *out_lib = (shift == kSeparate) ? b.data() + margin : in_lib + shift;
            double *out_lit = (shift == kSeparate) ? d.data() + margin : in_lit + shift;
            B_Correction(in_lib, n, last, out_lib);
            kavo_literal::b_correction(in_lit, n, last, out_lit);
            for (size_t i = 0; i < size; ++i) {
                ASSERT_EQ(bits(a[i]), bits(c[i]))
                    << "n " << n << " last_bin " << last << ", input buffer slot " << i << ": got "
                    << hex(a[i]) << ", literal " << hex(c[i]);
                ASSERT_EQ(bits(b[i]), bits(d[i]))
                    << "n " << n << " last_bin " << last << ", output buffer slot " << i << ": got "
                    << hex(b[i]) << ", literal " << hex(d[i]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Placements, ClearingSelect,
    ::testing::Values(Placement{{"separate"}, kSeparate}, Placement{{"in_place"}, 0},
                      Placement{{"output_one_ahead"}, 1}, Placement{{"output_one_behind"}, -1},
                      Placement{{"output_two_ahead"}, 2}, Placement{{"output_two_behind"}, -2},
                      Placement{{"output_three_ahead"}, 3}, Placement{{"output_five_behind"}, -5}),
    kavo_test::CaseName{});

} // namespace
