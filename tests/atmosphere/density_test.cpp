// kavo: the densities of the layered model at the listed altitudes, the
// dependence on the ground values, in-place use, the whole-step counts and
// the shared step states checked bit for bit against the literal
// per-altitude evaluation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kavo.h"
#include "literal/atmosphere_literal.h"
#include "support/bits.h"
#include "support/named_case.h"
#include "support/protected_memory.h"

using kavo_test::bits;
using kavo_test::hex;
using kavo_test::kInf;
using kavo_test::kNaN;
using kavo_test::same;

namespace {

double density(double z, double T0 = 288.15, double P0 = 1013.0)
{
    double out = 0.0;
    kavo(&z, 1, T0, P0, &out);
    return out;
}

std::vector<double> densities(const std::vector<double> &z, double T0, double P0)
{
    std::vector<double> out(z.size());
    kavo(z.data(), static_cast<int32_t>(z.size()), T0, P0, out.data());
    return out;
}

// Half a unit in the fourth significant digit of a value given to four
// digits, with room for the decimal itself not being a double.
double four_digit_tolerance(double expected)
{
    const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(expected))) - 3.0);
    return 0.5 * unit * (1.0 + 1e-9);
}

// ---- Values at the listed altitudes -----------------------------------------

struct DensityCase : kavo_test::Named {
    double z, T0, P0;
    double expected; // four significant digits
};

class DensityValue : public ::testing::TestWithParam<DensityCase> {};

TEST_P(DensityValue, FourSignificantDigits)
{
    const DensityCase &c = GetParam();
    EXPECT_NEAR(density(c.z, c.T0, c.P0), c.expected, four_digit_tolerance(c.expected));
}

constexpr double kStd = 288.15, kGround = 1013.0;

INSTANTIATE_TEST_SUITE_P(
    Listed, DensityValue,
    ::testing::Values(
        // below 1 km: the 10.2-km exponential, negative altitudes included
        DensityCase{{"ground"}, 0.0, kStd, kGround, 2.547e19},
        DensityCase{{"z0_5"}, 0.5, kStd, kGround, 2.425e19},
        DensityCase{{"below_ground"}, -1.0, kStd, kGround, 2.809e19},
        // layer 1: whole steps, an exact .5 rounding down, partial steps both ways
        DensityCase{{"z1_one_step"}, 1.0, kStd, kGround, 2.309e19},
        DensityCase{{"z2_5_two_steps_up"}, 2.5, kStd, kGround, 1.986e19},
        DensityCase{{"z2_51_three_steps_down"}, 2.51, kStd, kGround, 1.981e19},
        DensityCase{{"z5"}, 5.0, kStd, kGround, 1.522e19},
        DensityCase{{"z10_blend_start"}, 10.0, kStd, kGround, 8.481e18},
        DensityCase{{"z11"}, 11.0, kStd, kGround, 7.469e18},
        DensityCase{{"z11_99"}, 11.99, kStd, kGround, 6.392e18},
        // the density rises across 12 km
        DensityCase{{"z12"}, 12.0, kStd, kGround, 6.482e18},
        // layer 2: nine whole steps, then ten to 21 km and a step down
        DensityCase{{"z20_4"}, 20.4, kStd, kGround, 1.733e18},
        DensityCase{{"z20_5"}, 20.5, kStd, kGround, 1.711e18},
        DensityCase{{"z25"}, 25.0, kStd, kGround, 8.333e17},
        DensityCase{{"z60"}, 60.0, kStd, kGround, 6.441e15},
        DensityCase{{"z71"}, 71.0, kStd, kGround, 1.483e15},
        DensityCase{{"z71_99"}, 71.99, kStd, kGround, 1.281e15},
        // 72 km and above: the 71-km density
        DensityCase{{"z72"}, 72.0, kStd, kGround, 1.483e15},
        DensityCase{{"z80"}, 80.0, kStd, kGround, 1.483e15},
        DensityCase{{"z1000"}, 1000.0, kStd, kGround, 1.483e15},
        // a warm ground
        DensityCase{{"warm_ground"}, 0.0, 300.0, kGround, 2.446e19},
        DensityCase{{"warm_z11_99"}, 11.99, 300.0, kGround, 6.497e18},
        DensityCase{{"warm_z12"}, 12.0, 300.0, kGround, 6.482e18},
        DensityCase{{"cold_thin_z12"}, 12.0, 230.0, 700.0, 6.482e18}),
    kavo_test::CaseName{});

TEST(Density, RisesAcross12Km)
{
    EXPECT_LT(density(11.99), density(12.0));
    EXPECT_LT(density(std::nextafter(12.0, 0.0)), density(12.0));
}

