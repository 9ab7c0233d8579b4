/*
 * Binds the conditioning exports by name and runs them on four-bin profiles worked by hand, then
 * checks which names the library must not export. Exact comparison is used throughout.
 */
#include <cmath>

#include "host/host_fixture.h"

namespace {

using L_array_bg_fn = void (*)(const double *, uint32_t, uint32_t, uint32_t, double *);
using L_Si_to_RCS_fn = int32_t (*)(const double *, int32_t, double, uint8_t, double *);
using RCS_LRCS_fn = void (*)(const double *, int32_t, double *);
using Trigger_Delay_fn = double (*)(double, uint8_t);
using B_Correction_fn = void (*)(double *, unsigned int, unsigned int, double *);

TEST_F(KavoHost, ConditioningExportsBindAndRun)
{
    auto bg = bind<L_array_bg_fn>("L_array_bg");
    auto rcs = bind<L_Si_to_RCS_fn>("L_Si_to_RCS");
    auto lrcs = bind<RCS_LRCS_fn>("RCS_LRCS");
    auto delay = bind<Trigger_Delay_fn>("Trigger_Delay");
    auto clear = bind<B_Correction_fn>("_Z12B_CorrectionPdjjS_");
    ASSERT_TRUE(bg && rcs && lrcs && delay && clear);

    const double raw[4] = {5, 5, 1, 7};
    double out[4];
    bg(raw, 4, 0, 2, out);
    EXPECT_EQ(out[3], 2.0);
    EXPECT_EQ(rcs(raw, 4, 1.0, 1, out), 4);
    // The nonzero flag shifts the bin index by 27, so bin 0 has r = 27.5 and r * r = 756.25.
    EXPECT_EQ(out[0], 756.25 * 5);
    const double e[1] = {std::exp(1.0)};
    lrcs(e, 1, out);
    EXPECT_EQ(out[0], std::log(std::exp(1.0)));
    EXPECT_EQ(delay(1.0, 1), 1.4);
    double in[4] = {1, -1, 2, 3}, mask[4] = {9, 9, 9, 9};
    clear(in, 4, 2, mask);
    // Bin 1 is negative and bin 3 lies beyond last bin 2; other mask elements are left unwritten.
    EXPECT_EQ(mask[1], 0.0);
    EXPECT_EQ(mask[3], 0.0);
    EXPECT_EQ(mask[2], 9.0);
}

TEST_F(KavoHost, DecoratedNameOnlyAndNoInternals)
{
    // Only the C++-mangled name bound above may resolve.
    EXPECT_FALSE(exported("B_Correction"));
    EXPECT_FALSE(exported("_ZN2kv12Round_To_IntEd"));
    EXPECT_FALSE(exported("Round_To_Int"));
}

} // namespace
