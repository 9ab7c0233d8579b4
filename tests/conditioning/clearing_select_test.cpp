// B_Correction tests the bins up to last_bin in one loop and clears the
// bins after it in another, without reading them.  Checked against the
// literal single loop bit for bit: every sign class of sample, kept bins
// holding any bit pattern (signalling NaNs and negative zero included),
// every kind of last bin, and the array placements a host may use, on counts
// around the vector widths.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kavo.h"
#include "literal/conditioning_literal.h"
#include "support/bits.h"

using kavo_test::bits;
using kavo_test::from_bits;
using kavo_test::hex;

namespace {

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

struct Placement {
    const char *name;
    int shift; // output = input + shift in one buffer; kSeparate for two arrays
};
constexpr int kSeparate = 1 << 20;
void PrintTo(const Placement &p, std::ostream *os)
{
    *os << p.name;
}

class ClearingSelect : public ::testing::TestWithParam<Placement> {};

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
    ::testing::Values(Placement{"separate", kSeparate}, Placement{"in_place", 0},
                      Placement{"output_one_ahead", 1}, Placement{"output_one_behind", -1},
                      Placement{"output_two_ahead", 2}, Placement{"output_two_behind", -2},
                      Placement{"output_three_ahead", 3}, Placement{"output_five_behind", -5}),
    [](const ::testing::TestParamInfo<Placement> &info) { return std::string(info.param.name); });

} // namespace
