// RCS_LRCS: natural logarithm of the range-corrected signal.
//
// For each bin, output[i] = ln(input[i]); then input[i] is read again and, if
// it is 0 (either sign) or NaN, output[i] = +0.0.  With separate arrays this
// turns a zero or NaN sample into +0.0 (a negative sample gives NaN).  In
// place the second read sees the logarithm just stored: a zero sample stays
// -inf, a negative or NaN sample becomes +0.0, and a sample of 1 gives +0.0
// either way.  Nothing is done for num_bins <= 0.
#include "kavo.h"

#include <cmath>

#include "frame/fp_env.h"

extern "C" void KAVO_CALL RCS_LRCS(const double *input, int32_t num_bins, double *output)
{
    kv::FpEnv env;
    for (int32_t i = 0; i < num_bins; ++i) {
        output[i] = std::log(input[i]);
        const double again = input[i]; // after the store: sees it when in place
        if (again == 0.0 || std::isnan(again))
            output[i] = 0.0;
    }
}
