// Create_Alti: bin-centre altitude grid (contract: include/kavo.h).
//
// Method: the written order, i converted exactly, 0.5 (the half bin to the
// centre) added, the product, then the base, so each altitude is rounded
// twice and independently of its neighbours; an accumulated grid (adding
// bin_width bin by bin) would drift by an ulp a bin.  The width and the base
// are forced through memory after the floating-point guard.
#include "kavo.h"

#include "frame/fp_env.h"

extern "C" int32_t KAVO_CALL Create_Alti(int32_t count, double bin_width, double base_altitude,
                                         double *altitudes)
{
    kv::FpEnv env;
    if (count <= 0)
        return 0;
    const double width = kv::fp_opaque(bin_width);
    const double base = kv::fp_opaque(base_altitude);
    for (int32_t i = 0; i < count; ++i)
        altitudes[i] = (static_cast<double>(i) + 0.5) * width + base;
    return count;
}
