// Array_Derivative on separate arrays takes every derivative straight from
// the input; in place it forms blocks of derivatives before overwriting
// them, carrying the last value of each block over to the next.  Counts on
// and around the block boundaries, in place and separate, must equal the
// literal form through the extended sequence bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kavo.h"
#include "literal/calculus_literal.h"
#include "support/bits.h"
#include "support/random_profile.h"

using kavo_test::random_profile;

namespace {

class DerivativeBlocks : public ::testing::TestWithParam<int32_t> {};

TEST_P(DerivativeBlocks, InPlaceAndSeparateEqualTheLiteral)
{
    const int32_t n = GetParam();
    const std::vector<double> x = random_profile(static_cast<size_t>(n), 500u + n);
    const double spacing = 0.0075, before = -3.25, after = 1e-3;
    std::vector<double> want(x.size());
    kavo_literal::array_derivative(x.data(), n, spacing, before, after, want.data());

    std::vector<double> out(x.size());
    Array_Derivative(x.data(), n, spacing, before, after, out.data());
    std::vector<double> same = x;
    Array_Derivative(same.data(), n, spacing, before, after, same.data());
    for (int32_t i = 0; i < n; ++i) {
        ASSERT_SAME(out[i], want[i]) << "separate, element " << i;
        ASSERT_SAME(same[i], want[i]) << "in place, element " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, DerivativeBlocks,
                         ::testing::Values(1, 2, 3, 255, 256, 257, 258, 511, 512, 513, 769, 4099),
                         [](const ::testing::TestParamInfo<int32_t> &info) {
                             return "count" + std::to_string(info.param);
                         });

} // namespace
