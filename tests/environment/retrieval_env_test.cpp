#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kavo.h"
#include "support/hostile_env.h"

using kavo_test::kInf;
using kavo_test::kNaN;

namespace {

// Inputs chosen so that the calls round inexactly at every step, divide by
// zero (bsc_to_ext or b_ref of 0, single-bin layers), overflow the
// exponential and meet NaN.
TEST(HostEnvironment, RetrievalIsIndependentOfTheHost)
{
    // The inputs are formed here, under the default environment; only the
    // library calls run under the host's.
    const int n = 40;
    std::vector<double> lrcs(n), mol(n);
    for (int i = 0; i < n; ++i) {
        lrcs[i] = 13.0 - 0.1 * i + 0.2 * std::sin(1.0 * i);
        mol[i] = 1.5e-8 * std::exp(-0.0075 * i / 8.0);
    }
    std::vector<double> hot = mol;
    hot[20] = 1.0; // exp overflows below bin 20
    hot[25] = kNaN;
    const double h = std::log(2.0) / 2;

    kavo_test::expect_environment_independent([&] {
        std::vector<double> r, out(n);
        const double bscs[] = {0.02, 0.11936, 1.0 / 70.0, 0.0};
        for (double bsc : bscs) {
            Klet(lrcs.data(), mol.data(), out.data(), n, 0.25, 0.0075, 1.02, bsc, 0.01);
            r.insert(r.end(), out.begin(), out.end());
        }
        Klet(lrcs.data(), mol.data(), out.data(), n, 0.25, 0.0075, 0.0, 0.02, 0.01); // b_ref 0
        r.insert(r.end(), out.begin(), out.end());
        Klet(lrcs.data(), hot.data(), out.data(), n, 0.25, 0.0075, 1.0, 0.02, -1.0);
        r.insert(r.end(), out.begin(), out.end());

        std::vector<double> beta = {0.1, 1.0 / 3.0, kNaN, 2e-7, kInf, 0.3}, tau(6);
        Acof(beta.data(), 6, 0.0075, tau.data());
        r.insert(r.end(), beta.begin(), beta.end());
        r.insert(r.end(), tau.begin(), tau.end());

        const double values[5] = {0.1, 0.7, 1.0 / 3.0, 0.0, 5e-324};
        const double t[5] = {0.01, h, 1.0 / 7.0, 800.0, -400.0};
        const double layers[][2] = {{0.01, 0.03}, {0.02, 0.02}, {0.03, 0.03},
                                    {0.03, 0.01}, {0.0, 0.04},  {-0.01, 0.02}};
        for (const auto &l : layers) {
            r.push_back(Calc_S_coef(values, l[0], l[1], 0.01));
            r.push_back(Calc_A_coef(t, values, l[0], l[1], 0.01));
        }
        return r;
    });
}

} // namespace
