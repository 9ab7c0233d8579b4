// L_array_bg: background subtraction (contract: include/kavo.h).
//
// Method: two passes.  The window sum runs first, in ascending order with
// one dependent addition a bin, and the mean is complete before the first
// store, so the window may lie among the bins written and in place gives
// the bits of separate arrays.  The loop bound is the window end formed in
// uint32_t, which is what makes a wrapping window empty.  The clip is the
// comparison d >= 0.0, which NaN fails: a NaN difference is cleared with
// the negative ones and needs no test of its own.
#include "kavo.h"

#include "frame/fp_env.h"

extern "C" void KAVO_CALL L_array_bg(const double *input, uint32_t num_bins, uint32_t bg_first,
                                     uint32_t bg_bins, double *output)
{
    kv::FpEnv env;
    double sum = 0.0;
    const uint32_t end = bg_first + bg_bins;
    for (uint32_t j = bg_first; j < end; ++j)
        sum += input[j];
    const double background = sum / static_cast<double>(bg_bins);

    for (uint32_t i = 0; i < num_bins; ++i) {
        const double d = input[i] - background;
        output[i] = (d >= 0.0) ? d : 0.0;
    }
}
