// Trigger_Delay: the trigger-delay offset (contract: include/kavo.h).
//
// Method: with the flag clear the argument goes back untouched, without the
// floating-point guard, as no arithmetic is done; with it set one addition
// under the guard, the argument and the sum forced through memory so that
// the addition cannot move outside it.
#include "kavo.h"

#include "conditioning/constants.h"
#include "frame/flag_byte.h"
#include "frame/fp_env.h"

extern "C" double KAVO_CALL Trigger_Delay(double uncorrected, uint8_t delayed)
{
    if (!kv::flag_set(delayed))
        return uncorrected;
    kv::FpEnv env;
    const double x = kv::fp_opaque(uncorrected);
    return kv::fp_opaque(x + kv::kTriggerDelayOffset);
}