TEST(Density, From72KmUpEqualsThe71KmDensityExactly)
{
    const double at71 = density(71.0);
    for (double z : {72.0, 72.5, 80.0, 1000.0, 2147483648.0, 1e300, kInf})
        EXPECT_EQ(bits(density(z)), bits(at71)) << "z = " << z;
    EXPECT_NE(bits(density(std::nextafter(72.0, 0.0))), bits(at71));
}

TEST(Density, NaNAltitudeGivesNaN)
{
    EXPECT_TRUE(std::isnan(density(kNaN)));
    EXPECT_TRUE(std::isnan(density(-kNaN)));
}

// Far below the ground the 10.2-km exponential overflows to +inf.
TEST(Density, FarBelowTheGroundOverflowsToInfinity)
{
    for (double z : {-2147483649.0, -1e300, -kInf})
        EXPECT_EQ(density(z), kInf) << "z = " << z;
}

// ---- Ground temperature and pressure ------------------------------------------

std::vector<double> random_altitudes(double lo, double hi, int count, unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    std::vector<double> z(count);
    for (double &v : z)
        v = u(gen);
    return z;
}

TEST(Density, From12KmUpIndependentOfTheGroundValues)
{
    std::vector<double> z = random_altitudes(12.0, 100.0, 4000, 12);
    for (double t : {12.0, 21.0, 33.0, 48.0, 52.0, 72.0, 12.5, 19.5, 71.0})
        z.push_back(t);
    const std::vector<double> reference = densities(z, 288.15, 1013.0);
    for (const auto &g : {std::pair{300.0, 1013.0}, std::pair{250.0, 600.0},
                          std::pair{320.0, 1100.0}, std::pair{288.15, 506.5}}) {
        const std::vector<double> got = densities(z, g.first, g.second);
        for (size_t j = 0; j < z.size(); ++j)
            ASSERT_EQ(bits(got[j]), bits(reference[j]))
                << "z = " << z[j] << " T0 = " << g.first << " P0 = " << g.second;
    }
}

// Halving the pressure halves the ground density exactly, and every step
// below 12 km scales with it; from 12 km up nothing changes.
TEST(Density, HalfThePressureHalvesEveryResultBelow12Km)
{
    std::vector<double> z = random_altitudes(-2.0, 100.0, 4000, 506);
    for (double t : {-1.0, 0.0, 0.5, 1.0, 2.5, 10.0, 11.0, 11.99, 12.0, 20.5, 71.0, 72.0})
        z.push_back(t);
    for (double T0 : {288.15, 300.0}) {
        const std::vector<double> full = densities(z, T0, 1013.0);
        const std::vector<double> half = densities(z, T0, 506.5);
        for (size_t j = 0; j < z.size(); ++j) {
            const double expected = (z[j] < 12.0) ? full[j] * 0.5 : full[j];
            ASSERT_EQ(bits(half[j]), bits(expected)) << "z = " << z[j] << " T0 = " << T0;
        }
    }
}

TEST(Density, WarmerGroundThinsTheAirBelow12Km)
{
    EXPECT_LT(density(0.0, 300.0), density(0.0, 288.15));
    EXPECT_LT(density(5.0, 300.0), density(5.0, 288.15));
    EXPECT_LT(density(11.99, 288.15), density(11.99, 300.0)) << "a warm column is deeper";
}

// ---- Calls ---------------------------------------------------------------------

TEST(Density, InPlaceGivesTheSameResults)
{
    std::vector<double> z = random_altitudes(-2.0, 100.0, 3000, 7);
    z.insert(z.end(), {kNaN, 12.0, 72.0, 20.5, 2.5});
    const std::vector<double> separate = densities(z, 288.15, 1013.0);
    std::vector<double> buffer = z;
    kavo(buffer.data(), static_cast<int32_t>(buffer.size()), 288.15, 1013.0, buffer.data());
    for (size_t j = 0; j < z.size(); ++j)
        ASSERT_TRUE(same(buffer[j], separate[j])) << "z = " << z[j];
}

// Densities written over altitudes not yet read (the output a few bins,
// or more than a batch of the library's evaluation, ahead of the input, or
// behind it) are read back as altitudes, bin by bin, as the literal loop
// does on the same memory.
TEST(Density, PartlyOverlappingArraysGoBinByBin)
{
    constexpr int32_t n = 600;
    std::vector<double> z = random_altitudes(-2.0, 100.0, n + 300, 11);
    for (const int shift : {1, 3, 256, 257, 290})
        for (const bool output_ahead : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << "shift " << shift << (output_ahead ? " ahead" : " behind"));
            std::vector<double> lib = z, lit = z;
            const size_t in = output_ahead ? 0 : shift, out = output_ahead ? shift : 0;
            kavo(lib.data() + in, n, 288.15, 1013.0, lib.data() + out);
            for (size_t j = 0; j < static_cast<size_t>(n); ++j)
                lit[out + j] = kavo_literal::density(lit[in + j], 288.15, 1013.0);
            for (size_t i = 0; i < lib.size(); ++i)
                ASSERT_TRUE(same(lib[i], lit[i])) << "element " << i;
        }
}

