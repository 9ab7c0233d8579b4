// Bin position to bin number.
//
// Round_To_Int(x): the integral part of x (toward zero), plus one when the
// fraction is strictly greater than 0.5.  So 2.5 gives 2 and 2.51 gives 3,
// and a negative x truncates toward zero (-2.6 gives -2).  NaN gives 0;
// values beyond the signed 32-bit range saturate at INT32_MIN / INT32_MAX.
// Callers that add to the result do so in 64-bit arithmetic.
#ifndef KAVO_FRAME_ROUND_TO_INT_H
#define KAVO_FRAME_ROUND_TO_INT_H

#include <cstdint>

namespace kv {

std::int32_t Round_To_Int(double x) noexcept;

} // namespace kv

#endif
