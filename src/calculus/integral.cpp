// Array_Integral: integral of an evenly spaced array by the trapezoid rule
// (contract: include/kavo.h).
//
// Method: one ascending pass over the intervals, each term formed whole,
// ((x[i+1] + x[i]) * spacing) * 0.5, and added to the sum from 0.0.  The
// per-interval factor and halving are the definition: spacing times the
// end-weighted sum would be faster and round differently.  The count is
// widened to 64 bits, so i + 1 < n cannot overflow.
#include "kavo.h"

#include <cstdint>

#include "frame/fp_env.h"

extern "C" double KAVO_CALL Array_Integral(const double *input, int32_t count, double spacing)
{
    kv::FpEnv env;
    double sum = 0.0;
    const std::int64_t n = count;
    for (std::int64_t i = 0; i + 1 < n; ++i) {
        const double term = ((input[i + 1] + input[i]) * spacing) * 0.5;
        sum = sum + term;
    }
    return kv::fp_opaque(sum);
}
