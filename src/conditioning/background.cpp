// L_array_bg: background subtraction.
//
// Given input (raw signal, any unit), num_bins bins to correct, and a window
// of bg_bins bins from bg_first, writes output[i] = input[i] - B for
// i < num_bins, B being the window mean.  A difference that is negative or
// NaN is cleared to +0.0; -0.0 passes and stays -0.0.
//
// The window end bg_first + bg_bins is formed in unsigned 32-bit arithmetic
// and wraps: a wrapping window adds nothing.  B = sum / bg_bins is formed
// before any bin is written, in every call (also for num_bins = 0), so the
// window may lie among the processed bins and output may be input.  An empty
// window gives B = 0/0 = NaN and so clears every processed bin.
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
