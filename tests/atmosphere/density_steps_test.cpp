// kavo's whole-step counts: the count of every altitude is rounded inline,
// through the integral part and the fraction of the step position, and must
// round as the shared bin rounding does.  Around every half-kilometre step
// position of every layer, where the count flips, the densities must equal
// the literal evaluation (whose rounding splits with modf) bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kavo.h"
#include "literal/atmosphere_literal.h"
#include "support/bits.h"

using kavo_test::hex;
using kavo_test::kInf;
using kavo_test::same;

namespace {

struct Band {
    const char *name;
    double offset, lo, hi; // step position z - offset, band [lo, hi) km
    int max_steps;
};
void PrintTo(const Band &b, std::ostream *os)
{
    *os << b.name;
}

// Every altitude of the band within 24 doubles of a point where the step
// position z - offset is a whole number of steps plus one half.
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

class StepCount : public ::testing::TestWithParam<Band> {};

TEST_P(StepCount, RoundsLikeTheLiteralAroundEveryHalfStep)
{
    const std::vector<double> z = around_half_steps(GetParam());
    ASSERT_GT(z.size(), 100u);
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

INSTANTIATE_TEST_SUITE_P(Layers, StepCount,
                         ::testing::Values(Band{"layer1", 0.0, 1.0, 12.0, 11},
                                           Band{"layer2", 10.9999, 12.0, 21.0, 10},
                                           Band{"layer3", 19.9999, 21.0, 33.0, 12},
                                           Band{"layer4", 31.9999, 33.0, 48.0, 15},
                                           Band{"layer5", 46.9999, 48.0, 52.0, 4},
                                           Band{"layer6", 50.9999, 52.0, 72.0, 20}),
                         [](const ::testing::TestParamInfo<Band> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
