// RCS_LRCS: natural logarithm of the range-corrected signal (contract:
// include/kavo.h).
//
// Method: each bin is as if its logarithm were stored first and the sample
// read again after the store, so that in place the test sees the logarithm
// just written: that second read is the documented in-place result.  The
// bin-by-bin loop does just that; the batched one tests the logarithm
// itself in place and the sample otherwise, which is what the second read
// would see.
#include "kavo.h"

#include <cmath>
#include <cstddef>

#include "frame/elementary.h"
#include "frame/fp_env.h"

extern "C" void KAVO_CALL RCS_LRCS(const double *input, int32_t num_bins, double *output)
{
    kv::FpEnv env;
    if (num_bins <= 0)
        return;
    const std::size_t n = static_cast<std::size_t>(num_bins);
    if (kv::overlaps_partly(input, output, n)) {
        for (std::size_t i = 0; i < n; ++i) {
            output[i] = kv::log(input[i]);
            const double again = input[i]; // after the store: sees it when in place
            if (again == 0.0 || std::isnan(again))
                output[i] = 0.0;
        }
        return;
    }
    // Separate arrays or in place: a batch's logarithms read its samples
    // before any of them is stored, as the bin-by-bin loop would.  The
    // second read then sees the sample, or in place the logarithm itself.
    double logs[kv::kBatch];
    const bool in_place = input == output;
    for (std::size_t i0 = 0; i0 < n; i0 += kv::kBatch) {
        const std::size_t count = n - i0 < kv::kBatch ? n - i0 : kv::kBatch;
        kv::log_n(input + i0, logs, count);
        const double *const seen = in_place ? logs : input + i0;
        double *const out = output + i0;
        for (std::size_t k = 0; k < count; ++k) {
            const double again = seen[k];
            out[k] = (again == 0.0 || std::isnan(again)) ? 0.0 : logs[k];
        }
    }
}