// A count of zero or less touches neither array (both lie in memory that
// faults on any access).
TEST(Density, CountOfZeroOrLessTouchesNothing)
{
    kavo_test::NoAccessPage none;
    ASSERT_TRUE(none.ok()) << "no inaccessible memory";
    for (const int32_t count : {INT32_MIN, INT32_MIN + 1, -1000000, -5, -1, 0}) {
        SCOPED_TRACE(count);
        kavo(none.at(), count, 288.15, 1013.0, none.at());
    }
}

TEST(Density, WritesExactlyCountElements)
{
    const double z[4] = {0.0, 15.0, 40.0, 80.0};
    double out[5] = {-7.0, -7.0, -7.0, -7.0, -7.0};
    kavo(z, 4, 288.15, 1013.0, out);
    EXPECT_GT(out[3], 0.0);
    EXPECT_EQ(out[4], -7.0);
}

// ---- Whole-step counts ---------------------------------------------------------

// The count of every altitude is rounded inline, through the integral part
// and the fraction of the step position z - offset, and must round as the
// shared bin rounding does; the literal evaluation splits with modf.
struct Band : kavo_test::Named {
    double offset, lo, hi; // step position z - offset, band [lo, hi) km
    int max_steps;
    size_t exact_halves; // step positions of exactly k + 0.5 in the band
};

// Layer 4 has no exact half: 31.9999 has a set bit below the spacing of the
// doubles in [33, 48).
const Band kBands[] = {
    {{"layer1"}, 0.0, 1.0, 12.0, 11, 10},      {{"layer2"}, 10.9999, 12.0, 21.0, 10, 9},
    {{"layer3"}, 19.9999, 21.0, 33.0, 12, 11}, {{"layer4"}, 31.9999, 33.0, 48.0, 15, 0},
    {{"layer5"}, 46.9999, 48.0, 52.0, 4, 3},   {{"layer6"}, 50.9999, 52.0, 72.0, 20, 19}};

// Every altitude of the band within 24 doubles of a point where the step
// position is a whole number of steps plus one half.
std::vector<double> around_half_steps(const Band &b)
{
    std::vector<double> z;
    for (int k = 0; k <= b.max_steps; ++k) {
        double up = b.offset + (k + 0.5), down = up;
        for (int u = 0; u < 24; ++u) {
            for (double v : {up, down})
                if (v >= b.lo && v < b.hi)
                    z.push_back(v);
            up = std::nextafter(up, kInf);
            down = std::nextafter(down, -kInf);
        }
    }
    return z;
}

// The altitudes of the band whose step count rounds a fraction of exactly
// one half (and the count is not capped): the offset subtraction is exact in
// every band, so these are the z = offset + (k + 0.5) that are doubles.
std::vector<double> exact_half_altitudes(const Band &b)
{
    std::vector<double> z;
    for (int k = 0; k < b.max_steps; ++k) {
        const double v = b.offset + (k + 0.5);
        if (v >= b.lo && v < b.hi && v - b.offset == k + 0.5)
            z.push_back(v);
    }
    return z;
}

class StepCount : public ::testing::TestWithParam<Band> {
  protected:
    // kavo on all of z in one call, for two ground temperatures, against the
    // literal evaluation of each altitude.
    static void expect_literal(const std::vector<double> &z)
    {
        for (const double T0 : {288.15, 250.0}) {
            std::vector<double> all(z.size());
            kavo(z.data(), static_cast<int32_t>(z.size()), T0, 1013.0, all.data());
            for (size_t j = 0; j < z.size(); ++j) {
                const double want = kavo_literal::density(z[j], T0, 1013.0);
                ASSERT_TRUE(same(all[j], want))
                    << "z = " << hex(z[j]) << ", T0 = " << T0 << "\n  got      " << hex(all[j])
                    << "\n  literal  " << hex(want);
            }
        }
    }
};

TEST_P(StepCount, RoundsLikeTheLiteralAroundEveryHalfStep)
{
    const std::vector<double> z = around_half_steps(GetParam());
    ASSERT_GT(z.size(), 100u);
    expect_literal(z);
}

