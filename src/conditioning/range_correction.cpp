// L_Si_to_RCS: range correction (contract: include/kavo.h).
//
// Method: one pass, each bin from its own sample only (so in place is the
// same as separate arrays).  r is squared as r * r, exactly rounded on
// every platform, where pow(r, 2.0) may differ by an ulp with the C library.
#include "kavo.h"

#include "conditioning/constants.h"
#include "frame/flag_byte.h"
#include "frame/fp_env.h"
#include "frame/square.h"

extern "C" int32_t KAVO_CALL L_Si_to_RCS(const double *input, int32_t num_bins, double bin_width,
                                         uint8_t delayed, double *output)
{
    kv::FpEnv env;
    // Bin centres as doubles: k + 0.5 is exact for every 32-bit k (and k
    // = i + 27 too), so (k + 0.5) = (first + 0.5) + i, one addition a bin.
    const double first_centre =
        kv::flag_set(delayed) ? kv::kDelayedFirstBinCentre : kv::kFirstBinCentre;
    for (int32_t i = 0; i < num_bins; ++i) {
        const double r = (first_centre + static_cast<double>(i)) * bin_width;
        output[i] = kv::square(r) * input[i];
    }
    return num_bins;
}
