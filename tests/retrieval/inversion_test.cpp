// Klet: the Fernald-Klett backward inversion.  Which bins are written for
// in-range and clamped reference and lowest bins, the reference outside the
// output (nothing read), the formula on small cases, bit identity with the
// literal form on random calls, on retrieval ranges around the block
// boundaries of the recurrence and with the output over either input, and
// the lidar equation forward and back again.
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
#include "support/named_case.h"
#include "support/protected_memory.h"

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

struct BinCase : kavo_test::Named {
    int32_t num_bins;
    double z_ref, bin_width, z_low;
    int64_t k_ref; // expected reference bin
    int64_t first; // expected lowest retrieved bin (k_low, or 0 when k_low < 0)
};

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
    ::testing::Values(
        BinCase{{"worked_example_layout"}, 6, 0.004, 0.001, 0.001, 5, 2},
        BinCase{{"one_bin"}, 6, 0.004, 0.001, 0.003, 5, 4},
        BinCase{{"low_equal_ref_retrieves_nothing"}, 6, 0.004, 0.001, 0.004, 5, 5},
        BinCase{{"low_above_ref_retrieves_nothing"}, 6, 0.002, 0.001, 0.004, 3, 5},
        BinCase{{"low_zero_starts_at_bin_1"}, 6, 0.004, 0.001, 0.0, 5, 1},
        BinCase{{"ref_quotient_4_5_rounds_down"}, 8, 4.5 * kW, kW, 0.0, 5, 1},
        BinCase{{"ref_quotient_4_51_rounds_up"}, 8, 4.51 * kW, kW, 0.0, 6, 1},
        BinCase{{"low_quotient_2_5_rounds_down"}, 8, 6.0 * kW, kW, 2.5 * kW, 7, 3},
        BinCase{{"low_quotient_2_51_rounds_up"}, 8, 6.0 * kW, kW, 2.51 * kW, 7, 4},
        BinCase{{"ref_on_last_bin"}, 7, 0.005, 0.001, 0.001, 6, 2},
        BinCase{{"ref_on_bin_0_retrieves_nothing"}, 6, -0.0015, 0.001, -1e300, 0, 0},
        BinCase{{"negative_ref_truncates_to_bin_1"}, 6, -0.0009, 0.001, -0.003, 1, 0},
        BinCase{{"long_profile"}, 2000, 14.0, 0.0075, 0.2, 1868, 28},
        // lowest bin below 0: retrieved from bin 0, as with k_low = 0
        BinCase{{"low_below_zero"}, 6, 0.004, 0.001, -0.005, 5, 0},
        BinCase{{"low_minus_1e300"}, 6, 0.004, 0.001, -1e300, 5, 0},
        BinCase{{"low_minus_inf"}, 6, 0.004, 0.001, -kInf, 5, 0},
        BinCase{{"low_plus_inf_retrieves_nothing"}, 6, 0.004, 0.001, kInf, 5, 5},
        BinCase{{"low_nan_is_bin_1"}, 6, 0.004, 0.001, kNaN, 5, 1},
        BinCase{{"ref_nan_is_bin_1"}, 6, kNaN, 0.001, 0.0, 1, 1},
        // bin widths that turn the quotients into NaN or zero
        BinCase{{"width_nan_retrieves_nothing"}, 6, 0.004, kNaN, 0.001, 1, 1},
        BinCase{{"width_inf_retrieves_nothing"}, 6, 0.004, kInf, 0.001, 1, 1},
        BinCase{{"width_zero_nan_quotients"}, 6, 0.0, 0.0, 0.0, 1, 1},
        BinCase{{"width_nan_low_zero"}, 6, 0.004, kNaN, 0.0, 1, 1},
        // k_ref = 9; lowest bins far below 0, as with k_low = 0
        BinCase{{"w7_5m_low_minus_1e300"}, 12, 0.06, 0.0075, -1e300, 9, 0},
        BinCase{{"w7_5m_low_minus_inf"}, 12, 0.06, 0.0075, -kInf, 9, 0},
        BinCase{
            {"w7_5m_low_quotient_minus_2_pow_31"}, 12, 0.06, 0.0075, -2147483648.0 * 0.0075, 9, 0},
        BinCase{{"w7_5m_low_minus_1_km"}, 12, 0.06, 0.0075, -1.0, 9, 0}),
    kavo_test::CaseName{});

// ---- Reference bin outside the output: nothing read ------------------------

struct OutsideCase : kavo_test::Named {
    int32_t num_bins;
    double z_ref, bin_width, z_low;
};

