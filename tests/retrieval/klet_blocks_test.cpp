// Klet forms the quotients of a block of bins together, after the block's
// recurrence; only when the output overlaps an input does each bin finish
// before the next is read.  Retrieval ranges on and around the block
// boundaries, and outputs placed over either input at every shift near the
// retrieved bins, must equal the literal form (run with the same placement)
// bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kavo.h"
#include "literal/retrieval_literal.h"
#include "support/bits.h"

using kavo_test::hex;
using kavo_test::kInf;
using kavo_test::kNaN;
using kavo_test::same;

namespace {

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

class KletRange : public ::testing::TestWithParam<int32_t> {};

// Retrieved bins k_low .. k_ref - 1: GetParam() of them.
TEST_P(KletRange, EqualsTheLiteralOnEveryBin)
{
    const int32_t count = GetParam();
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
                         ::testing::Values(1, 2, 63, 64, 65, 127, 128, 129, 191, 192, 193, 1000),
                         [](const ::testing::TestParamInfo<int32_t> &info) {
                             return "bins" + std::to_string(info.param);
                         });

struct Overlap {
    const char *name;
    bool over_signal; // beta_total over lrcs, else over beta_mol
    int32_t count;    // retrieved bins
};
void PrintTo(const Overlap &o, std::ostream *os)
{
    *os << o.name;
}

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
                         ::testing::Values(Overlap{"over_signal_short", true, 5},
                                           Overlap{"over_signal_blocks", true, 70},
                                           Overlap{"over_molecular_short", false, 5},
                                           Overlap{"over_molecular_blocks", false, 70}),
                         [](const ::testing::TestParamInfo<Overlap> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
