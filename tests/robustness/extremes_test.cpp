// Arguments at the extremes: counts of INT32_MIN, zero and below, with
// which no array may be touched; bin positions of 1e300, infinities and NaN,
// which the bin rounding must saturate (or send to bin 0) without an
// undefined conversion or an overflow of the index arithmetic; wavelengths
// whose integer part does not fit 32 bits.  Arrays that must not be touched
// are pointers into a region of memory that faults on any access, so a stray
// read or write ends the test program.  Under UndefinedBehaviorSanitizer an
// out-of-range double-to-integer conversion or a signed overflow also ends
// it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kavo.h"
#include "robustness/protected_memory.h"
#include "support/bits.h"

using kavo_test::bits;
using kavo_test::kInf;
using kavo_test::kNaN;

namespace {

constexpr double kHuge = 1e300;

// none() points into the middle of memory that may be neither read nor
// written, so accesses before and after the pointer fault alike.
class Extremes : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(region_.ok() && region_.no_access(0)) << "no inaccessible memory";
    }
    double *none() { return region_.page(0) + kavo_test::ProtectedPages::kDoublesPerPage / 2; }
    kavo_test::ProtectedPages region_{1};
};

// ---- Counts with which nothing is touched ----------------------------------

constexpr int32_t kNoCounts[] = {INT32_MIN, INT32_MIN + 1, -1000000, -1, 0};

TEST_F(Extremes, SignedCountsOfZeroOrLessTouchNoArray)
{
    for (const int32_t n : kNoCounts) {
        SCOPED_TRACE(n);
        EXPECT_EQ(L_Si_to_RCS(none(), n, 0.0075, 1, none()), n);
        RCS_LRCS(none(), n, none());
        kavo(none(), n, 288.15, 1013.0, none());
        EXPECT_EQ(Create_Alti(n, 0.0075, 0.0, none()), 0);
        Acof(none(), n, 0.0075, none());
        Array_Derivative(none(), n, 0.0075, 1.0, 2.0, none());
        Array_Derivative(none(), n, 0.0075, 1.0, 2.0, none() + 1); // would overlap partially
        EXPECT_EQ(bits(Array_Integral(none(), n, 0.0075)), 0u);
        // No reference bin lies in [0, num_bins): nothing read, nothing cleared.
        Klet(none(), none(), none(), n, 0.05, 0.0075, 1.0, 0.02, 0.0);
    }
    EXPECT_EQ(bits(Array_Integral(none(), 1, 0.0075)), 0u); // one value, no interval
}

// The scratch array of a partial overlap takes (count + 2) * 8 bytes, worked
// out in 64 bits: for count = INT32_MAX that is 16 GiB, beyond a 32-bit
// address space, so nothing may be read or written (an int32 count + 2 would
// overflow, a 32-bit byte count wrap to a small block).  On a 64-bit host the
// allocation may succeed, and the caller would owe 16 GiB of arrays.
TEST_F(Extremes, DerivativeScratchBeyondThe32BitAddressSpace)
{
    if (sizeof(void *) >= 8)
        GTEST_SKIP() << "a 16 GiB scratch array fits a 64-bit address space";
    Array_Derivative(none(), INT32_MAX, 1.0, 0.0, 0.0, none() + 1);
}

TEST_F(Extremes, UnsignedCountsOfZeroAndEmptyOrWrappingWindowsTouchNoArray)
{
    for (const uint32_t first : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(first);
        L_array_bg(none(), 0, first, 0, none()); // empty window
        B_Correction(none(), 0, first, none());
    }
    // bg_first + bg_bins wraps past 2^32 - 1 to below bg_first: no bin summed.
    L_array_bg(none(), 0, 0xFFFFFFFFu, 2u, none());
    L_array_bg(none(), 0, 0x80000000u, 0x80000000u, none());
    L_array_bg(none(), 0, 0xFFFFFFF0u, 0xFFFFFFFFu, none());
}

// ---- Klet: reference bins beyond the arrays --------------------------------

struct KletBound {
    const char *name;
    double z_ref, bin_width, z_low;
};
void PrintTo(const KletBound &c, std::ostream *os)
{
    *os << c.name;
}

class KletOutOfRange : public Extremes, public ::testing::WithParamInterface<KletBound> {};

// k_ref = Round_To_Int(z_ref / bin_width) + 1 outside [0, num_bins): all
// num_bins bins +0.0, no input read (the inputs fault), nothing written past
// num_bins.
TEST_P(KletOutOfRange, ClearsEveryBinAndReadsNothing)
{
    const KletBound &c = GetParam();
    constexpr int32_t n = 8;
    std::vector<double> total(n + 2, 9.0);
    Klet(none(), none(), total.data(), n, c.z_ref, c.bin_width, 1.0, 0.02, c.z_low);
    for (int32_t i = 0; i < n; ++i)
        EXPECT_EQ(bits(total[i]), 0u) << "bin " << i;
    EXPECT_EQ(total[n], 9.0);
    EXPECT_EQ(total[n + 1], 9.0);
}

