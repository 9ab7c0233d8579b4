// Fixed-point arithmetic of the accurate paths; see fixed.h.
#include "math/fixed.h"

#include "math/dd.h"

namespace kv::math::detail {

namespace {

// A Fixed is read here as N limbs of 32 bits, most significant first, in two's complement with
// unit 2^-192: w[0] is the signed integer part, the other six the fraction.
constexpr int N = kFixedLimbs;

// Bit i (0 = least significant) of the n-limb number a (most significant
// limb first).
inline unsigned bit_at(const std::uint32_t *a, int n, int i) noexcept
{
    return (a[n - 1 - i / 32] >> (i % 32)) & 1u;
}

// Whether every bit of positions lo <= i < hi equals value.
bool bits_all(const std::uint32_t *a, int n, int lo, int hi, unsigned value) noexcept
{
    // An empty range (lo >= hi) gives true, which round_to_double relies on when nothing lies
    // below the round bit.
    while (lo < hi) {
        const int limb = lo / 32;
        const int from = lo % 32;
        const int to = (hi - limb * 32 < 32) ? hi - limb * 32 : 32;
        // A whole limb gets its mask directly, since shifting a 32-bit value by 32 is undefined.
        const std::uint32_t mask =
            (to - from == 32) ? 0xFFFFFFFFu : (((1u << (to - from)) - 1u) << from);
        const std::uint32_t limb_bits = a[n - 1 - limb] & mask;
        if (limb_bits != (value ? mask : 0u))
            return false;
        lo = limb * 32 + to;
    }
    return true;
}

Fixed magnitude(const Fixed &a) noexcept
{
    // The most negative value, -2^31, negates to itself, but product reads the limbs as unsigned,
    // where the same bits are 2^31.
    return fixed_negative(a) ? fixed_neg(a) : a;
}

// Full product of two magnitudes, least significant limb first.
void product(const Fixed &a, const Fixed &b, std::uint32_t p[2 * N]) noexcept
{
    for (int k = 0; k < 2 * N; ++k)
        p[k] = 0;
    for (int i = 0; i < N; ++i) {
        const std::uint64_t ai = a.w[N - 1 - i];
        std::uint64_t carry = 0;
        for (int j = 0; j < N; ++j) {
            // Cannot overflow: (2^32 - 1)^2 + 2 (2^32 - 1) is exactly 2^64 - 1.
            const std::uint64_t t = ai * b.w[N - 1 - j] + p[i + j] + carry;
            p[i + j] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        p[i + N] = static_cast<std::uint32_t>(carry);
    }
}

} // namespace

Fixed fixed_add(const Fixed &a, const Fixed &b) noexcept
{
    Fixed r;
    std::uint64_t carry = 0;
    // The carry out of w[0] is dropped, so sums wrap modulo 2^224; fixed_sub needs this to add a
    // negated operand.
    for (int k = N - 1; k >= 0; --k) {
        const std::uint64_t t = static_cast<std::uint64_t>(a.w[k]) + b.w[k] + carry;
        r.w[k] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
    }
    return r;
}

Fixed fixed_neg(const Fixed &a) noexcept
{
    Fixed r;
    std::uint64_t carry = 1;
    for (int k = N - 1; k >= 0; --k) {
        const std::uint64_t t = static_cast<std::uint64_t>(~a.w[k]) + carry;
        r.w[k] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
    }
    return r;
}

Fixed fixed_sub(const Fixed &a, const Fixed &b) noexcept
{
    return fixed_add(a, fixed_neg(b));
}

Fixed fixed_mul(const Fixed &a, const Fixed &b) noexcept
{
    std::uint32_t p[2 * N];
    product(magnitude(a), magnitude(b), p);
    Fixed r;
    // The full product has unit 2^-384. Skipping its low six limbs restores 2^-192, so 1 times 1
    // lands in p[12], which becomes w[0]. The top limb is dropped too, so the product must stay
    // below 2^31 in magnitude. Cutting the magnitude before the sign is applied truncates toward
    // zero.
    for (int k = 0; k < N; ++k)
        r.w[k] = p[2 * N - 2 - k]; // drops the limbs below 2^-192
    return fixed_negative(a) != fixed_negative(b) ? fixed_neg(r) : r;
}

bool fixed_mul_full(const Fixed &a, const Fixed &b, std::uint32_t out[2 * N]) noexcept
{
    std::uint32_t p[2 * N];
    product(magnitude(a), magnitude(b), p);
    // Reversed to most significant first, the order round_to_double takes; the unit is 2^-384 and
    // the sign is only in the return value.
    for (int k = 0; k < 2 * N; ++k)
        out[k] = p[2 * N - 1 - k];
    return fixed_negative(a) != fixed_negative(b);
}

Fixed fixed_mul_int(const Fixed &a, std::int32_t k) noexcept
{
    const Fixed m = magnitude(a);
    // Widened before negating, so that INT32_MIN does not overflow.
    const std::uint64_t mk = k < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(k))
                                   : static_cast<std::uint64_t>(k);
    Fixed r;
    std::uint64_t carry = 0;
    for (int j = N - 1; j >= 0; --j) {
        const std::uint64_t t = m.w[j] * mk + carry;
        r.w[j] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
    }
    return fixed_negative(a) != (k < 0) ? fixed_neg(r) : r;
}

Fixed fixed_shift_left(const Fixed &a, int s) noexcept
{
    Fixed r;
    const int limbs = s / 32;
    const int b = s % 32;
    for (int k = 0; k < N; ++k) {
        const int from = k + limbs;
        const std::uint32_t hi = from < N ? a.w[from] : 0u;
        const std::uint32_t lo = from + 1 < N ? a.w[from + 1] : 0u;
        // With b == 0 the right shift would be by 32, which is undefined.
        r.w[k] = b == 0 ? hi : (hi << b) | (lo >> (32 - b));
    }
    return r;
}

Fixed fixed_shift_right(const Fixed &a, int s) noexcept
{
    // Valid for 0 <= s < 32 only; zero returns early because hi << 32 is undefined.
    if (s == 0)
        return a;
    Fixed r;
    // Copies of the sign bit enter from the left, so a negative value rounds toward minus
    // infinity.
    const std::uint32_t fill = fixed_negative(a) ? 0xFFFFFFFFu : 0u;
    for (int k = 0; k < N; ++k) {
        const std::uint32_t hi = k > 0 ? a.w[k - 1] : fill;
        r.w[k] = (a.w[k] >> s) | (hi << (32 - s));
    }
    return r;
}

Fixed fixed_from_double(double x) noexcept
{
    const std::uint64_t bits = as_bits(x);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t mant = bits & 0x000FFFFFFFFFFFFFull;
    int ex = biased - 1075;
    if (biased == 0)
        ex = -1074;
    else
        mant |= 0x0010000000000000ull;
    // |x| = mant 2^ex = mant 2^(ex + 192) units of 2^-192.
    Fixed r = {{0, 0, 0, 0, 0, 0, 0}};
    // For x = 1.0, ex = -52 and s = 140, so the implicit bit 52 lands at position 192, the lowest
    // bit of w[0].
    int s = ex + 192;
    if (s < 0) {
        // Bits below 2^-192 are cut off, toward zero; a shift of 64 or more would be undefined.
        mant = -s >= 64 ? 0 : mant >> -s;
        s = 0;
    }
    for (int b = 0; b < 53; ++b) {
        const int pos = s + b;
        if (((mant >> b) & 1u) && pos < 32 * N)
            r.w[N - 1 - pos / 32] |= 1u << (pos % 32);
    }
    return (bits >> 63) ? fixed_neg(r) : r;
}

double fixed_to_double_approx(const Fixed &a) noexcept
{
    // Only w[0] carries the sign: -0.5 is w[0] = -1 plus a fraction of 0.5. Limbs below 2^-96 are
    // ignored, enough for exp_fixed to choose k.
    return static_cast<double>(static_cast<std::int32_t>(a.w[0])) +
           (static_cast<double>(a.w[1]) * 0x1p-32 + static_cast<double>(a.w[2]) * 0x1p-64);
}

// Rounds A 2^scale to nearest, A being the n-limb magnitude. rel == 0 takes A as exact; otherwise
// its relative error is taken as about 2^-rel, and false means that this error could change the
// rounding, out still being set from A.
bool round_to_double(const std::uint32_t *a, int n, bool negative, int scale, int rel,
                     double &out) noexcept
{
    const std::uint64_t sign = negative ? 0x8000000000000000ull : 0;
    int lead = -1;
    for (int j = 0; j < n; ++j) {
        if (a[j] != 0) {
            int b = 31;
            while (!((a[j] >> b) & 1u))
                --b;
            lead = (n - 1 - j) * 32 + b;
            break;
        }
    }
    if (lead < 0) {
        out = as_double(sign);
        return true;
    }
    // The last bit kept: 53 bits, or fewer in the subnormal range.
    int q = lead - 52;
    // Keeps the last bit at 2^-1074 or above. With scale = -1266 and lead = 192, q rises from 140
    // to 192 and a single bit is kept.
    if (q < -1074 - scale)
        q = -1074 - scale;
    // At q == lead + 1 the work goes on: r stays 0 and the leading one is the round bit, so the
    // result can still become 2^-1074.
    if (q > lead + 1) { // below half the least subnormal
        out = as_double(sign);
        return true;
    }
    bool decided = true;
    std::uint64_t r = 0;
    if (q <= 0) {
        for (int i = lead; i >= 0; --i)
            r = (r << 1) | bit_at(a, n, i);
        r <<= -q;
    } else {
        for (int i = lead; i >= q; --i)
            r = (r << 1) | bit_at(a, n, i);
        const unsigned round_bit = bit_at(a, n, q - 1);
        bool up;
        if (rel == 0) {
            // Exact input: above the midpoint rounds up, and a tie goes to the even r.
            up = round_bit && (!bits_all(a, n, 0, q - 1, 0) || (r & 1u));
        } else {
            // The value lies within 2^t of A: undecided when the bits from
            // 2^t up to the round bit could belong to a midpoint.
            int t = lead - rel + 1;
            if (t < 0)
                t = 0;
            // Just above a midpoint the bits after a round bit of 1 are all zeros, just below it
            // those after a 0 are all ones. With lead = 192, rel = 171 and q = 140, bits 22 to 138
            // are examined; if no bit is left to examine, nothing can be decided.
            if (t >= q - 1)
                decided = false;
            else if (round_bit)
                decided = !bits_all(a, n, t, q - 1, 0);
            else
                decided = !bits_all(a, n, t, q - 1, 1);
            up = round_bit != 0;
        }
        r += up ? 1u : 0u;
    }
    const int field = q + scale + 1074; // biased exponent - 1 of r's leading bit
    if (field >= 2046) {                // r >= 2^52 here: 2^1024 or more
        out = as_double(sign | 0x7FF0000000000000ull);
        return decided;
    }
    // Added, not ORed: bit 52 of a normal r raises the exponent by one. For 1.0, field = 1022 and
    // r = 2^52 give exponent 1023. A subnormal has field 0, and an r rounded up to 2^53 carries
    // into the next power of two.
    out = as_double(sign | ((static_cast<std::uint64_t>(field) << 52) + r));
    return decided;
}

} // namespace kv::math::detail
