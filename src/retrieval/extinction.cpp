// Acof: extinction and optical depth from a backscatter profile (contract:
// include/kavo.h).
//
// Method: one ascending pass.  Each bin is rewritten first and the running
// sum of the rewritten bins, from 0.0, is carried from bin to bin, so tau[i]
// costs one addition and one product, and sum * bin_width rounds the same
// as summing bins 0 .. i afresh would.  The rectangle rule, bin 0 counted
// whole, is the routine's own definition and differs from the trapezoid of
// Array_Integral.
#include "kavo.h"

#include "frame/fp_env.h"
#include "retrieval/constants.h"

extern "C" void KAVO_CALL Acof(double *beta, int32_t num_bins, double bin_width, double *tau)
{
    kv::FpEnv env;
    bin_width = kv::fp_opaque(bin_width);
    double sum = 0.0; // beta[0] + ... + beta[i], already rewritten
    for (int32_t i = 0; i < num_bins; ++i) {
        const double extinction = beta[i] * kv::kMolecularRatio;
        beta[i] = extinction;
        sum = sum + extinction;
        tau[i] = sum * bin_width;
    }
}
