// The two steps of pow4 (pow.cpp), by name: pow4() runs the fast one and
// falls back on the exact one; the tests call each to compare their bits.
#ifndef KAVO_MATH_POW_H
#define KAVO_MATH_POW_H

namespace kv::math::detail {

// Whether the double-double step decides x^4: 2^-255 <= |x| < 2^255 (a
// normal result, no overflow) and the value not too near a midpoint of two
// doubles; out is then the correctly rounded x^4.
bool pow4_fast(double x, double &out) noexcept;

// x^4 for every input (NaN, infinities and zeros included) from the exact
// 212-bit fourth power of the significand, rounded once: the step behind
// pow4_fast.
double pow4_exact(double x) noexcept;

} // namespace kv::math::detail

#endif
