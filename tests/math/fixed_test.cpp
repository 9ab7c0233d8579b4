// The fixed-point arithmetic of the accurate paths: the rounding to double
// (ties, the subnormal range, overflow, the undecided test) and the
// truncation of products, on numbers whose results are known exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "math/fixed.h"

namespace {

using kv::math::detail::Fixed;

// Needed for infinity, which has no hexadecimal literal; memcpy copies the bits without breaking
// the aliasing rules.
double from_bits(std::uint64_t u)
{
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// One input of round_to_double: the 96-bit integer in a, times 2^scale, with the result wanted for
// the positive sign.
struct RoundCase {
    const char *name;
    std::uint32_t a[3]; // most significant first
    int scale;
    // 0 for an exact input, where even a tie is decided; otherwise the exponent of a relative
    // error bound 2^-rel, so a larger value is tighter.
    int rel;
    bool decided;
    // Also checked when decided is false: the nearest double to the given digits is still stored.
    double expected;
};

TEST(MathFixed, RoundToDouble)
{
    // 2^64 + 1 etc.: a[0] 2^64 + a[1] 2^32 + a[2].
    const RoundCase cases[] = {
        {"small integer", {0, 0, 5}, 0, 0, true, 5.0},
        {"2^53 + 1, tie to even (down)", {0, 0x200000u, 1}, 0, 0, true, 0x1p53},
        {"2^53 + 3, tie to even (up)", {0, 0x200000u, 3}, 0, 0, true, 0x1p53 + 4.0},
        {"2^53 + 1 + 2^-32: above the tie", {0x200000u, 1, 1}, -32, 0, true, 0x1p53 + 2.0},
        {"2^-1074 exactly", {0, 0, 1}, -1074, 0, true, 0x1p-1074},
        {"2^-1075: tie to 0", {0, 0, 1}, -1075, 0, true, 0.0},
        {"3 2^-1076: 0.75 ulp, up", {0, 0, 3}, -1076, 0, true, 0x1p-1074},
        {"2^-1076: below half", {0, 0, 1}, -1076, 0, true, 0.0},
        {"subnormal with rounding", {0, 0, 0x7FFFFu}, -1090, 0, true, 0x1p-1071},
        {"largest double", {0, 0x1FFFFFu, 0xFFFFFFFFu}, 971, 0, true, 0x1.fffffffffffffp+1023},
        {"2^1024 - 2^970: rounds to inf",
         {0, 0x3FFFFFu, 0xFFFFFFFFu},
         970,
         0,
         true,
         from_bits(0x7FF0000000000000ull)},
        {"2^1024 - 3 2^969: finite",
         {0, 0x7FFFFFu, 0xFFFFFFFDu},
         969,
         0,
         true,
         0x1.fffffffffffffp+1023},
        {"2^1024", {0, 0, 1}, 1024, 0, true, from_bits(0x7FF0000000000000ull)},
        // 2^64 + 2^11 - 17: within 2^(64 - 60) of the midpoint 2^64 + 2^11, not
        // within 2^(64 - 62).
        {"near a midpoint: undecided", {1, 0, 0x7EFu}, 0, 60, false, 0x1p64},
        {"near a midpoint: decided with a tighter bound", {1, 0, 0x7EFu}, 0, 62, true, 0x1p64},
        {"above a midpoint by 1: undecided", {1, 0, 0x801u}, 0, 60, false, 0x1p64 + 4096.0},
    };
    for (const RoundCase &c : cases) {
        // No case expects -1, so a call that stores nothing fails; neg starts at 1 for the same
        // reason.
        double out = -1.0;
        const bool decided = kv::math::detail::round_to_double(c.a, 3, false, c.scale, c.rel, out);
        EXPECT_EQ(decided, c.decided) << c.name;
        EXPECT_EQ(out, c.expected) << c.name << std::hexfloat << " got " << out;
        double neg = 1.0;
        kv::math::detail::round_to_double(c.a, 3, true, c.scale, c.rel, neg);
        // Rounding must be symmetric in sign. EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign
        // of a zero result is not tested here.
        EXPECT_EQ(neg, -c.expected) << c.name;
    }
}

// A Fixed holds seven 32-bit words, the integer word first, then 192 fraction bits; the last word
// counts units of 2^-192.
TEST(MathFixed, ProductsTruncateTowardZero)
{
    using namespace kv::math::detail;
    // (1 + 2^-192)(1 - 2^-192) = 1 - 2^-384: truncates to 1 - 2^-192.
    Fixed a = {{1, 0, 0, 0, 0, 0, 1}};
    // b is 1 - 2^-192, the largest value below 1 that the format holds.
    Fixed b = fixed_sub(Fixed{{1, 0, 0, 0, 0, 0, 0}}, Fixed{{0, 0, 0, 0, 0, 0, 1}});
    Fixed p = fixed_mul(a, b);
    const Fixed expected = {
        {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};
    // All words are compared, since rounding to nearest would give 1, a single unit in the last
    // place away.
    EXPECT_EQ(std::memcmp(&p, &expected, sizeof p), 0);
    // The same magnitude with a negative sign: -(1 - 2^-192).
    const Fixed q = fixed_mul(fixed_neg(a), b);
    // Tells truncation toward zero from rounding down: the latter would turn the product into -1,
    // and back into 1.
    const Fixed back = fixed_neg(q);
    EXPECT_EQ(std::memcmp(&back, &expected, sizeof back), 0);
    // Exact conversions, and the shifts.
    const Fixed x = fixed_from_double(-0x1.8p-150);
    // The lowest set bit of x is 2^-151, inside the 192 fraction bits, so the conversion loses
    // nothing and the shift only adds 100 to the exponent.
    EXPECT_EQ(fixed_to_double_approx(fixed_shift_left(x, 100)), -0x1.8p-50);
    const Fixed y = fixed_shift_left(fixed_from_double(-0x1.8p-3), 4);
    // -0.1875 * 16 = -3: the shift carries bits from the fraction into the integer word of a
    // negative number.
    EXPECT_EQ(fixed_to_double_approx(y), -3.0);
    // -3 / 8 = -0.375, so the right shift must keep the sign.
    EXPECT_EQ(fixed_to_double_approx(fixed_shift_right(y, 3)), -0.375);
    EXPECT_EQ(fixed_to_double_approx(fixed_mul_int(fixed_from_double(0.75), -3)), -2.25);
}

} // namespace