// A fraction of exactly one half rounds the count down: every layer but the
// fourth has such altitudes, and at each the density is the literal one.
TEST_P(StepCount, ExactHalfStepsRoundDown)
{
    const std::vector<double> z = exact_half_altitudes(GetParam());
    ASSERT_EQ(z.size(), GetParam().exact_halves);
    expect_literal(z);
}

INSTANTIATE_TEST_SUITE_P(Layers, StepCount, ::testing::ValuesIn(kBands), kavo_test::CaseName{});

// ---- Shared step states against the literal evaluation ----------------------

struct Ground : kavo_test::Named {
    double T0, P0;
};

// Altitudes on and next to every threshold and blend start, on whole
// kilometres, on step counts that round at exactly .5, and at random.
std::vector<double> probe_altitudes()
{
    std::vector<double> z = random_altitudes(-2.0, 100.0, 20000, 2024);
    auto with_neighbours = [&z](double v) {
        z.push_back(v);
        z.push_back(std::nextafter(v, -kInf));
        z.push_back(std::nextafter(v, kInf));
    };
    for (double t : {1.0, 12.0, 21.0, 33.0, 48.0, 52.0, 72.0}) // thresholds
        with_neighbours(t);
    for (double a : {10.0, 19.0, 31.0, 46.0, 50.0, 70.0}) // blend starts
        with_neighbours(a);
    for (double b : {0.0, 11.0, 20.0, 32.0, 47.0, 51.0, 71.0}) // bases, 71 km
        with_neighbours(b);
    for (int k = -2; k <= 100; ++k)
        z.push_back(k);
    for (double v : {0.0, -0.0, kNaN, kInf, -kInf, 20.4999, 20.5, 11.5, 11.99})
        z.push_back(v);

    for (const Band &b : kBands)
        for (double v : exact_half_altitudes(b))
            with_neighbours(v);
    return z;
}

class DensityAgainstLiteral : public ::testing::TestWithParam<Ground> {
  protected:
    void expect_literal(const std::vector<double> &z, const std::vector<double> &got,
                        const char *order)
    {
        const Ground &g = GetParam();
        int failures = 0;
        for (size_t j = 0; j < z.size() && failures < 10; ++j) {
            const double expected = kavo_literal::density(z[j], g.T0, g.P0);
            if (!same(got[j], expected)) {
                ++failures;
                ADD_FAILURE() << order << ": z = " << hex(z[j]) << "\n  got      " << hex(got[j])
                              << "\n  literal  " << hex(expected);
            }
        }
    }
};

TEST_P(DensityAgainstLiteral, BitIdenticalInEveryOrder)
{
    const Ground &g = GetParam();
    std::vector<double> z = probe_altitudes();
    expect_literal(z, densities(z, g.T0, g.P0), "mixed order");

    std::sort(z.begin(), z.end());
    expect_literal(z, densities(z, g.T0, g.P0), "ascending");
    std::reverse(z.begin(), z.end());
    expect_literal(z, densities(z, g.T0, g.P0), "descending");

    std::vector<double> one_by_one(z.size());
    for (size_t j = 0; j < z.size(); ++j)
        one_by_one[j] = density(z[j], g.T0, g.P0);
    expect_literal(z, one_by_one, "one altitude per call");
}

// The altitude grids of real records, ascending from the ground (and from
// below it) to above the model's top: most runs of such a grid share one
// layer and one step count, and the runs that do not straddle a step, a
// layer top or a blend start somewhere in every layer.
TEST_P(DensityAgainstLiteral, BitIdenticalOnOrderedGrids)
{
    const Ground &g = GetParam();
    for (const double w : {0.0015, 0.00375, 0.0075, 0.03, 0.25}) {
        for (const double base : {0.0, -0.4}) {
            std::vector<double> z;
            for (int k = 0; base + k * w < 80.0; ++k)
                z.push_back(base + k * w);
            expect_literal(z, densities(z, g.T0, g.P0), "ordered grid");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grounds, DensityAgainstLiteral,
    ::testing::Values(Ground{{"standard"}, 288.15, 1013.0}, Ground{{"warm"}, 300.0, 1013.0},
                      Ground{{"half_pressure"}, 288.15, 506.5}, Ground{{"cold_high"}, 250.0, 850.0},
                      Ground{{"hot_deep"}, 318.0, 1060.0}, Ground{{"polar"}, 233.15, 1030.0},
                      // layer-1 temperatures reach zero and below: infinities
                      // and NaNs, which must come out the same way
                      Ground{{"absurdly_cold"}, 39.0, 1013.0},
                      Ground{{"zero_kelvin"}, 0.0, 1013.0}),
    kavo_test::CaseName{});

} // namespace