INSTANTIATE_TEST_SUITE_P(Bounds, KletOutOfRange,
                         ::testing::Values(
                             // Round_To_Int saturates at INT32_MAX; the + 1 must not overflow.
                             KletBound{"z_ref_1e300", kHuge, 0.0075, 0.0},
                             KletBound{"z_ref_inf", kInf, 0.0075, 0.0},
                             KletBound{"quotient_2_pow_31", 2147483648.0, 1.0, 0.0},
                             KletBound{"quotient_int32_max", 2147483646.0, 1.0, 0.0},
                             KletBound{"z_ref_minus_1e300", -kHuge, 0.0075, 0.0},
                             KletBound{"z_ref_minus_inf", -kInf, 0.0075, -kInf},
                             KletBound{"quotient_minus_2_pow_31", -2147483648.0, 1.0, -kHuge},
                             KletBound{"k_ref_minus_1", -1.0, 0.5, -10.0}, // Round_To_Int(-2) + 1
                             KletBound{"k_ref_num_bins", 7.0, 1.0, 0.0}, // Round_To_Int(7) + 1 = 8
                             KletBound{"zero_width", 1.0, 0.0, 0.0},     // 1 / 0 = inf
                             KletBound{"tiny_width", 0.05, 5e-324, 0.0}),
                         [](const auto &info) { return std::string(info.param.name); });

// k_low = Round_To_Int(z_low / bin_width) + 1 far below 0 retrieves from bin
// 0, exactly as k_low = 0 (z_low one bin below the ground) does; the inputs
// are read on bins 0 .. k_ref only.
TEST_F(Extremes, KletLowestBinFarBelowZeroRetrievesFromBinZero)
{
    constexpr int32_t n = 12;
    const double width = 0.0075, z_ref = 0.06; // k_ref = 9
    std::vector<double> lrcs(n), mol(n);
    for (int32_t i = 0; i < n; ++i) {
        lrcs[i] = 8.0 - 0.05 * i;
        mol[i] = 1.4e-8 - 1e-11 * i;
    }
    std::vector<double> from_zero(n, 9.0);
    Klet(lrcs.data(), mol.data(), from_zero.data(), n, z_ref, width, 1.2, 0.025, -width);
    ASSERT_NE(bits(from_zero[0]), 0u) << "bin 0 not retrieved with k_low = 0";
    for (const double z_low : {-kHuge, -kInf, -2147483648.0 * width, -1.0}) {
        SCOPED_TRACE(z_low);
        std::vector<double> got(n, 9.0);
        Klet(lrcs.data(), mol.data(), got.data(), n, z_ref, width, 1.2, 0.025, z_low);
        for (int32_t i = 0; i < n; ++i)
            EXPECT_EQ(bits(got[i]), bits(from_zero[i])) << "bin " << i;
    }
}

// A NaN altitude rounds to bin 0, so k = 1; a NaN width makes both bins 1.
TEST_F(Extremes, KletNaNPositionsRoundToBinZero)
{
    constexpr int32_t n = 6;
    std::vector<double> lrcs(n, 0.0), mol(n, 1e-4);
    std::vector<double> nan_low(n, 9.0), zero_low(n, 9.0), nan_width(n, 9.0);
    Klet(lrcs.data(), mol.data(), nan_low.data(), n, 0.004, 0.001, 1.0, 0.02, kNaN);
    Klet(lrcs.data(), mol.data(), zero_low.data(), n, 0.004, 0.001, 1.0, 0.02, 0.0);
    Klet(lrcs.data(), mol.data(), nan_width.data(), n, 0.004, kNaN, 1.0, 0.02, 0.0);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(bits(nan_low[i]), bits(zero_low[i])) << "bin " << i;
        EXPECT_EQ(bits(nan_width[i]), 0u) << "bin " << i; // k_low = k_ref = 1
    }
}

// ---- Layer coefficients: bins below 0 and far beyond -----------------------

struct LayerBound {
    const char *name;
    double z_low, z_high, bin_width;
    bool nan; // else -0.0 (an inverted layer)
};
void PrintTo(const LayerBound &c, std::ostream *os)
{
    *os << c.name;
}

class LayerOutOfRange : public Extremes, public ::testing::WithParamInterface<LayerBound> {};

