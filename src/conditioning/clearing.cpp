// B_Correction: clearing of negative and far bins (contract:
// include/kavo.h).  C++ linkage by design: hosts bind the decorated name.
//
// Method: the bins up to last_bin are tested first, then the bins after it
// are cleared without being read: the order of the single ascending loop,
// so overlapping arrays give what it gives.  The count of tested bins is
// formed in 64 bits, as last_bin + 1 may be 2^32.  The store of a cleared
// bin is laid out off the path of a kept one, so that a run of kept bins
// takes one taken branch a bin (the loop's own), not two.
#include "kavo.h"

#include <cstdint>

#include "frame/fp_env.h"

#if defined(__GNUC__) || defined(__clang__)
#define KAVO_RARELY(condition) __builtin_expect(!!(condition), 0)
#else
#define KAVO_RARELY(condition) (condition)
#endif

void KAVO_CALL B_Correction(double *input, unsigned int num_bins, unsigned int last_bin,
                            double *output)
{
    kv::FpEnv env;
    // Bins 0 .. last_bin, as far as there are bins; in 64 bits, as
    // last_bin + 1 may be 2^32.
    const std::uint64_t n = num_bins;
    const std::uint64_t kept = std::uint64_t{last_bin} + 1;
    const std::uint64_t tested = (kept < n) ? kept : n;
    for (std::uint64_t i = 0; i < tested; ++i) {
        if (KAVO_RARELY(!(input[i] >= 0.0)))
            output[i] = 0.0;
    }
    for (std::uint64_t i = tested; i < n; ++i)
        output[i] = 0.0;
}
