// Create_Alti: bin-centre altitude grid.
//
// Given count bins of bin_width km from base_altitude km, writes
// altitudes[i] = (i + 0.5) * bin_width + base_altitude (i exact as a double,
// then 0.5 added, the product, then the base) and returns count; for
// count <= 0 writes nothing and returns 0.  A zero bin_width gives the base
// everywhere, a negative one a descending grid.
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