// Neither routine reads a bin (the profiles fault): a layer that is not
// inverted and starts below bin 0 gives NaN, an inverted one -0.0, whatever
// the span, which reaches 2^32 - 1 bins and does not fit 32 bits.
TEST_P(LayerOutOfRange, ReadsNothing)
{
    const LayerBound &c = GetParam();
    const double s = Calc_S_coef(none(), c.z_low, c.z_high, c.bin_width);
    const double a = Calc_A_coef(none(), none(), c.z_low, c.z_high, c.bin_width);
    if (c.nan) {
        EXPECT_TRUE(std::isnan(s)) << kavo_test::hex(s);
        EXPECT_TRUE(std::isnan(a)) << kavo_test::hex(a);
    } else {
        EXPECT_EQ(bits(s), bits(-0.0)) << kavo_test::hex(s);
        EXPECT_EQ(bits(a), bits(-0.0)) << kavo_test::hex(a);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, LayerOutOfRange,
    ::testing::Values(LayerBound{"low_bin_minus_1", -0.02, 0.03, 0.01, true},
                      LayerBound{"low_minus_1e300", -kHuge, 0.03, 0.01, true},
                      LayerBound{"low_minus_inf", -kInf, 0.03, 0.01, true},
                      LayerBound{"whole_range", -kHuge, kHuge, 0.01,
                                 true}, // INT32_MIN .. INT32_MAX
                      LayerBound{"minus_inf_to_inf", -kInf, kInf, 0.01, true},
                      LayerBound{"single_bin_below_0", -0.05, -0.05, 0.01, true},
                      LayerBound{"both_below_0", -0.05, -0.02, 0.01, true},
                      LayerBound{"negative_width", 0.03, -0.01, -0.01, true}, // bins -3 .. 1
                      LayerBound{"zero_width", -1.0, 1.0, 0.0, true},         // -inf .. inf
                      LayerBound{"inverted_whole_range", kHuge, -kHuge, 0.01, false},
                      LayerBound{"inverted_inf", kInf, -kInf, 0.01, false},
                      LayerBound{"inverted_below_0", -0.02, -0.05, 0.01, false},
                      LayerBound{"inverted_nan_low", kNaN, -kHuge, 0.01, false}), // NaN is bin 0
    [](const auto &info) { return std::string(info.param.name); });

// NaN positions are bin 0: a NaN lower altitude is the layer from bin 0.
TEST_F(Extremes, LayerNaNLowerAltitudeIsBinZero)
{
    const double v[5] = {1, 2, 3, 4, 5}, tau[5] = {0, 0, 0, 0, 0};
    EXPECT_EQ(bits(Calc_S_coef(v, kNaN, 0.03, 0.01)), bits(Calc_S_coef(v, 0.0, 0.03, 0.01)));
    EXPECT_EQ(bits(Calc_A_coef(tau, v, kNaN, 0.03, 0.01)),
              bits(Calc_A_coef(tau, v, 0.0, 0.03, 0.01)));
}

// ---- Density at extreme altitudes ------------------------------------------

TEST_F(Extremes, DensityAtExtremeAltitudes)
{
    const double z[] = {kHuge, kInf, 72.0, -kHuge, -kInf, kNaN, 2147483648.0, -2147483649.0};
    double d[8];
    kavo(z, 8, 288.15, 1013.0, d);
    // 1e300, +inf and 2^31 km: the 71-km density, as 72 km gives it.
    EXPECT_EQ(bits(d[0]), bits(d[2]));
    EXPECT_EQ(bits(d[1]), bits(d[2]));
    EXPECT_EQ(bits(d[6]), bits(d[2]));
    EXPECT_GT(d[2], 1e15);
    // Far below the ground the 10.2-km exponential overflows to +inf.
    EXPECT_EQ(d[3], kInf);
    EXPECT_EQ(d[4], kInf);
    EXPECT_EQ(d[7], kInf);
    EXPECT_TRUE(std::isnan(d[5]));
}

// ---- Wavelengths whose integer part does not fit 32 bits -------------------

TEST_F(Extremes, WavelengthKeysBeyond32BitsAreUnknown)
{
    const double two32 = 4294967296.0;
    for (const double w :
         {3550.0 + two32, 3550.0 - two32, 5320.5 + two32, 2890.0 + 2.0 * two32,
          3870.0 + 1048576.0 * two32, 3550.0 - 4.0 * two32, 2147483648.0, -2147483648.0,
          -2147483648.5, -2147483649.0, 2147483647.9, 9.2233720368547758e18, 1.8446744073709552e19,
          kHuge, -kHuge, std::numeric_limits<double>::max(), kInf, -kInf, kNaN}) {
        SCOPED_TRACE(kavo_test::hex(w));
        double c = 7.0;
        Calc_Betray_Coef(w, &c);
        EXPECT_EQ(bits(c), bits(-1.0));
    }
    double c = 7.0;
    Calc_Betray_Coef(3550.0, &c); // the row itself still answers
    EXPECT_GT(c, 0.0);
}

} // namespace
