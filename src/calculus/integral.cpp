// Array_Integral: integral of an evenly spaced array by the trapezoid rule.
//
// Given count values at positions k * spacing (any units), returns the
// integral from the first to the last value, in units of the values times
// units of spacing: the sum, from the first interval on, of the terms
// ((x[i+1] + x[i]) * spacing) * 0.5, each interval carrying its own factor
// spacing and its own halving (spacing times the usual end-weighted sum
// rounds differently).  Returns 0.0 and reads nothing for count < 2.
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
