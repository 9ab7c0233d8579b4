/*
 * Runs the inversion, the optical-depth sum and the two layer means through looked-up pointers,
 * with inputs chosen so that results follow by hand or from a short recurrence.
 */
#include <cmath>

#include "host/host_fixture.h"

namespace {

using Klet_fn = void (*)(const double *, const double *, double *, int32_t, double, double, double,
                         double, double);
using Acof_fn = void (*)(double *, int32_t, double, double *);
using Calc_S_coef_fn = double (*)(const double *, double, double, double);
using Calc_A_coef_fn = double (*)(const double *, const double *, double, double, double);

TEST_F(KavoHost, RetrievalExportsBindAndRun)
{
    auto klet = bind<Klet_fn>("Klet");
    auto acof = bind<Acof_fn>("Acof");
    auto s_coef = bind<Calc_S_coef_fn>("Calc_S_coef");
    auto a_coef = bind<Calc_A_coef_fn>("Calc_A_coef");
    ASSERT_TRUE(klet && acof && s_coef && a_coef);

    const double lrcs[6] = {0, 0, 0, 0, 0, 0};
    const double mol[6] = {1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 1e-4};
    double beta[6] = {9, 9, 9, 9, 9, 9};
    klet(lrcs, mol, beta, 6, 0.004, 0.001, 1.0, 0.02, 0.001);
    // The quotients 1 and 4, plus one, give low bin 2 and reference bin 5: only bins 2 to 4 are
    // retrieved, the rest are cleared.
    EXPECT_EQ(beta[1], 0.0);
    EXPECT_NEAR(beta[2], 8.01463e-5, 0.5e-10);
    EXPECT_NEAR(beta[4], 8.67669e-5, 0.5e-10);
    EXPECT_EQ(beta[5], 0.0);

    double b[3] = {1, 2, 3}, tau[3];
    acof(b, 3, 0.5, tau);
    EXPECT_EQ(b[0], 8.37758005722716);
    EXPECT_EQ(tau[0], 8.37758005722716 * 0.5);

    const double values[5] = {1, 2, 3, 4, 5};
    // Bins 1 to 3 sum to 9, divided by the span 2, not by the three bins.
    EXPECT_EQ(s_coef(values, 0.01, 0.03, 0.01), 4.5);
    const double h = std::log(2.0) / 2;
    const double t[5] = {0, h, h, h, 0};
    EXPECT_NEAR(a_coef(t, values, 0.01, 0.03, 0.01), 2.25, 1e-15);
    // The low bin is -1, so NaN must come back without the null array being read.
    EXPECT_TRUE(std::isnan(s_coef(nullptr, -0.01, 0.03, 0.01)));
}

} // namespace