class KletOutside : public ::testing::TestWithParam<OutsideCase> {};

// k_ref = Round_To_Int(z_ref / bin_width) + 1 outside [0, num_bins): the
// inputs lie in memory that faults on any access, so any read ends the
// program; the num_bins bins are +0.0 and the output beyond them is
// untouched.
TEST_P(KletOutside, ClearsTheBinsThereAreAndReadsNothing)
{
    const OutsideCase &c = GetParam();
    kavo_test::NoAccessPage none;
    ASSERT_TRUE(none.ok()) << "no inaccessible memory";
    const size_t n = static_cast<size_t>(std::max(c.num_bins, 0));
    std::vector<double> out(n + 2, 9.0);
    Klet(none.at(), none.at(), out.data(), c.num_bins, c.z_ref, c.bin_width, 1.0, 0.02, c.z_low);
    for (size_t i = 0; i < n; ++i)
        EXPECT_TRUE(is_positive_zero(out[i])) << "bin " << i << " " << hex(out[i]);
    EXPECT_EQ(out[n], 9.0);
    EXPECT_EQ(out[n + 1], 9.0);
}

constexpr double kHuge = 1e300;

INSTANTIATE_TEST_SUITE_P(
    Cases, KletOutside,
    ::testing::Values(OutsideCase{{"ref_at_num_bins"}, 6, 0.005, 0.001, 0.001},
                      OutsideCase{{"ref_far_above"}, 6, 0.1, 0.001, 0.001},
                      OutsideCase{{"ref_minus_one"}, 6, -0.002, 0.001, -0.004},
                      OutsideCase{{"ref_negative"}, 6, -0.003, 0.001, 0.001},
                      OutsideCase{{"ref_1e300"}, 6, 1e300, 0.001, 0.001},
                      OutsideCase{{"ref_minus_1e300"}, 6, -1e300, 0.001, -kInf},
                      OutsideCase{{"ref_inf"}, 6, kInf, 0.001, 0.001},
                      OutsideCase{{"ref_minus_inf"}, 6, -kInf, 0.001, 0.001},
                      OutsideCase{{"width_negative"}, 6, 0.004, -0.001, 0.001},
                      OutsideCase{{"width_tiny"}, 6, 0.004, 1e-300, 0.001},
                      OutsideCase{{"width_zero_positive_ref"}, 6, 0.004, 0.0, 0.001},
                      OutsideCase{{"no_bins"}, 0, 0.004, 0.001, 0.001},
                      OutsideCase{{"no_bins_ref_on_bin_0"}, 0, -0.0015, 0.001, -1.0},
                      OutsideCase{{"negative_bins"}, -5, 0.004, 0.001, 0.001},
                      OutsideCase{{"most_negative_bins"}, INT32_MIN, 0.004, 0.001, 0.001},
                      // no reference bin lies in [0, num_bins) for a count of zero or less
                      OutsideCase{{"no_bins_ref_bin_8"}, 0, 0.05, 0.0075, 0.0},
                      OutsideCase{{"minus_1_bins"}, -1, 0.05, 0.0075, 0.0},
                      OutsideCase{{"minus_1000000_bins"}, -1000000, 0.05, 0.0075, 0.0},
                      OutsideCase{{"int32_min_plus_1_bins"}, INT32_MIN + 1, 0.05, 0.0075, 0.0},
                      OutsideCase{{"int32_min_bins_ref_bin_8"}, INT32_MIN, 0.05, 0.0075, 0.0},
                      // Round_To_Int saturates at INT32_MAX; the + 1 must not overflow.
                      OutsideCase{{"z_ref_1e300"}, 8, kHuge, 0.0075, 0.0},
                      OutsideCase{{"z_ref_inf"}, 8, kInf, 0.0075, 0.0},
                      OutsideCase{{"quotient_2_pow_31"}, 8, 2147483648.0, 1.0, 0.0},
                      OutsideCase{{"quotient_int32_max"}, 8, 2147483646.0, 1.0, 0.0},
                      OutsideCase{{"z_ref_minus_1e300"}, 8, -kHuge, 0.0075, 0.0},
                      OutsideCase{{"z_ref_minus_inf"}, 8, -kInf, 0.0075, -kInf},
                      OutsideCase{{"quotient_minus_2_pow_31"}, 8, -2147483648.0, 1.0, -kHuge},
                      OutsideCase{{"k_ref_minus_1"}, 8, -1.0, 0.5, -10.0}, // Round_To_Int(-2) + 1
                      OutsideCase{{"k_ref_num_bins"}, 8, 7.0, 1.0, 0.0}, // Round_To_Int(7) + 1 = 8
                      OutsideCase{{"zero_width"}, 8, 1.0, 0.0, 0.0},     // 1 / 0 = inf
                      OutsideCase{{"tiny_width"}, 8, 0.05, 5e-324, 0.0}),
    kavo_test::CaseName{});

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
    const double x_ref = kv::exp(lrcs[1]), b_ref = 1.1 * mol[1];
    const double m = (mol[1] + mol[0]) * 0.0 * 0.5 + 0.0;
    const double x = kv::exp(m * (1.0 - 0.11936 / 0.025) * (-16.755)) * kv::exp(lrcs[0]);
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
        y = (kv::exp(lrcs[j]) + kv::exp(lrcs[j + 1])) * h * 0.5 + y;
        const double expected = kv::exp(lrcs[j]) / (kv::exp(lrcs[31]) / b_ref + 2 * y / 0.11936);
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

