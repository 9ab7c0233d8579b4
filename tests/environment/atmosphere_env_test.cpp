#include <gtest/gtest.h>

#include <vector>

#include "kavo.h"
#include "support/hostile_env.h"

using kavo_test::kInf;
using kavo_test::kNaN;

namespace {

// Altitudes in every layer, on thresholds and in the blends, the 10.2-km
// exponential (NaN and -inf included), a ground temperature of zero (division
// by zero), every cross-section row and the sentinel, and inexact grids.
TEST(HostEnvironment, AtmosphereIsIndependentOfTheHost)
{
    kavo_test::expect_environment_independent([] {
        std::vector<double> r;
        const double z[] = {-1.0, 0.0,  0.5,  1.0,  2.5,  2.51, 10.7,  11.99, 12.0, 20.5,  25.0,
                            33.0, 47.3, 49.0, 51.9, 60.0, 70.9, 71.99, 72.0,  kNaN, -kInf, kInf};
        const int32_t n = static_cast<int32_t>(sizeof z / sizeof z[0]);
        std::vector<double> out(n);
        for (const auto &g : {std::pair{288.15, 1013.0}, std::pair{300.0, 1013.0},
                              std::pair{1.0 / 3.0, 0.1}, std::pair{0.0, 1013.0}}) {
            kavo(z, n, g.first, g.second, out.data());
            r.insert(r.end(), out.begin(), out.end());
        }
        for (double w : {2890.0, 2990.5, 3550.5, 3870.0, 5320.999, 3549.999, kNaN, -kInf}) {
            double c = 0.0;
            Calc_Betray_Coef(w, &c);
            r.push_back(c);
        }
        double grid[7];
        Create_Alti(7, 0.0075, 1.0 / 3.0, grid);
        r.insert(r.end(), grid, grid + 7);
        Create_Alti(7, -0.1, 0.3, grid);
        r.insert(r.end(), grid, grid + 7);
        return r;
    });
}

} // namespace
