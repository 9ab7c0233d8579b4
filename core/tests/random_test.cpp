// Counter-based random streams: Philox4x32-10's known answers, a stream
// as counter and key, the same numbers from the same key whatever else is
// drawn, independent streams, and the distributions' moments and
// frequencies (uniform, normal, Poisson and its sampler).
#include "random.h"

#include "correlation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using kr::RandomStream;
using kr_test::correlation;

constexpr double kPi = 3.14159265358979323846;

// ---- Philox4x32-10 and the streams ------------------------------------

TEST(Philox, KnownAnswers)
{
    // Random123's known answers for Philox4x32-10: counter, key, result.
    struct Case {
        std::array<uint32_t, 4> counter;
        std::array<uint32_t, 2> key;
        std::array<uint32_t, 4> out;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0}, {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}},
        {{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
         {0xffffffff, 0xffffffff},
         {0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}},
        {{0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344},
         {0xa4093822, 0x299f31d0},
         {0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kr::philox4x32_10(c.counter, c.key), c.out);
}

TEST(RandomStream, BlocksAreCounterAndKey)
{
    // Block b of stream s under seed k is Philox of {b, s} under k, two
    // 64-bit draws high word first.
    const uint64_t seed = 0x0123456789abcdefull, stream = 0xfedcba9876543210ull;
    RandomStream r(seed, stream, 41);
    const auto out =
        kr::philox4x32_10({41, 0, 0x76543210u, 0xfedcba98u}, {0x89abcdefu, 0x01234567u});
    EXPECT_EQ(r.bits(), (uint64_t{out[0]} << 32) | out[1]);
    EXPECT_EQ(r.bits(), (uint64_t{out[2]} << 32) | out[3]);
    EXPECT_EQ(r.next_block(), 42u);
}

// Draws of every kind in a fixed mix, as a Monte-Carlo realisation makes.
std::vector<double> mixed_draws(RandomStream &r, int n, int first = 0)
{
    std::vector<double> v;
    for (int i = first; i < first + n; ++i) {
        v.push_back(r.uniform());
        v.push_back(r.normal());
        v.push_back(static_cast<double>(r.poisson(i % 2 ? 3.5 : 4000.0)));
    }
    return v;
}

TEST(RandomStream, SameKeySameNumbers)
{
    RandomStream a(7, 3), b(7, 3);
    EXPECT_EQ(mixed_draws(a, 500), mixed_draws(b, 500));

    // Drawing from two streams in turn gives each stream's own numbers: no
    // state is shared, so the order in which realisations run is free.
    RandomStream alone1(7, 1), alone2(7, 2), both1(7, 1), both2(7, 2);
    const std::vector<double> x1 = mixed_draws(alone1, 200), x2 = mixed_draws(alone2, 200);
    std::vector<double> y1, y2;
    for (int i = 0; i < 200; ++i) {
        const std::vector<double> p = mixed_draws(both2, 1, i), q = mixed_draws(both1, 1, i);
        y2.insert(y2.end(), p.begin(), p.end());
        y1.insert(y1.end(), q.begin(), q.end());
    }
    EXPECT_EQ(x1, y1);
    EXPECT_EQ(x2, y2);

    // The counter positions a stream: starting at block b continues a
    // stream that has used b blocks.
    RandomStream from0(11, 5);
    for (int i = 0; i < 2 * 1000; ++i)
        from0.bits();
    RandomStream from1000(11, 5, 1000);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(from0.bits(), from1000.bits()) << "draw " << i;
}

std::vector<double> uniforms(RandomStream r, size_t n)
{
    std::vector<double> v(n);
    for (double &u : v)
        u = r.uniform();
    return v;
}

TEST(RandomStream, StreamsAreIndependent)
{
    // Neighbouring keys: seeds and stream indices one apart, a stream index
    // in the high word, and the counter of one stream against another's.
    struct Pair {
        const char *what;
        uint64_t seed_a, stream_a, block_a, seed_b, stream_b, block_b;
    };
    const Pair pairs[] = {
        {"seeds 1 and 2", 1, 0, 0, 2, 0, 0},
        {"streams 0 and 1", 1, 0, 0, 1, 1, 0},
        {"streams 0 and 2^32", 1, 0, 0, 1, 1ull << 32, 0},
        {"seed 2^32 against seed 1", 1ull << 32, 0, 0, 1, 0, 0},
        {"stream 1 against stream 0 one block on", 1, 1, 0, 1, 0, 1},
        {"lag one block in one stream", 9, 9, 0, 9, 9, 1},
    };
    const size_t n = 100000;
    for (const Pair &p : pairs) {
        const std::vector<double> a = uniforms(RandomStream(p.seed_a, p.stream_a, p.block_a), n);
        const std::vector<double> b = uniforms(RandomStream(p.seed_b, p.stream_b, p.block_b), n);
        EXPECT_NE(a, b) << p.what;
        // Independent: |r| below 4 standard errors of a zero correlation.
        EXPECT_LT(std::fabs(correlation(a, b)), 4.0 / std::sqrt(static_cast<double>(n))) << p.what;
    }
}

TEST(Uniform, NeverZeroOrOne)
{
    // The extreme bit patterns give the extreme values, 2^-53 from the
    // edges; the mapping is symmetric, so 1 - u is as safe as u.
    EXPECT_EQ(kr::uniform_from_bits(0), 0x1p-53);
    EXPECT_EQ(kr::uniform_from_bits(~0ull), 1.0 - 0x1p-53);
    EXPECT_LT(kr::uniform_from_bits(~0ull), 1.0);
    for (const uint64_t b : {0ull, 1ull << 12, 0x8000000000000000ull, 0x123456789abcdef0ull})
        EXPECT_EQ(kr::uniform_from_bits(b) + kr::uniform_from_bits(~b), 1.0);

    RandomStream r(3, 0);
    double sum = 0.0;
    const int n = 1000000;
    for (int i = 0; i < n; ++i) {
        const double u = r.uniform();
        ASSERT_GT(u, 0.0);
        ASSERT_LT(u, 1.0);
        sum += u;
    }
    EXPECT_NEAR(sum / n, 0.5, 5.0 * std::sqrt(1.0 / 12.0 / n));
}

// Standard normal probability of [a, b).
double normal_probability(double a, double b)
{
    return 0.5 * (std::erfc(a / std::sqrt(2.0)) - std::erfc(b / std::sqrt(2.0)));
}

TEST(Normal, MomentsAndFrequencies)
{
    // 4e6 variates: the moments within 5 standard errors, the frequencies
    // of 0.1-wide classes (the ziggurat's layers, wedges and tail) by
    // chi-square, and the far tail beyond the ziggurat's base, r = 3.654.
    RandomStream r(2024, 0);
    const long n = 4000000;
    const double lo = -6.0, width = 0.1;
    const int classes = 120;
    std::vector<long> count(classes + 2, 0);
    double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
    long beyond_r = 0, beyond_45 = 0;
    for (long i = 0; i < n; ++i) {
        const double x = r.normal();
        s1 += x;
        s2 += x * x;
        s3 += x * x * x;
        s4 += x * x * x * x;
        beyond_r += std::fabs(x) > 3.6541528853610088;
        beyond_45 += std::fabs(x) > 4.5;
        const double c = std::floor((x - lo) / width);
        count[c < 0 ? 0 : c >= classes ? classes + 1 : static_cast<int>(c) + 1]++;
    }
    const double nd = static_cast<double>(n);
    EXPECT_NEAR(s1 / nd, 0.0, 5.0 / std::sqrt(nd));
    EXPECT_NEAR(s2 / nd, 1.0, 5.0 * std::sqrt(2.0 / nd));
    EXPECT_NEAR(s3 / nd, 0.0, 5.0 * std::sqrt(15.0 / nd));
    EXPECT_NEAR(s4 / nd, 3.0, 5.0 * std::sqrt(96.0 / nd));

    double chi2 = 0.0;
    int dof = -1;
    for (int c = 0; c < classes; ++c) {
        const double e = nd * normal_probability(lo + c * width, lo + (c + 1) * width);
        if (e < 20.0)
            continue;
        chi2 += (count[c + 1] - e) * (count[c + 1] - e) / e;
        ++dof;
    }
    EXPECT_LT(chi2, dof + 5.0 * std::sqrt(2.0 * dof)) << dof << " degrees of freedom";

    const double p_r = 2.0 * normal_probability(3.6541528853610088, INFINITY);
    const double p_45 = 2.0 * normal_probability(4.5, INFINITY);
    EXPECT_NEAR(beyond_r, nd * p_r, 5.0 * std::sqrt(nd * p_r));
    EXPECT_NEAR(beyond_45, nd * p_45, 5.0 * std::sqrt(nd * p_45) + 1.0);
}

// ---- Poisson ----------------------------------------------------------

struct PoissonCase {
    double mean;
    long n; // variates
};

void PrintTo(const PoissonCase &c, std::ostream *os)
{
    *os << "mean " << c.mean << ", " << c.n << " variates";
}

class PoissonMoments : public ::testing::TestWithParam<PoissonCase> {};

TEST_P(PoissonMoments, MeanAndVarianceWithinStatistics)
{
    // Both sides of the switch from inversion to PTRS at 10, and the
    // largest means, where the rejection test needs ln p(k) to rounding.
    const PoissonCase c = GetParam();
    RandomStream r(77, static_cast<uint64_t>(c.mean * 100));
    double s1 = 0.0, s2 = 0.0;
    for (long i = 0; i < c.n; ++i) {
        const double k =
            static_cast<double>(r.poisson(c.mean)) - c.mean; // centred: no cancellation
        s1 += k;
        s2 += k * k;
    }
    const double n = static_cast<double>(c.n);
    const double mean = s1 / n, var = s2 / n - mean * mean;
    EXPECT_NEAR(mean, 0.0, 5.0 * std::sqrt(c.mean / n)) << "mean " << c.mean;
    // The sample variance's standard error: sqrt((mu4 - sigma^4) / n), with
    // mu4 = 3 mu^2 + mu for the Poisson distribution.
    EXPECT_NEAR(var, c.mean, 5.0 * std::sqrt((2.0 * c.mean * c.mean + c.mean) / n))
        << "mean " << c.mean;
}

INSTANTIATE_TEST_SUITE_P(Means, PoissonMoments,
                         ::testing::Values(PoissonCase{0.5, 400000}, PoissonCase{5.0, 400000},
                                           PoissonCase{9.99, 400000}, PoissonCase{10.0, 400000},
                                           PoissonCase{50.0, 400000}, PoissonCase{5e5, 400000},
                                           PoissonCase{1e9, 400000}),
                         [](const ::testing::TestParamInfo<PoissonCase> &info) {
                             char text[32];
                             std::snprintf(text, sizeof text, "mean_%g", info.param.mean);
                             std::string name = text;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(Normal, TailAreaIsErfcToRounding)
{
    // The ziggurat's tail integral against the C library's erfc over the
    // whole range its search tries, and to the precision the rounding of
    // r^2 / 2 allows (about 1e-15 relative there): a continued fraction cut
    // too short, or a wrong term, is off by far more.
    for (double r = 3.0; r <= 4.5; r += 0.0625) {
        const double expected = std::sqrt(kPi / 2.0) * std::erfc(r / std::sqrt(2.0));
        EXPECT_NEAR(kr::normal_tail_area(r) / expected, 1.0, 3e-15) << r;
    }
}

// Exact Poisson probabilities, from lgamma (independent of the generator's
// own ln p(k)).
double pmf(long k, double mu)
{
    return std::exp(-mu + k * std::log(mu) - std::lgamma(k + 1.0));
}

// Pearson's chi-square over classes pooled from the left until each
// expects at least 20 (what is left at the end joins the last class);
// returns {chi2, degrees of freedom}.
std::pair<double, int> chi_square(const std::vector<double> &observed,
                                  const std::vector<double> &expected)
{
    std::vector<std::pair<double, double>> classes;
    double o = 0.0, e = 0.0;
    for (size_t k = 0; k < observed.size(); ++k) {
        o += observed[k];
        e += expected[k];
        if (e >= 20.0) {
            classes.emplace_back(o, e);
            o = e = 0.0;
        }
    }
    if (e > 0.0 || o > 0.0) {
        classes.back().first += o;
        classes.back().second += e;
    }
    double chi2 = 0.0;
    for (const auto &[oc, ec] : classes)
        chi2 += (oc - ec) * (oc - ec) / ec;
    return {chi2, static_cast<int>(classes.size()) - 1};
}

TEST(Poisson, FrequenciesMatchTheDistribution)
{
    // The frequency of each value against the exact probabilities, for
    // means on both branches and at the switch.
    for (const double mu : {0.5, 3.0, 9.5, 10.0, 12.0, 50.0, 1000.0}) {
        RandomStream r(5, static_cast<uint64_t>(mu * 10));
        const long n = 300000;
        const long top = static_cast<long>(mu + 12.0 * std::sqrt(mu) + 20.0); // and above
        std::vector<double> observed(top + 1, 0.0), expected(top + 1, 0.0);
        for (long i = 0; i < n; ++i)
            observed[std::min<long>(static_cast<long>(r.poisson(mu)), top)] += 1.0;
        double below = 0.0;
        for (long k = 0; k < top; ++k)
            below += expected[k] = n * pmf(k, mu);
        expected[top] = std::max(0.0, n - below);
        const auto [chi2, dof] = chi_square(observed, expected);
        EXPECT_LT(chi2, dof + 5.0 * std::sqrt(2.0 * dof))
            << "mean " << mu << ", " << dof << " degrees of freedom";
    }
}

TEST(Poisson, LogPmfToRounding)
{
    // Against lgamma where that is exact enough (small values), and against
    // Stirling's series with log1p near the mode of large means, where
    // -mu + k ln mu - ln k! would lose ten digits.
    for (const auto &[k, mu] : std::vector<std::pair<uint64_t, double>>{
             {0, 0.5}, {3, 0.5}, {15, 12.0}, {16, 12.0}, {40, 50.0}, {200, 180.0}})
        EXPECT_NEAR(kr::poisson_log_pmf(k, mu), -mu + k * std::log(mu) - std::lgamma(k + 1.0),
                    1e-12)
            << k << " " << mu;
    for (const auto &[k, mu] : std::vector<std::pair<uint64_t, double>>{
             {1000000000, 1e9}, {1000031623, 1e9}, {999900000, 1e9}, {500000, 5e5}}) {
        const double x = static_cast<double>(k);
        const double d = (x - mu) / mu;
        // x ln(x / mu) + mu - x with ln(1 + d) = log1p(d), x - mu exact
        const double deviance = x * std::log1p(d) - (x - mu);
        const double stirling = 1.0 / (12.0 * x) - 1.0 / (360.0 * x * x * x);
        const double expected = -deviance - stirling - 0.5 * std::log(2.0 * kPi * x);
        EXPECT_NEAR(kr::poisson_log_pmf(k, mu), expected, 1e-9) << k << " " << mu;
    }
}

TEST(Poisson, MeanOutsideTheDomain)
{
    RandomStream r(1, 1);
    EXPECT_EQ(r.poisson(0.0), 0u);
    for (const double bad : {-1e-300, -1.0, std::nan(""), HUGE_VAL, 2e15})
        EXPECT_THROW(r.poisson(bad), std::invalid_argument) << bad;
}

// The sampler's tabulated inversion and PTRS give the very draws of the
// walk, and leave the stream where the walk leaves it; means on both sides
// of the switch to PTRS, tiny ones whose table is a single entry, and ones
// whose tails run past the walk's end.
TEST(Poisson, SamplerDrawsWhatTheStreamDraws)
{
    for (const double mu : {1e-300, 1e-6, 0.3, 1.0, 4.5, 12.25, 37.0, 63.999, 64.0, 500.0, 1e9}) {
        const kr::PoissonSampler sampler(mu);
        RandomStream walk(7, 3), table(7, 3);
        for (int i = 0; i < 50000; ++i)
            ASSERT_EQ(sampler(table), walk.poisson(mu)) << "mean " << mu << ", draw " << i;
        EXPECT_EQ(table.bits(), walk.bits()) << mu;
    }
    EXPECT_THROW(kr::PoissonSampler(-1.0), std::invalid_argument);
    EXPECT_THROW(kr::PoissonSampler(std::nan("")), std::invalid_argument);
}

} // namespace
