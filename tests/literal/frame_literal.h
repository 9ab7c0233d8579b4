// Bin rounding, Round_To_Int, in its literal form: the reference that the
// density, inversion and layer literal forms round their bin positions with.
#ifndef KAVO_TESTS_LITERAL_FRAME_LITERAL_H
#define KAVO_TESTS_LITERAL_FRAME_LITERAL_H

#include <cmath>
#include <cstdint>

namespace kavo_literal {

// Round_To_Int: split x into its integral part ip (toward zero) and its
// fraction, add one to ip for a fraction strictly above 0.5, convert ip to
// 32 bits.  So 2.5 gives 2, 2.51 gives 3 and a negative x truncates (-2.6
// gives -2).  NaN fails the comparison and gives 0.
// In range only: -2147483648 < x < 2147483647, where ip, plus one, fits 32
// bits; beyond it the conversion is undefined.
inline std::int32_t round_to_int(double x)
{
    if (std::isnan(x))
        return 0;
    double ip;
    const double frac = std::modf(x, &ip);
    if (frac > 0.5)
        ip += 1.0;
    return static_cast<std::int32_t>(ip);
}

// The library's Round_To_Int over every double: the literal form inside its
// range, and the 32-bit limits at which the library saturates outside it
// (INT32_MAX from 2^31 - 1 up, INT32_MIN from -2^31 down).  For callers that
// feed quotients far beyond any bin (the fuzzers).
inline std::int32_t round_to_int_saturated(double x)
{
    if (x >= 2147483647.0)
        return INT32_MAX;
    if (x <= -2147483648.0)
        return INT32_MIN;
    return round_to_int(x); // NaN included
}

} // namespace kavo_literal

#endif
