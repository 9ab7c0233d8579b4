#include "bins.h"

#include <cmath>

namespace kr {

int32_t round_to_int(double x)
{
    if (std::isnan(x))
        return 0;
    double ip;
    const double frac = std::modf(x, &ip);
    if (frac > 0.5)
        ip += 1.0;
    if (ip >= 2147483647.0)
        return INT32_MAX;
    if (ip <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(ip);
}

int64_t klet_bin(double z, double w)
{
    return int64_t{round_to_int(z / w)} + 1;
}

int32_t layer_bin(double z, double w)
{
    return round_to_int(z / w);
}

} // namespace kr
