// L_Si_to_RCS: range correction.
//
// Given input (background-free signal), num_bins, bin_width (km) and the
// trigger-delay flag, writes output[i] = r * r * input[i] with the range of
// the bin centre r = (k + 0.5) * bin_width km, k = i, or i + 27 when delayed
// is set: the shift weights sample i as if it lay 27 bins farther out and
// never moves the sample.  Output in signal units times km^2.  Returns
// num_bins as passed; nothing is written for num_bins <= 0.  output may be
// input.
#include "kavo.h"

#include "frame/fp_env.h"
#include "frame/square.h"

extern "C" int32_t KAVO_CALL L_Si_to_RCS(const double *input, int32_t num_bins, double bin_width,
                                         uint8_t delayed, double *output)
{
    kv::FpEnv env;
    // Bin centres as doubles: k + 0.5 is exact for every 32-bit k (and k
    // = i + 27 too), so (k + 0.5) = (first + 0.5) + i, one addition a bin.
    const double first_centre = (delayed != 0) ? 27.5 : 0.5;
    for (int32_t i = 0; i < num_bins; ++i) {
        const double r = (first_centre + static_cast<double>(i)) * bin_width;
        output[i] = kv::square(r) * input[i];
    }
    return num_bins;
}
