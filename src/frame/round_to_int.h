// Bin position to bin number.
//
// Round_To_Int(x): the integral part of x (toward zero), plus one when the
// fraction is strictly greater than 0.5.  So 2.5 gives 2 and 2.51 gives 3,
// and a negative x truncates toward zero (-2.6 gives -2).  NaN gives 0;
// values beyond the signed 32-bit range saturate at INT32_MIN / INT32_MAX.
// Callers that add to the result do so in 64-bit arithmetic.
//
// Inline, as every altitude of a density profile takes one: within
// (-2^31 - 1, 2^31) the truncation to 64 bits is the integral part and
// x - ip is exactly the fraction, the same split as modf.
#ifndef KAVO_FRAME_ROUND_TO_INT_H
#define KAVO_FRAME_ROUND_TO_INT_H

#include <cstdint>

namespace kv {

inline std::int32_t Round_To_Int(double x) noexcept
{
    if (!(x > -2147483649.0 && x < 2147483648.0)) {
        if (x != x)
            return 0; // NaN
        return (x > 0.0) ? INT32_MAX : INT32_MIN;
    }
    const std::int64_t ip = static_cast<std::int64_t>(x);
    const double frac = x - static_cast<double>(ip);
    const std::int64_t r = (frac > 0.5) ? ip + 1 : ip;
    return (r > INT32_MAX) ? INT32_MAX : (r < INT32_MIN) ? INT32_MIN : static_cast<std::int32_t>(r);
}

} // namespace kv

#endif
