// The host's one copy of the library's bin rounding: the bin it ends a
// layer on and the reference bin it takes are the ones the exports take
// (read back from Calc_S_coef and Klet), and it rounds NaN and values
// beyond the 32-bit range to a bin as the library does.
#include "bins.h"

#include <kavo.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The bin Calc_S_coef ends a layer on, read back from its result: with
// values[i] = i and a layer from bin 0, the sum of 0 .. k divided by k is
// (k + 1) / 2.
int32_t library_layer_bin(double z, double w)
{
    std::vector<double> v(64);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<double>(i);
    return static_cast<int32_t>(2.0 * Calc_S_coef(v.data(), 0.0, z, w) - 1.0);
}

// The reference bin Klet takes, read back from its output: with z_low = 0
// (bin 1) the retrieved bins run from 1 to the reference bin - 1.
int32_t library_reference_bin(double z, double w)
{
    const int n = 64;
    std::vector<double> lrcs(n, 0.0), mol(n, 1e-8), out(n);
    Klet(lrcs.data(), mol.data(), out.data(), n, z, w, 1.0, 0.02, 0.0);
    int32_t last = 0;
    for (int i = 0; i < n; ++i)
        if (out[i] != 0.0)
            last = i;
    return last + 1;
}

TEST(Bins, HostRoundingPicksTheExportsBins)
{
    // Quotients at and around the half-bin, with bin widths that are not
    // exact in binary.
    const double widths[] = {0.0075, 0.003, 0.015, 1.0};
    const double quotients[] = {2.4, 2.5, 2.51, 2.6, 7.0, 10.5, 10.500000001, 20.49, 0.0};
    for (double w : widths)
        for (double q : quotients) {
            const double z = q * w;
            SCOPED_TRACE("z = " + std::to_string(z) + ", w = " + std::to_string(w));
            if (kr::layer_bin(z, w) >= 1) { // a layer of one bin divides by zero
                EXPECT_EQ(kr::layer_bin(z, w), library_layer_bin(z, w));
            }
            if (kr::klet_bin(z, w) >= 2) { // at least one retrieved bin to see
                EXPECT_EQ(kr::klet_bin(z, w), library_reference_bin(z, w));
            }
        }
    EXPECT_EQ(kr::round_to_int(-0.7), 0);
    EXPECT_EQ(kr::round_to_int(-2.6), -2);
    EXPECT_EQ(kr::round_to_int(NAN), 0);
    EXPECT_EQ(kr::round_to_int(1e300), INT32_MAX);
    EXPECT_EQ(kr::round_to_int(-1e300), INT32_MIN);
    EXPECT_EQ(kr::klet_bin(1e300, 1.0), int64_t{INT32_MAX} + 1);
}

} // namespace
