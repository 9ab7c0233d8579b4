// RCS_LRCS: natural logarithm of the range-corrected signal (contract:
// include/kavo.h).
//
// Method: the logarithm is stored first and the sample read again after the
// store, in that order for every bin, so that in place the test sees the
// logarithm just written; that second read is the documented in-place
// result and must not be hoisted above the store.
#include "kavo.h"

#include <cmath>

#include "frame/elementary.h"
#include "frame/fp_env.h"

extern "C" void KAVO_CALL RCS_LRCS(const double *input, int32_t num_bins, double *output)
{
    kv::FpEnv env;
    for (int32_t i = 0; i < num_bins; ++i) {
        output[i] = kv::log(input[i]);
        const double again = input[i]; // after the store: sees it when in place
        if (again == 0.0 || std::isnan(again))
            output[i] = 0.0;
    }
}
