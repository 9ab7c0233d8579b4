#include "round_to_int.h"

#include <cmath>

namespace kv {

std::int32_t Round_To_Int(double x) noexcept
{
    if (std::isnan(x))
        return 0;
    double ip;
    const double frac = std::modf(x, &ip);
    if (frac > 0.5)
        ip += 1.0;
    // ip is integral here, so these bounds are exact.
    if (ip >= 2147483647.0)
        return INT32_MAX;
    if (ip <= -2147483648.0)
        return INT32_MIN;
    return static_cast<std::int32_t>(ip);
}

} // namespace kv