// ---- Blocks of the recurrence and overlapping outputs ------------------------

// Klet forms the quotients of a block of bins together, after the block's
// recurrence; only when the output overlaps an input does each bin finish
// before the next is read.  Retrieval ranges on and around the block
// boundaries, and outputs placed over either input at every shift near the
// retrieved bins, must equal the literal form (run with the same placement)
// bit for bit.

constexpr double kWidth = 0.0075, kRatio = 1.3, kBscToExt = 0.025;

// A decaying log signal with noise and, now and then, a special value; a
// molecular backscatter per cm per sr.
void fill(std::mt19937_64 &rng, std::vector<double> &lrcs, std::vector<double> &beta_mol)
{
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    for (size_t i = 0; i < lrcs.size(); ++i) {
        const double z = (static_cast<double>(i) + 0.5) * kWidth;
        lrcs[i] = 12.0 - 0.01 * static_cast<double>(i) + 0.4 * u(rng);
        beta_mol[i] = 1.5e-8 * std::exp(-z / 8.0) * (1.0 + 0.02 * u(rng));
    }
    const double specials[] = {kNaN, kInf, -kInf, 0.0, -0.0, 750.0, -750.0};
    for (int s = 0; s < 2; ++s) {
        const size_t i = static_cast<size_t>(rng() % lrcs.size());
        lrcs[i] = specials[rng() % 7];
    }
}

// z_ref and z_low for the reference bin k_ref and the lowest bin k_low (the
// bin of an altitude being one above its rounded quotient).
double altitude_of_bin(int32_t k)
{
    return (static_cast<double>(k) - 1.0 + 0.25) * kWidth;
}

class KletRange : public ::testing::TestWithParam<kavo_test::Row<int32_t>> {};

