// Fixed-point numbers of 224 bits for the accurate paths of exp and log:
// a signed 32-bit integer part and 192 fraction bits, two's complement,
// in 32-bit limbs.  Only integer operations on 32-bit limbs with 64-bit
// intermediates: the same bits on every platform and compiler, and no
// rounding error other than the truncation each product states.
#ifndef KAVO_MATH_FIXED_H
#define KAVO_MATH_FIXED_H

#include <cstdint>

namespace kv::math::detail {

constexpr int kFixedLimbs = 7;

// value = int32(w[0]) + sum over j = 1..6 of w[j] 2^(-32 j).
struct Fixed {
    std::uint32_t w[kFixedLimbs];
};

Fixed fixed_add(const Fixed &a, const Fixed &b) noexcept;
Fixed fixed_sub(const Fixed &a, const Fixed &b) noexcept;
Fixed fixed_neg(const Fixed &a) noexcept;
inline bool fixed_negative(const Fixed &a) noexcept
{
    return (a.w[0] >> 31) != 0;
}

// a * b with the magnitude truncated at 2^-192: |a b| - 2^-192 < |result|
// <= |a b|, the sign that of a b.  |a b| < 2^31.
Fixed fixed_mul(const Fixed &a, const Fixed &b) noexcept;

// |a b| exactly, as 14 limbs most significant first (value limbs * 2^-384);
// returns whether a b is negative.
bool fixed_mul_full(const Fixed &a, const Fixed &b, std::uint32_t out[2 * kFixedLimbs]) noexcept;

// a * k exactly (|a k| < 2^31).
Fixed fixed_mul_int(const Fixed &a, std::int32_t k) noexcept;

// a * 2^s exactly, 0 <= s < 192, |a| 2^s < 2^31.
Fixed fixed_shift_left(const Fixed &a, int s) noexcept;

// a * 2^-s rounded toward minus infinity (error in (-2^-192, 0]), 0 <= s < 32.
Fixed fixed_shift_right(const Fixed &a, int s) noexcept;

// x with its magnitude truncated at 2^-192 (exact for |x| >= 2^-139);
// |x| < 2^31, finite.
Fixed fixed_from_double(double x) noexcept;

// a to within 2^-60 relative or 2^-64 absolute; for choosing a reduction
// index only.
double fixed_to_double_approx(const Fixed &a) noexcept;

// Rounds (-1)^negative * A * 2^scale to the nearest double (ties to even),
// A the unsigned integer of n limbs at a, most significant first, with the
// subnormal range, underflow to zero and overflow to infinity of binary64.
// rel = 0: A is exact.  rel > 0: A is within 2^(p - rel) of the value to be
// rounded, 2^p the leading bit of A; false when that interval may hold a
// rounding boundary (out is then the rounding of A).
bool round_to_double(const std::uint32_t *a, int n, bool negative, int scale, int rel,
                     double &out) noexcept;

} // namespace kv::math::detail

#endif
