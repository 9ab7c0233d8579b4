// Acof: extinction and optical depth from a backscatter profile.
//
// Given beta (backscatter coefficient, e.g. per km per sr), num_bins and
// bin_width (km), rewrites beta in place as extinction, beta[i] *
// 8.37758005722716 (the molecular ratio 8 pi / 3 sr as stored, good to seven
// digits), and writes tau[i] = (beta[0] + ... + beta[i]) * bin_width, the sum
// of the rewritten bins from 0.0 in ascending order: the rectangle rule with
// every bin, bin 0 included, counted whole (tau[0] = beta[0] * bin_width).
// tau is dimensionless for an extinction per km.  Nothing is done for
// num_bins <= 0.  beta and tau must not overlap.
#include "kavo.h"

#include "frame/fp_env.h"

extern "C" void KAVO_CALL Acof(double *beta, int32_t num_bins, double bin_width, double *tau)
{
    kv::FpEnv env;
    bin_width = kv::fp_opaque(bin_width);
    double sum = 0.0; // beta[0] + ... + beta[i], already rewritten
    for (int32_t i = 0; i < num_bins; ++i) {
        const double extinction = beta[i] * 8.37758005722716;
        beta[i] = extinction;
        sum = sum + extinction;
        tau[i] = sum * bin_width;
    }
}
