/*
 * Binds three atmosphere exports by name through the KavoHost fixture and runs them in a chain,
 * the altitude grid feeding the density call, then expects a density helper to be absent under its
 * plain and its mangled name.
 */
#include <cmath>

#include "host/host_fixture.h"

namespace {

using kavo_fn = void (*)(const double *, int32_t, double, double, double *);
using Calc_Betray_Coef_fn = void (*)(double, double *);
using Create_Alti_fn = int32_t (*)(int32_t, double, double, double *);

TEST_F(KavoHost, AtmosphereExportsBindAndRun)
{
    auto density = bind<kavo_fn>("kavo");
    auto cross_section = bind<Calc_Betray_Coef_fn>("Calc_Betray_Coef");
    auto grid = bind<Create_Alti_fn>("Create_Alti");
    ASSERT_TRUE(density && cross_section && grid);

    double z[3];
    EXPECT_EQ(grid(3, 2.0, -1.0, z), 3); // 0, 2 and 4 km
    EXPECT_EQ(z[2], 4.0);
    // Densities overwrite the altitudes here, so the check of z[2] as 4 km has to come first.
    density(z, 3, 288.15, 1013.0, z); // in place
    EXPECT_NEAR(z[0], 2.547e19, 0.0005e19);
    EXPECT_LT(z[1], z[0]);
    EXPECT_LT(z[2], z[1]);
    EXPECT_GT(z[2], 0.0);

    double c = 0.0;
    cross_section(3550.0, &c);
    EXPECT_NEAR(c, 3.128950727e-22, 1e-31);
    cross_section(1064.0, &c);
    EXPECT_EQ(c, -1.0);
}

TEST_F(KavoHost, AtmosphereInternalsAreHidden)
{
    EXPECT_FALSE(exported("Density_At_Altitude"));
    EXPECT_FALSE(exported("_ZN2kv19Density_At_AltitudeEdRNS_11Layer_StepsE"));
}

} // namespace
