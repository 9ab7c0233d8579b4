// Klet's quotients: both forms (the baseline one and the AVX2 one, on a
// processor that has it) against the expression evaluated bin by bin, bit
// for bit, on every count up to a few vector widths past a block (the tails
// of the vector loops) and on values that reach every special case of the
// divisions: zeros of both signs, infinities, NaN, subnormals, overflow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "frame/cpu_features.h"
#include "retrieval/quotients.h"

namespace {

using Form = void (*)(const double *, const double *, double *, std::int64_t, double,
                      double) noexcept;

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(KletQuotients, EveryFormIsTheExpressionBitForBit)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double specials[] = {0.0, -0.0, inf, -inf, nan, 4.9e-324, -2.2e-308, 1e308, -1e-300};
    std::mt19937_64 rng(2026);
    std::uniform_real_distribution<double> u(-3.0, 3.0);

    std::vector<std::pair<const char *, Form>> forms = {{"baseline", kv::Klet_Quotients_Baseline},
                                                        {"dispatched", kv::Klet_Quotients}};
    if (kv::Cpu_Has_Avx2())
        forms.push_back({"avx2", kv::Klet_Quotients_Avx2});
    else
        std::printf("this processor has no AVX2: its form is not run\n");

    const struct {
        double ref_term, bsc_to_ext;
    } settings[] = {{1.3e7, 0.02}, {0.0, 1.0}, {-2.5, 1e-300}, {1e300, 1e-10}, {inf, 0.0}};
    for (const auto &set : settings) {
        for (std::int64_t count = 0; count <= 75; ++count) {
            std::vector<double> xs(static_cast<std::size_t>(count)), ys(xs.size());
            for (std::size_t k = 0; k < xs.size(); ++k) {
                xs[k] = std::exp(u(rng) * 10.0);
                ys[k] = std::exp(u(rng) * 20.0) * (u(rng) < 0 ? -1.0 : 1.0);
                if (rng() % 7 == 0)
                    xs[k] = specials[rng() % 9];
                if (rng() % 7 == 0)
                    ys[k] = specials[rng() % 9];
            }
            for (const auto &form : forms) {
                std::vector<double> out(xs.size() + 1, 42.0);
                form.second(xs.data(), ys.data(), out.data(), count, set.ref_term, set.bsc_to_ext);
                for (std::size_t k = 0; k < xs.size(); ++k) {
                    const double want = xs[k] / (set.ref_term + 2 * ys[k] / set.bsc_to_ext);
                    ASSERT_TRUE(same_bits(out[k], want))
                        << form.first << ", count " << count << ", bin " << k << ": got " << out[k]
                        << ", want " << want;
                }
                EXPECT_EQ(out[xs.size()], 42.0) << form.first << " wrote past count " << count;
            }
        }
    }
}

} // namespace
