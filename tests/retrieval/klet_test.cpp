#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kavo.h"
#include "literal/retrieval_literal.h"
#include "support/bits.h"

using kavo_test::bits;
using kavo_test::hex;
using kavo_test::is_positive_zero;
using kavo_test::kInf;
using kavo_test::kNaN;
using kavo_test::same;

namespace {

// A plausible return: a decaying log signal with some structure, and a
// molecular backscatter (per cm per sr) falling with an 8-km scale height.
std::vector<double> smooth_lrcs(int n)
{
    std::vector<double> v(static_cast<size_t>(std::max(n, 0)));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = 14.0 - 0.02 * static_cast<double>(i) + 0.3 * std::sin(0.7 * static_cast<double>(i));
    return v;
}
std::vector<double> smooth_beta_mol(int n, double bin_width)
{
    std::vector<double> v(static_cast<size_t>(std::max(n, 0)));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = 1.5e-8 * std::exp(-(static_cast<double>(i) + 0.5) * bin_width / 8.0);
    return v;
}

// ---- The worked example ---------------------------------------------------

TEST(Klet, WorkedExample)
{
    // k_ref = 5, k_low = 2, h = 100, q = -4.968.
    const double lrcs[6] = {0, 0, 0, 0, 0, 0};
    const double mol[6] = {1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4};
    double out[6] = {9, 9, 9, 9, 9, 9};
    Klet(lrcs, mol, out, 6, 0.004, 0.001, 1.0, 0.02, 0.001);
    EXPECT_TRUE(is_positive_zero(out[0])) << hex(out[0]);
    EXPECT_TRUE(is_positive_zero(out[1])) << hex(out[1]);
    EXPECT_NEAR(out[2], 8.01463e-5, 0.5e-10);
    EXPECT_NEAR(out[3], 8.20440e-5, 0.5e-10);
    EXPECT_NEAR(out[4], 8.67669e-5, 0.5e-10);
    EXPECT_TRUE(is_positive_zero(out[5])) << hex(out[5]);

    // The intermediate values of the example, by hand: M = 0.01, 0.02, 0.03,
    // X = exp(M * 83.24), Y the trapezoid sums.
    double x_above = 1.0, y = 0.0;
    const double x_expected[3] = {2.29880, 5.28449, 12.1480};
    const double y_expected[3] = {164.940, 544.105, 1415.73};
    for (int j = 4; j >= 2; --j) {
        const double m = 0.01 * (5 - j);
        const double x = std::exp(m * 4.968 * 16.755);
        y += (x + x_above) * 50.0;
        x_above = x;
        EXPECT_NEAR(x, x_expected[4 - j], 0.5e-5 * x) << "X at bin " << j;
        EXPECT_NEAR(y, y_expected[4 - j], 0.5e-5 * y) << "Y at bin " << j;
        EXPECT_NEAR(out[j], x / (1.0 / 1e-4 + 2 * y / 0.02), 1e-14 * out[j]) << "bin " << j;
    }
}

// ---- Which bins are written, for in-range and clamped arguments -----------

struct BinCase {
    const char *name;
    int32_t num_bins;
    double z_ref, bin_width, z_low;
    int64_t k_ref; // expected reference bin
    int64_t first; // expected lowest retrieved bin (k_low, or 0 when k_low < 0)
};
void PrintTo(const BinCase &c, std::ostream *os)
{
    *os << c.name;
}

class KletBins : public ::testing::TestWithParam<BinCase> {};

// Bins first .. k_ref - 1 hold the retrieval, bit for bit what the literal
// form gives for a lowest bin of `first`; every other bin is +0.0 whatever
// the output held before.
TEST_P(KletBins, RetrievedRangeAndClearedBins)
{
    const BinCase &c = GetParam();
    const std::vector<double> lrcs = smooth_lrcs(c.num_bins);
    const std::vector<double> mol = smooth_beta_mol(c.num_bins, 0.0075);
    const double ratio = 1.3, bsc = 0.02;

    // The literal form with an in-range lowest altitude that gives `first`
    // (a width that is zero or not finite retrieves nothing in these cases).
    std::vector<double> expected(static_cast<size_t>(c.num_bins), 7.0);
    if (c.first < c.k_ref) {
        ASSERT_TRUE(std::isfinite(c.bin_width) && c.bin_width != 0.0);
        const double z_low_lit = (static_cast<double>(c.first) - 1.0) * c.bin_width;
        ASSERT_EQ(kavo_literal::round_to_int(z_low_lit / c.bin_width) + 1, c.first);
        kavo_literal::klet(lrcs.data(), mol.data(), expected.data(), c.num_bins, c.z_ref,
                           c.bin_width, ratio, bsc, z_low_lit);
    }

    for (double before : {9.0, -0.0, kNaN, -kInf}) {
        SCOPED_TRACE("output held " + hex(before));
        std::vector<double> out(static_cast<size_t>(c.num_bins), before);
        Klet(lrcs.data(), mol.data(), out.data(), c.num_bins, c.z_ref, c.bin_width, ratio, bsc,
             c.z_low);
        for (int64_t i = 0; i < c.num_bins; ++i) {
            const double v = out[static_cast<size_t>(i)];
            if (i >= c.first && i < c.k_ref) {
                EXPECT_TRUE(std::isfinite(v) && v > 0.0) << "bin " << i << " " << hex(v);
                EXPECT_EQ(bits(v), bits(expected[static_cast<size_t>(i)])) << "bin " << i;
            } else {
                EXPECT_TRUE(is_positive_zero(v)) << "bin " << i << " " << hex(v);
            }
        }
    }
}

constexpr double kW = 0.0078125; // 2^-7: quotients of multiples of it are exact

INSTANTIATE_TEST_SUITE_P(
    Cases, KletBins,
    ::testing::Values(BinCase{"worked_example_layout", 6, 0.004, 0.001, 0.001, 5, 2},
                      BinCase{"one_bin", 6, 0.004, 0.001, 0.003, 5, 4},
                      BinCase{"low_equal_ref_retrieves_nothing", 6, 0.004, 0.001, 0.004, 5, 5},
                      BinCase{"low_above_ref_retrieves_nothing", 6, 0.002, 0.001, 0.004, 3, 5},
                      BinCase{"low_zero_starts_at_bin_1", 6, 0.004, 0.001, 0.0, 5, 1},
                      BinCase{"ref_quotient_4_5_rounds_down", 8, 4.5 * kW, kW, 0.0, 5, 1},
                      BinCase{"ref_quotient_4_51_rounds_up", 8, 4.51 * kW, kW, 0.0, 6, 1},
                      BinCase{"low_quotient_2_5_rounds_down", 8, 6.0 * kW, kW, 2.5 * kW, 7, 3},
                      BinCase{"low_quotient_2_51_rounds_up", 8, 6.0 * kW, kW, 2.51 * kW, 7, 4},
                      BinCase{"ref_on_last_bin", 7, 0.005, 0.001, 0.001, 6, 2},
                      BinCase{"ref_on_bin_0_retrieves_nothing", 6, -0.0015, 0.001, -1e300, 0, 0},
                      BinCase{"negative_ref_truncates_to_bin_1", 6, -0.0009, 0.001, -0.003, 1, 0},
                      BinCase{"long_profile", 2000, 14.0, 0.0075, 0.2, 1868, 28},
                      // lowest bin below 0: retrieved from bin 0, as with k_low = 0
                      BinCase{"low_below_zero", 6, 0.004, 0.001, -0.005, 5, 0},
                      BinCase{"low_minus_1e300", 6, 0.004, 0.001, -1e300, 5, 0},
                      BinCase{"low_minus_inf", 6, 0.004, 0.001, -kInf, 5, 0},
                      BinCase{"low_plus_inf_retrieves_nothing", 6, 0.004, 0.001, kInf, 5, 5},
                      BinCase{"low_nan_is_bin_1", 6, 0.004, 0.001, kNaN, 5, 1},
                      BinCase{"ref_nan_is_bin_1", 6, kNaN, 0.001, 0.0, 1, 1},
                      // bin widths that turn the quotients into NaN or zero
                      BinCase{"width_nan_retrieves_nothing", 6, 0.004, kNaN, 0.001, 1, 1},
                      BinCase{"width_inf_retrieves_nothing", 6, 0.004, kInf, 0.001, 1, 1},
                      BinCase{"width_zero_nan_quotients", 6, 0.0, 0.0, 0.0, 1, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Reference bin outside the output: nothing read ------------------------

struct OutsideCase {
    const char *name;
    int32_t num_bins;
    double z_ref, bin_width, z_low;
};
void PrintTo(const OutsideCase &c, std::ostream *os)
{
    *os << c.name;
}

class KletOutside : public ::testing::TestWithParam<OutsideCase> {};

// The inputs are null: any read would fault.  The num_bins bins are +0.0 and
// the output beyond them is untouched.
TEST_P(KletOutside, ClearsTheBinsThereAreAndReadsNothing)
{
    const OutsideCase &c = GetParam();
    const size_t n = static_cast<size_t>(std::max(c.num_bins, 0));
    std::vector<double> out(n + 2, 9.0);
    Klet(nullptr, nullptr, out.data(), c.num_bins, c.z_ref, c.bin_width, 1.0, 0.02, c.z_low);
    for (size_t i = 0; i < n; ++i)
        EXPECT_TRUE(is_positive_zero(out[i])) << "bin " << i << " " << hex(out[i]);
    EXPECT_EQ(out[n], 9.0);
    EXPECT_EQ(out[n + 1], 9.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KletOutside,
    ::testing::Values(OutsideCase{"ref_at_num_bins", 6, 0.005, 0.001, 0.001},
                      OutsideCase{"ref_far_above", 6, 0.1, 0.001, 0.001},
                      OutsideCase{"ref_minus_one", 6, -0.002, 0.001, -0.004},
                      OutsideCase{"ref_negative", 6, -0.003, 0.001, 0.001},
                      OutsideCase{"ref_1e300", 6, 1e300, 0.001, 0.001},
                      OutsideCase{"ref_minus_1e300", 6, -1e300, 0.001, -kInf},
                      OutsideCase{"ref_inf", 6, kInf, 0.001, 0.001},
                      OutsideCase{"ref_minus_inf", 6, -kInf, 0.001, 0.001},
                      OutsideCase{"width_negative", 6, 0.004, -0.001, 0.001},
                      OutsideCase{"width_tiny", 6, 0.004, 1e-300, 0.001},
                      OutsideCase{"width_zero_positive_ref", 6, 0.004, 0.0, 0.001},
                      OutsideCase{"no_bins", 0, 0.004, 0.001, 0.001},
                      OutsideCase{"no_bins_ref_on_bin_0", 0, -0.0015, 0.001, -1.0},
                      OutsideCase{"negative_bins", -5, 0.004, 0.001, 0.001},
                      OutsideCase{"most_negative_bins", INT32_MIN, 0.004, 0.001, 0.001}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- The formula on small cases --------------------------------------------

TEST(Klet, OneBinFromTheTwoEndBins)
{
    // k_ref = 5, k_low = 4: M = h (mol[4] + mol[5]) / 2, Y = h (X[4] + X[5]) / 2.
    const double lrcs[6] = {0, 0, 0, 0, 11.5, 11.2};
    const double mol[6] = {0, 0, 0, 0, 1.4e-8, 1.3e-8};
    double out[6];
    const double h = 0.0075 * 100000.0, ratio = 1.05, bsc = 1.0 / 45.0;
    Klet(lrcs, mol, out, 6, 4.0 * 0.0075, 0.0075, ratio, bsc, 3.0 * 0.0075);
    const double m = h * (mol[4] + mol[5]) / 2;
    const double x4 = std::exp(lrcs[4]) * std::exp(-16.755 * (1.0 - 0.11936 / bsc) * m);
    const double x5 = std::exp(lrcs[5]);
    const double y = h * (x4 + x5) / 2;
    EXPECT_NEAR(out[4], x4 / (x5 / (ratio * mol[5]) + 2 * y / bsc), 1e-14 * out[4]);
    for (int i : {0, 1, 2, 3, 5})
        EXPECT_TRUE(is_positive_zero(out[i])) << "bin " << i;
}

// A zero width: 0 / 0 = NaN puts the reference on bin 1, -0.001 / 0 = -inf
// puts k_low at INT32_MIN + 1, so bin 0 is retrieved, with h = 0.
TEST(Klet, ZeroWidthRetrievesBin0WithZeroStep)
{
    const double lrcs[3] = {9.5, 9.25, 9.0};
    const double mol[3] = {2e-8, 1.9e-8, 1.8e-8};
    double out[3] = {7, 7, 7};
    Klet(lrcs, mol, out, 3, 0.0, 0.0, 1.1, 0.025, -0.001);
    const double x_ref = std::exp(lrcs[1]), b_ref = 1.1 * mol[1];
    const double m = (mol[1] + mol[0]) * 0.0 * 0.5 + 0.0;
    const double x = std::exp(m * (1.0 - 0.11936 / 0.025) * (-16.755)) * std::exp(lrcs[0]);
    const double y = (x + x_ref) * 0.0 * 0.5 + 0.0;
    EXPECT_EQ(bits(out[0]), bits(x / (x_ref / b_ref + 2 * y / 0.025)));
    EXPECT_TRUE(is_positive_zero(out[1]));
    EXPECT_TRUE(is_positive_zero(out[2]));
}

// bsc_to_ext = 0.11936 makes q exactly zero: X = exp(lrcs) and the molecular
// profile enters through b_ref alone.
TEST(Klet, StoredInverseMolecularRatioMakesQZero)
{
    const int n = 40;
    const std::vector<double> lrcs = smooth_lrcs(n);
    std::vector<double> mol = smooth_beta_mol(n, 0.0075);
    const double z_ref = 30 * 0.0075, z_low = 2 * 0.0075;
    std::vector<double> a(n), b(n), c(n);
    Klet(lrcs.data(), mol.data(), a.data(), n, z_ref, 0.0075, 1.2, 0.11936, z_low);

    std::vector<double> other = mol;
    for (int i = 0; i < n; ++i)
        if (i != 31)
            other[static_cast<size_t>(i)] *= 3.7;
    Klet(lrcs.data(), other.data(), b.data(), n, z_ref, 0.0075, 1.2, 0.11936, z_low);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(bits(a[static_cast<size_t>(i)]), bits(b[static_cast<size_t>(i)])) << "bin " << i;

    // X = exp(lrcs): the plain trapezoid retrieval.
    const double h = 0.0075 * 100000.0, b_ref = 1.2 * mol[31];
    double y = 0.0;
    for (int j = 30; j >= 3; --j) {
        y = (std::exp(lrcs[j]) + std::exp(lrcs[j + 1])) * h * 0.5 + y;
        const double expected = std::exp(lrcs[j]) / (std::exp(lrcs[31]) / b_ref + 2 * y / 0.11936);
        EXPECT_EQ(bits(a[static_cast<size_t>(j)]), bits(expected)) << "bin " << j;
    }

    // ...and b_ref does count.
    other = mol;
    other[31] *= 2.0;
    Klet(lrcs.data(), other.data(), c.data(), n, z_ref, 0.0075, 1.2, 0.11936, z_low);
    EXPECT_NE(c[10], a[10]);
}

// The output is cleared before the inputs are read: run in place on the log
// signal, the call sees a signal of zeros.
TEST(Klet, InPlaceOnTheSignalSeesTheClearedOutput)
{
    const int n = 12;
    std::vector<double> lrcs = smooth_lrcs(n), zeros(n, 0.0), expected(n);
    const std::vector<double> mol = smooth_beta_mol(n, 0.0075);
    Klet(zeros.data(), mol.data(), expected.data(), n, 0.06, 0.0075, 1.0, 0.02, 0.01);
    Klet(lrcs.data(), mol.data(), lrcs.data(), n, 0.06, 0.0075, 1.0, 0.02, 0.01);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(bits(lrcs[static_cast<size_t>(i)]), bits(expected[static_cast<size_t>(i)]))
            << "bin " << i;
}

// ---- Bit identity with the literal form -----------------------------------

// One random in-range call: widths, references, ratios and special values
// drawn so that the recurrences meet overflow, zero and NaN as well as
// ordinary returns.
struct RandomCall {
    int32_t num_bins;
    double z_ref, bin_width, ratio_ref, bsc_to_ext, z_low;
    std::vector<double> lrcs, beta_mol;
};

RandomCall random_call(std::mt19937_64 &rng)
{
    std::uniform_real_distribution<double> u(0.0, 1.0);
    auto pick = [&](const std::vector<double> &v) {
        return v[static_cast<size_t>(rng() % v.size())];
    };
    RandomCall c;
    c.num_bins = 1 + static_cast<int32_t>(rng() % 400);
    const double widths[] = {0.0075, 0.003, 0.015, 0.001, 0.0375, kW, 0.00375};
    c.bin_width = (rng() % 4 == 0) ? 1e-4 + 0.1 * u(rng) : widths[rng() % 7];

    // Reference and lowest bins in range; fractions of exactly one half too.
    for (;;) {
        const double k = static_cast<double>(rng() % static_cast<uint64_t>(c.num_bins)) - 1.0;
        const double f = (rng() % 5 == 0) ? 0.5 : u(rng) - 0.5;
        c.z_ref = (k + f) * c.bin_width;
        const int64_t k_ref = kavo_literal::round_to_int(c.z_ref / c.bin_width) + 1;
        if (k_ref < 0 || k_ref >= c.num_bins)
            continue;
        const double kl = static_cast<double>(rng() % static_cast<uint64_t>(k_ref + 2)) - 1.0;
        c.z_low = (rng() % 10 == 0) ? 0.0 : (kl + u(rng) - 0.5) * c.bin_width;
        const int64_t k_low = kavo_literal::round_to_int(c.z_low / c.bin_width) + 1;
        if (k_low < 0 && k_low < k_ref)
            continue;
        break;
    }
    c.ratio_ref = pick({1.0, 1.0, 1.0 + 2.0 * u(rng), 1.0 + 30.0 * u(rng), 0.0, kNaN, kInf});
    c.bsc_to_ext = pick({0.02, 0.11936, 1.0 / 30.0, 0.05, 0.0125, 0.2, 0.01 + 0.1 * u(rng),
                         1.0 / (20.0 + 100.0 * u(rng)), 0.0, -0.02, kInf, kNaN});
    // Besides plausible values: sums that overflow when multiplied by h but
    // not when halved first, and subnormal ones, where (s * h) * 0.5 and
    // s * (h * 0.5) part.
    const double h = c.bin_width * 100000.0;
    const double mol0 = pick({1.5e-8, 3e-8, 1e-4, 1e-2, 5e-3 * u(rng), 1.25e308 / h, 1e-318});
    c.lrcs.resize(static_cast<size_t>(c.num_bins));
    c.beta_mol.resize(static_cast<size_t>(c.num_bins));
    const double slope = 0.05 * u(rng), offset = pick({0.0, 10.0, 20.0 * u(rng), 700.0, -700.0});
    for (size_t i = 0; i < c.lrcs.size(); ++i) {
        const double z = (static_cast<double>(i) + 0.5) * c.bin_width;
        c.lrcs[i] = offset - slope * static_cast<double>(i) + 0.5 * (u(rng) - 0.5);
        c.beta_mol[i] = mol0 * std::exp(-z / 8.0) * (1.0 + 0.01 * (u(rng) - 0.5));
    }
    // A few special values in some of the calls.
    if (rng() % 4 == 0) {
        const double specials[] = {kNaN, kInf, -kInf, 0.0, -0.0, 800.0, -800.0, 5e-324, -1e-8};
        for (int s = 0; s < 3; ++s) {
            const size_t i = static_cast<size_t>(rng() % c.lrcs.size());
            if (rng() % 2)
                c.lrcs[i] = specials[rng() % 9];
            else
                c.beta_mol[i] = specials[rng() % 9];
        }
    }
    return c;
}

TEST(Klet, BitIdenticalToTheLiteralForm)
{
    std::mt19937_64 rng(20240611);
    int retrieved_calls = 0, finite_bins = 0;
    for (int t = 0; t < 3000; ++t) {
        const RandomCall c = random_call(rng);
        std::vector<double> got(c.beta_mol.size(), kNaN), want(c.beta_mol.size(), -1.0);
        Klet(c.lrcs.data(), c.beta_mol.data(), got.data(), c.num_bins, c.z_ref, c.bin_width,
             c.ratio_ref, c.bsc_to_ext, c.z_low);
        kavo_literal::klet(c.lrcs.data(), c.beta_mol.data(), want.data(), c.num_bins, c.z_ref,
                           c.bin_width, c.ratio_ref, c.bsc_to_ext, c.z_low);
        bool any = false;
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_TRUE(same(got[i], want[i]))
                << "call " << t << " bin " << i << ": got " << hex(got[i]) << ", literal "
                << hex(want[i]) << "\n num_bins " << c.num_bins << " z_ref " << hex(c.z_ref)
                << " bin_width " << hex(c.bin_width) << " z_low " << hex(c.z_low) << " ratio "
                << hex(c.ratio_ref) << " bsc_to_ext " << hex(c.bsc_to_ext);
            if (got[i] != 0.0) {
                any = true;
                finite_bins += std::isfinite(got[i]) ? 1 : 0;
            }
        }
        retrieved_calls += any ? 1 : 0;
    }
    // The draw is meant to exercise the recurrences, not only the clearing.
    EXPECT_GT(retrieved_calls, 2000);
    EXPECT_GT(finite_bins, 25000);
}

} // namespace