// Retrieved bins k_low .. k_ref - 1: GetParam() of them.
TEST_P(KletRange, EqualsTheLiteralOnEveryBin)
{
    const int32_t count = GetParam().value;
    std::mt19937_64 rng(900u + static_cast<unsigned>(count));
    for (const int32_t k_low : {0, 1, 7}) {
        const int32_t k_ref = k_low + count, n = k_ref + 1 + static_cast<int32_t>(rng() % 5);
        std::vector<double> lrcs(static_cast<size_t>(n)), mol(lrcs.size());
        fill(rng, lrcs, mol);
        std::vector<double> got(lrcs.size(), 9.0), want(lrcs.size(), 9.0);
        const double z_ref = altitude_of_bin(k_ref), z_low = altitude_of_bin(k_low);
        Klet(lrcs.data(), mol.data(), got.data(), n, z_ref, kWidth, kRatio, kBscToExt, z_low);
        kavo_literal::klet(lrcs.data(), mol.data(), want.data(), n, z_ref, kWidth, kRatio,
                           kBscToExt, z_low);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_TRUE(same(got[i], want[i])) << "k_low " << k_low << ", bin " << i << ": got "
                                               << hex(got[i]) << ", literal " << hex(want[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, KletRange,
                         ::testing::ValuesIn(kavo_test::rows<int32_t>(
                             "bins", {1, 2, 63, 64, 65, 127, 128, 129, 191, 192, 193, 1000})),
                         kavo_test::CaseName{});

struct Overlap : kavo_test::Named {
    bool over_signal; // beta_total over lrcs, else over beta_mol
    int32_t count;    // retrieved bins
};

class KletOverlap : public ::testing::TestWithParam<Overlap> {};

// beta_total = input + shift inside one buffer, for every shift from well
// below to well above the retrieved bins.  The literal form, which finishes
// each bin before reading the next, runs on a copy with the same placement.
TEST_P(KletOverlap, EqualsTheLiteralWithTheSamePlacement)
{
    const Overlap &o = GetParam();
    const int32_t k_low = 2, k_ref = k_low + o.count, n = k_ref + 3;
    const int32_t reach = n + 2; // shifts -reach .. reach
    std::mt19937_64 rng(31u + static_cast<unsigned>(o.count));
    std::vector<double> lrcs0(static_cast<size_t>(n)), mol0(lrcs0.size());
    fill(rng, lrcs0, mol0);
    const double z_ref = altitude_of_bin(k_ref), z_low = altitude_of_bin(k_low);

    for (int32_t shift = -reach; shift <= reach; ++shift) {
        // The shared buffer holds the overlapped input at [reach].
        std::vector<double> buffer(static_cast<size_t>(n + 2 * reach), 5.0);
        const std::vector<double> &shared = o.over_signal ? lrcs0 : mol0;
        std::copy(shared.begin(), shared.end(), buffer.begin() + reach);
        std::vector<double> other = o.over_signal ? mol0 : lrcs0;
        std::vector<double> buffer_lit = buffer, other_lit = other;

        double *in = buffer.data() + reach, *in_lit = buffer_lit.data() + reach;
        if (o.over_signal) {
            Klet(in, other.data(), in + shift, n, z_ref, kWidth, kRatio, kBscToExt, z_low);
            kavo_literal::klet(in_lit, other_lit.data(), in_lit + shift, n, z_ref, kWidth, kRatio,
                               kBscToExt, z_low);
        } else {
            Klet(other.data(), in, in + shift, n, z_ref, kWidth, kRatio, kBscToExt, z_low);
            kavo_literal::klet(other_lit.data(), in_lit, in_lit + shift, n, z_ref, kWidth, kRatio,
                               kBscToExt, z_low);
        }
        for (size_t i = 0; i < buffer.size(); ++i)
            ASSERT_TRUE(same(buffer[i], buffer_lit[i]))
                << "shift " << shift << ", buffer slot " << i << ": got " << hex(buffer[i])
                << ", literal " << hex(buffer_lit[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, KletOverlap,
                         ::testing::Values(Overlap{{"over_signal_short"}, true, 5},
                                           Overlap{{"over_signal_blocks"}, true, 70},
                                           Overlap{{"over_molecular_short"}, false, 5},
                                           Overlap{{"over_molecular_blocks"}, false, 70}),
                         kavo_test::CaseName{});

// ---- The lidar equation forward, then Klet back ------------------------------

// A range-corrected signal is built from a known atmosphere: molecules from
// the library's own density profile and 532-nm cross-section, aerosol in a
// boundary layer and an elevated layer with a constant lidar ratio S_a.  Its
// logarithm, inverted with the true reference ratio and bsc_to_ext = 1 / S_a,
// must give back the true total backscatter on the retrieved bins, within the
// error of the trapezoid rule and of the stored constants 16.755 and 0.11936.

const double kPi = std::acos(-1.0);
constexpr double kCmPerKm = 100000.0;

// Aerosol backscatter (per cm per sr) at altitude z (km), and its integral
// from the ground (per sr, the altitude in cm): a boundary layer with a
// logistic top at 1.5 km (0.15-km edge) and a Gaussian layer at 3.5 km
// (0.25 km wide).  About 0.24 of aerosol optical depth at S_a = 50 sr.
constexpr double kBl = 2e-8, kBlTop = 1.5, kBlEdge = 0.15;
constexpr double kLayer = 3e-8, kLayerAt = 3.5, kLayerWidth = 0.25;

double aerosol(double z)
{
    const double g = (z - kLayerAt) / kLayerWidth;
    return kBl / (1.0 + std::exp((z - kBlTop) / kBlEdge)) + kLayer * std::exp(-0.5 * g * g);
}
double aerosol_integral(double z)
{
    const double bl = z - kBlEdge * std::log1p(std::exp((z - kBlTop) / kBlEdge)) +
                      kBlEdge * std::log1p(std::exp(-kBlTop / kBlEdge));
    const double r2 = std::sqrt(2.0) * kLayerWidth;
    const double layer = kLayerWidth * std::sqrt(kPi / 2.0) *
                         (std::erf((z - kLayerAt) / r2) - std::erf(-kLayerAt / r2));
    return (kBl * bl + kLayer * layer) * kCmPerKm;
}

struct Profile {
    double bin_width = 0, z_ref = 0, z_low = 0, ratio_ref = 0, bsc_to_ext = 0;
    int32_t num_bins = 0;
    int64_t k_ref = 0, k_low = 0;
    std::vector<double> lrcs, beta_mol, beta_true;
};

// Bin i covers altitudes i * w .. (i + 1) * w, sampled at its centre.  The
// molecular backscatter is density (cm^-3) x cross-section (cm^2 sr^-1): the
// cross-section comes back times 100000, so divide by 100000.  Its integral
// for the optical depth is taken by Simpson's rule on 32 sub-steps per bin;
// the aerosol one is exact.  s_m is the molecular extinction-to-backscatter
// ratio the signal is made with.
Profile make_profile(double w, double s_a, double s_m)
{
    Profile p;
    p.bin_width = w;
    p.z_ref = 8.0;
    p.z_low = 0.3;
    p.bsc_to_ext = 1.0 / s_a;
    p.k_ref = kavo_literal::round_to_int(p.z_ref / w) + 1;
    p.k_low = kavo_literal::round_to_int(p.z_low / w) + 1;
    p.num_bins = static_cast<int32_t>(p.k_ref + 8);
    const size_t n = static_cast<size_t>(p.num_bins);

    double cross_section = 0.0;
    Calc_Betray_Coef(5320.0, &cross_section);
    const int sub = 32;
    const size_t fine = n * sub + 1;
    std::vector<double> z(fine), density(fine);
    for (size_t k = 0; k < fine; ++k)
        z[k] = static_cast<double>(k) * w / sub;
    kavo(z.data(), static_cast<int32_t>(fine), 288.15, 1013.0, density.data());
    auto mol = [&](size_t k) { return density[k] * cross_section / 100000.0; };

    std::vector<double> centre(n);
    for (size_t i = 0; i < n; ++i)
        centre[i] = (static_cast<double>(i) + 0.5) * w;
    std::vector<double> centre_density(n);
    kavo(centre.data(), p.num_bins, 288.15, 1013.0, centre_density.data());

    p.lrcs.resize(n);
    p.beta_mol.resize(n);
    p.beta_true.resize(n);
    const double d = w / sub * kCmPerKm;
    double b = 0.0; // molecular backscatter from the ground up, per sr
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        for (const size_t centre_k = i * sub + sub / 2; k < centre_k; k += 2)
            b += d / 3.0 * (mol(k) + 4.0 * mol(k + 1) + mol(k + 2));
        p.beta_mol[i] = centre_density[i] * cross_section / 100000.0;
        p.beta_true[i] = aerosol(centre[i]) + p.beta_mol[i];
        const double tau = s_a * aerosol_integral(centre[i]) + s_m * b;
        p.lrcs[i] = 30.0 + std::log(p.beta_true[i]) - 2.0 * tau;
    }
    const size_t ref = static_cast<size_t>(p.k_ref);
    p.ratio_ref = p.beta_true[ref] / p.beta_mol[ref];
    return p;
}

// The coefficient of the molecular integral M in Klet's transmission
// correction, -16.755 x q, and the molecular ratio that makes it exact,
// 2 (S_a - S_m) = c: about 8.3806 sr at S_a = 50 sr instead of 8 pi / 3.
double klet_coefficient(double s_a)
{
    return (1.0 - 0.11936 / (1.0 / s_a)) * (-16.755);
}
double stored_molecular_ratio(double s_a)
{
    return s_a - klet_coefficient(s_a) / 2.0;
}

struct Retrieval {
    std::vector<double> error; // relative error on bins k_low .. k_ref - 1
    std::vector<double> m;     // the trapezoid M at those bins (per sr)
    double max_error = 0;
};

Retrieval retrieve(const Profile &p)
{
    std::vector<double> out(p.lrcs.size(), 9.0);
    Klet(p.lrcs.data(), p.beta_mol.data(), out.data(), p.num_bins, p.z_ref, p.bin_width,
         p.ratio_ref, p.bsc_to_ext, p.z_low);

    const double h = p.bin_width * 100000.0;
    Retrieval r;
    double m = 0.0;
    for (int64_t j = p.k_ref - 1; j >= p.k_low; --j) {
        const size_t i = static_cast<size_t>(j);
        m += (p.beta_mol[i + 1] + p.beta_mol[i]) * h * 0.5;
        r.m.push_back(m);
        r.error.push_back(out[i] / p.beta_true[i] - 1.0);
        if (!(std::fabs(r.error.back()) < 1e-3)) // NaN too
            ADD_FAILURE() << "bin " << j << ": " << out[i] << " for " << p.beta_true[i];
        r.max_error = std::max(r.max_error, std::fabs(r.error.back()));
    }
    for (size_t i = 0; i < out.size(); ++i)
        if ((static_cast<int64_t>(i) < p.k_low || static_cast<int64_t>(i) >= p.k_ref) &&
            out[i] != 0.0)
            ADD_FAILURE() << "bin " << i << " outside the retrieval holds " << out[i];
    return r;
}

struct TripCase : kavo_test::Named {
    double bin_width, s_a;
};

class KletRoundTrip : public ::testing::TestWithParam<TripCase> {};

// The bound, bin by bin.  Klet forms X = S exp(c M) where the exact solution
// has exp(c* M), c* = 2 (S_a - 8 pi / 3), c - c* = dc (about -0.006 at
// S_a = 50 sr, from 16.755 and 0.11936 as stored).  X at bin j is off by
// exp(dc M_j), and Y, the integral of X from bin j up, by a factor between 1
// and exp(dc M_j) (M falls to 0 at the reference), so the result at bin j is
// off by a factor between 1 and exp(dc M_j): at most |expm1(dc M_j)|.  On top
// of that comes the trapezoid error, which is measured on the same atmosphere
// made with the molecular ratio that makes c exact (see the next test).  The
// two signals differ by exp(2 dc M) < 1e-4 relative, hence 5% on the
// trapezoid part; 1e-10 covers rounding.  Over the whole profile this stays
// below 1e-4 for the cases below.
TEST_P(KletRoundTrip, RecoversTheTotalBackscatter)
{
    const TripCase &c = GetParam();
    const Profile p = make_profile(c.bin_width, c.s_a, 8.0 * kPi / 3.0);
    ASSERT_GT(p.k_ref - p.k_low, 100);
    const Retrieval r = retrieve(p);
    const Retrieval trapezoid =
        retrieve(make_profile(c.bin_width, c.s_a, stored_molecular_ratio(c.s_a)));
    const double dc = klet_coefficient(c.s_a) - 2.0 * (c.s_a - 8.0 * kPi / 3.0);
    ASSERT_EQ(r.error.size(), trapezoid.error.size());
    for (size_t i = 0; i < r.error.size(); ++i) {
        const double bound =
            1.05 * std::fabs(trapezoid.error[i]) + std::fabs(std::expm1(dc * r.m[i])) + 1e-10;
        ASSERT_LE(std::fabs(r.error[i]), bound)
            << "bin " << p.k_ref - 1 - static_cast<int64_t>(i) << ": trapezoid "
            << trapezoid.error[i] << ", M " << r.m[i];
    }
    EXPECT_LT(r.max_error, 1e-4);
    RecordProperty("max_relative_error", std::to_string(r.max_error));
}

INSTANTIATE_TEST_SUITE_P(Cases, KletRoundTrip,
                         ::testing::Values(TripCase{{"w7_5m_lidar_ratio_50"}, 0.0075, 50.0},
                                           TripCase{{"w7_5m_lidar_ratio_20"}, 0.0075, 20.0},
                                           TripCase{{"w15m_lidar_ratio_80"}, 0.015, 80.0},
                                           TripCase{{"w3_75m_lidar_ratio_35"}, 0.00375, 35.0}),
                         kavo_test::CaseName{});

// Made with the molecular ratio that the stored constants stand for, the
// signal leaves the trapezoid rule as the only error: it must fall as the
// square of the bin width (each halving divides it by 4; a first-order fault,
// such as a one-bin shift in either integral, would divide it by 2).
TEST(KletRoundTrip, TrapezoidErrorIsSecondOrder)
{
    const double s_a = 50.0;
    double previous = 0.0;
    for (double w : {0.03, 0.015, 0.0075}) {
        SCOPED_TRACE("bin width " + std::to_string(w));
        const Retrieval r = retrieve(make_profile(w, s_a, stored_molecular_ratio(s_a)));
        if (previous > 0.0) {
            EXPECT_GT(previous / r.max_error, 3.5);
            EXPECT_LT(previous / r.max_error, 4.5);
        }
        previous = r.max_error;
    }
    EXPECT_LT(previous, 1e-5); // at 7.5 m
}

} // namespace
