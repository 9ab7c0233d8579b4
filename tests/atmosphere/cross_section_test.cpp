// Calc_Betray_Coef: the five rows, rows chosen by the integer part and
// computed with the wavelength as passed, and the -1.0 sentinel for every
// other wavelength, the ones without a 32-bit integer part included.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "frame/elementary.h"
#include "kavo.h"
#include "support/bits.h"
#include "support/named_case.h"

using kavo_test::bits;
using kavo_test::hex;
using kavo_test::kInf;
using kavo_test::kNaN;

namespace {

constexpr double kUnwritten = 12345.0;

double cross_section(double wavelength)
{
    double out = kUnwritten;
    Calc_Betray_Coef(wavelength, &out);
    return out;
}

struct RowCase : kavo_test::Named {
    double wavelength;
    double expected; // ten significant digits
};

class CrossSectionRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(CrossSectionRow, TenSignificantDigits)
{
    const RowCase &c = GetParam();
    const double unit = std::pow(10.0, std::floor(std::log10(c.expected)) - 9.0);
    EXPECT_NEAR(cross_section(c.wavelength), c.expected, 0.5 * unit * (1.0 + 1e-6));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CrossSectionRow,
    ::testing::Values(RowCase{{"uv289"}, 2890.0, 5.540190592e-29},
                      RowCase{{"uv299"}, 2990.0, 5.471847481e-29},
                      RowCase{{"uv355"}, 3550.0, 3.128950727e-22},
                      RowCase{{"uv387"}, 3870.0, 2.204021951e-22},
                      RowCase{{"green532"}, 5320.0, 5.882298334e-23},
                      // the row by the integer part, the formula with the wavelength itself
                      RowCase{{"uv355_and_a_half"}, 3550.5, 3.127188558e-22},
                      RowCase{{"green532_top_of_row"}, 5320.999, 5.87788205e-23},
                      RowCase{{"uv289_and_0_7"}, 2890.7, 5.540035246e-29}),
    kavo_test::CaseName{});

// The two laws in the order they are written: each step rounded to double,
// the powers by the library's own functions.
TEST(CrossSection, LawsInTheirWrittenOrder)
{
    for (double w : {2890.0, 2890.25, 2890.999}) {
        const double p = kv::pow(10000.0 / w, 0.11578);
        EXPECT_EQ(bits(cross_section(w)), bits(p * 4.79852164e-29)) << hex(w);
    }
    for (double w : {2990.0, 2990.5}) {
        const double p = kv::pow(10000.0 / w, 0.108761);
        EXPECT_EQ(bits(cross_section(w)), bits(p * 4.79852164e-29)) << hex(w);
    }
    const struct {
        double w, c;
    } fourth[] = {{3550.0, 0.001795357339048}, {3550.75, 0.001795357339048},
                  {3870.0, 0.001790707782},    {3870.5, 0.001790707782},
                  {5320.0, 0.001748202034122}, {5320.999, 0.001748202034122}};
    for (const auto &f : fourth) {
        const double numerator = (f.c * f.c) * 100000.0;
        const double denominator = kv::pow4(f.w * 1e-8) * 6.48619e38;
        EXPECT_EQ(bits(cross_section(f.w)), bits(numerator / denominator)) << hex(f.w);
    }
}

class CrossSectionUnknown : public ::testing::TestWithParam<kavo_test::Row<double>> {};

TEST_P(CrossSectionUnknown, WritesMinusOne)
{
    const double w = GetParam().value;
    EXPECT_EQ(bits(cross_section(w)), 0xBFF0000000000000ull) << hex(w);
}

constexpr double k2Pow32 = 4294967296.0;

INSTANTIATE_TEST_SUITE_P(
    Sentinel, CrossSectionUnknown,
    ::testing::ValuesIn(kavo_test::rows<double>(
        "case",
        {// just outside the rows
         3549.999, 2889.9999999999995, 2891.0, 2991.0, 3871.0, 5321.0, 5319.999,
         // zero, negative and tiny wavelengths
         0.0, -0.0, -0.5, -3550.0, -2890.5, 5e-324, 532.0, 53200.0,
         // the largest magnitudes that have a 32-bit integer part
         2147483647.75, -2147483647.75,
         // none: a conversion that wraps modulo 2^32 would land on a row
         // (2^32 + 2890, -2^32 + 3550)
         kNaN, -kNaN, kInf, -kInf, 2147483648.0, -2147483648.0, 2147483648.0 + 2890.0,
         k2Pow32 + 2890.0, -k2Pow32 + 3550.0, 1e300, -1e300,
         // rows again modulo 2^32 and 2^64, and magnitudes on either side of
         // the 32-bit limits
         3550.0 + k2Pow32, 5320.5 + k2Pow32, 2890.0 + 2.0 * k2Pow32, 3870.0 + 1048576.0 * k2Pow32,
         3550.0 - 4.0 * k2Pow32, -2147483648.5, -2147483649.0, 2147483647.9, 9.2233720368547758e18,
         1.8446744073709552e19, std::numeric_limits<double>::max()})),
    kavo_test::CaseName{});

} // namespace
