// Trigger_Delay: uncorrected + 0.4 when delayed is set (0.4 the double
// nearest to it, the sum rounded to double); otherwise uncorrected returned
// unchanged, NaN and infinities included.
#include "kavo.h"

#include "frame/fp_env.h"

extern "C" double KAVO_CALL Trigger_Delay(double uncorrected, uint8_t delayed)
{
    if (delayed == 0)
        return uncorrected;
    kv::FpEnv env;
    const double x = kv::fp_opaque(uncorrected);
    return kv::fp_opaque(x + 0.4);
}
