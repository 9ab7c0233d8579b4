#include <gtest/gtest.h>

#include <vector>

#include "kavo.h"
#include "support/hostile_env.h"

using kavo_test::kInf;
using kavo_test::kNaN;

namespace {

// Inputs chosen so that the calls divide by zero (0/0 background, log 0),
// compare NaNs and round inexactly.
TEST(HostEnvironment, ConditioningIsIndependentOfTheHost)
{
    kavo_test::expect_environment_independent([] {
        std::vector<double> r;
        const double raw[6] = {0.1, 0.7, 1.0 / 3.0, kNaN, -2.0, 5e-324};
        double out[6];
        L_array_bg(raw, 6, 0, 3, out);
        r.insert(r.end(), out, out + 6);
        L_array_bg(raw, 6, 0, 0, out); // 0/0
        r.insert(r.end(), out, out + 6);
        L_Si_to_RCS(raw, 6, 0.0075, 1, out);
        r.insert(r.end(), out, out + 6);
        const double subnormal[2] = {1e-310, 3e-308}; // and subnormal results
        L_Si_to_RCS(subnormal, 2, 1.0, 0, out);
        r.insert(r.end(), out, out + 2);
        const double logs[6] = {0.0, -1.0, kNaN, kInf, 0.3, 1e300};
        RCS_LRCS(logs, 6, out); // log 0, log of a negative
        r.insert(r.end(), out, out + 6);
        double mask[6] = {1, 2, 3, 4, 5, 6};
        B_Correction(const_cast<double *>(raw), 6, 4, mask);
        r.insert(r.end(), mask, mask + 6);
        r.push_back(Trigger_Delay(0.1, 1));
        r.push_back(Trigger_Delay(1.0 / 3.0, 7));
        return r;
    });
}

} // namespace
