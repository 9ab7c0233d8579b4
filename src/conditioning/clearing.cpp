// B_Correction: clearing of negative and far bins.
//
// For i < num_bins: output[i] = +0.0 when input[i] >= 0.0 fails (negative or
// NaN; -0.0 passes) or when i > last_bin (unsigned comparison).  Every other
// bin of output keeps what it held: input acts as a mask on output, and in
// place the call clips the profile itself.  C++ linkage by design: hosts bind
// the decorated name.
#include "kavo.h"

#include "frame/fp_env.h"

void KAVO_CALL B_Correction(double *input, unsigned int num_bins, unsigned int last_bin,
                            double *output)
{
    kv::FpEnv env;
    for (unsigned int i = 0; i < num_bins; ++i) {
        if (!(input[i] >= 0.0) || i > last_bin)
            output[i] = 0.0;
    }
}
