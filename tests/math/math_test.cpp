// The special cases of exp, log and the powers, and values whose rounding is
// known; the MPFR comparisons (mpfr_test.cpp) cover the rest.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "math/kavo_math.h"
#include "math/pow.h"
#include "splitmix.h"

// The sanitizers' shadow memory and unoptimised builds make the long loops
// below several times slower: they run a tenth of them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
#define KAVO_MATH_TEST_SLOW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define KAVO_MATH_TEST_SLOW 1
#endif
#endif

namespace {

std::uint64_t bits(double x)
{
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMin = 0x1p-1074;
constexpr double kMax = 0x1.fffffffffffffp+1023;

struct Case {
    double x;
    double expected;
};

struct Case2 {
    double w;
    double x;
    double expected;
};

// Same bits (the sign of zero included), or both NaN.
::testing::AssertionResult same(double got, double expected)
{
    if (expected != expected)
        return got != got ? ::testing::AssertionSuccess()
                          : ::testing::AssertionFailure() << got << " is not NaN";
    if (bits(got) == bits(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hexfloat << got << " != " << expected;
}

TEST(MathExp, SpecialCasesAndThresholds)
{
    const Case cases[] = {
        {0.0, 1.0},
        {-0.0, 1.0},
        {kInf, kInf},
        {-kInf, 0.0},
        {kNaN, kNaN},
        {-kNaN, kNaN},
        {1.0, 0x1.5bf0a8b145769p+1},
        {-1.0, 0x1.78b56362cef38p-2},
        {0x1p-1074, 1.0},
        {-0x1p-1074, 1.0},
        {0x1p-53, 0x1.0000000000001p+0}, // 1 + 2^-53 + 2^-107: above the midpoint
        {0x1.0000000000001p-53, 0x1.0000000000001p+0},
        {-0x1p-54, 1.0}, // 1 - 2^-54 + 2^-109: above the midpoint
        {-0x1.0000000000001p-54, 0x1.fffffffffffffp-1},
        // Overflow: the largest x with a finite result, and the next.
        {0x1.62e42fefa39efp+9, 0x1.fffffffffff2ap+1023},
        {0x1.62e42fefa39fp+9, kInf},
        {1000.0, kInf},
        // Normal and subnormal results near 2^-1022.
        {-0x1.6232bdd7abcd2p+9, 0x1.000000000007cp-1022}, // log(2^-1022) rounded
        {-740.0, 85 * kMin},
        // The least subnormal, and the last inputs that do not underflow to 0.
        {-0x1.74385446d71c3p+9, kMin},
        {-0x1.74910d52d3051p+9, kMin},
        {-0x1.74910d52d3052p+9, 0.0},
        {-746.0, 0.0},
        {-kMax, 0.0},
        {kMax, kInf},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(same(kv::math::exp(c.x), c.expected)) << std::hexfloat << "exp(" << c.x << ")";
}

TEST(MathLog, SpecialCasesAndExactValues)
{
    const Case cases[] = {
        {1.0, 0.0},
        {0.0, -kInf},
        {-0.0, -kInf},
        {kInf, kInf},
        {-kInf, kNaN},
        {-1.0, kNaN},
        {-kMin, kNaN},
        {kNaN, kNaN},
        {-kNaN, kNaN},
        {2.0, 0x1.62e42fefa39efp-1},
        {0.5, -0x1.62e42fefa39efp-1},
        {0x1.5bf0a8b145769p+1, 0x1p+0}, // RN(e): log is within an ulp of 1
        {kMin, -0x1.74385446d71c3p+9},
        {0x1p-1022, -0x1.6232bdd7abcd2p+9},
        {kMax, 0x1.62e42fefa39efp+9},
        {0x1.0000000000001p+0, 0x1.fffffffffffffp-53},
        {0x1.fffffffffffffp-1, -0x1.0000000000000p-53},
        {10.0, 0x1.26bb1bbb55516p+1},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(same(kv::math::log(c.x), c.expected)) << std::hexfloat << "log(" << c.x << ")";
}

TEST(MathPow4, ExactPowers)
{
    const Case cases[] = {
        {0.0, 0.0},
        {-0.0, 0.0},
        {kInf, kInf},
        {-kInf, kInf},
        {kNaN, kNaN},
        {3.0, 81.0},
        {-3.0, 81.0},
        {0x1p-268, 0x1p-1072},
        {0x1p-269, 0.0},                // 2^-1076: below half the least subnormal
        {0x1.6a09e667f3bcdp-269, kMin}, // just above 2^-1075 (the midpoint): rounds up
        {0x1p-256, 0x1p-1024},          // subnormal result, exact
        {0x1p+255, 0x1p+1020},
        {0x1p+256, kInf},
        {kMax, kInf},
        // The ends of the double-double step's range [2^-255, 2^255), and the
        // largest finite result: (1 - 2^-53)^4 = 1 - 2^-51 + 6 2^-106 - ...
        {0x1p-255, 0x1p-1020},
        {-0x1.8p-255, 0x1.44p-1018}, // 1.5^4 = 5.0625
        {0x1.fffffffffffffp+254, 0x1.ffffffffffffcp+1019},
        {0x1.fffffffffffffp+255, 0x1.ffffffffffffcp+1023},
        // (1 + 2^-52)^4 = 1 + 4 2^-52 + 6 2^-104 + ...: rounds to 1 + 2^-50.
        {0x1.0000000000001p+0, 0x1.0000000000004p+0},
        // 3550 angstrom in cm, the row of Calc_Betray_Coef.
        {3550.0 * 1e-8, 0x1.d4c34547dca4dp-60},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(same(kv::math::pow4(c.x), c.expected))
            << std::hexfloat << "pow4(" << c.x << ")";
}

using kavo_math_test::Rng;

double from_bits(std::uint64_t u)
{
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// pow4's two steps and the generic exact power of pow(x, 4.0) (integer
// powers by repeated limb products), input by input: the bits of all three
// agree, and those of the double-double step wherever it decides.  Reports
// the first few inputs that disagree; counts the inputs of the step's range
// that it leaves undecided.
struct Pow4Check {
    long wrong = 0;
    long in_range = 0;
    long undecided = 0;
    void operator()(double x)
    {
        const double exact = kv::math::detail::pow4_exact(x);
        double fast = 0.0;
        const bool decided = kv::math::detail::pow4_fast(x, fast);
        const double ax = x < 0 ? -x : x;
        if (ax >= 0x1p-255 && ax < 0x1p+255) {
            ++in_range;
            undecided += decided ? 0 : 1;
        }
        const ::testing::AssertionResult checks[] = {
            same(kv::math::pow4(x), exact), same(kv::math::pow(x, 4.0), exact),
            decided ? same(fast, exact) : ::testing::AssertionSuccess()};
        const char *names[] = {"pow4", "pow(x, 4.0)", "pow4_fast"};
        for (int k = 0; k < 3; ++k)
            if (!checks[k] && ++wrong <= 10)
                ADD_FAILURE() << std::hexfloat << names[k] << "(" << x
                              << "): " << checks[k].message() << " (pow4_exact)";
    }
};

// Random signs and significands in every binade of the input (the biased
// exponent 0 to 2046): subnormal inputs, results from 0 through the
// subnormal range and every normal binade to overflow.  The double-double
// step is undecided within about 2^-47 ulp of a midpoint, so on random
// inputs of its range it decides all but a rare one.
TEST(MathPow4, StepsAgreeInEveryBinade)
{
#if KAVO_MATH_TEST_SLOW
    const int per_binade = 49;
#else
    const int per_binade = 490; // 10^6 inputs
#endif
    Rng rng{41};
    Pow4Check check;
    for (std::uint64_t biased = 0; biased < 2047; ++biased)
        for (int k = 0; k < per_binade; ++k)
            check(from_bits((rng.next() & 0x800FFFFFFFFFFFFFull) | (biased << 52)));
    EXPECT_EQ(check.wrong, 0);
    EXPECT_EQ(check.in_range, 510L * per_binade);
    EXPECT_LE(check.undecided, 2) << "of " << check.in_range << " inputs in [2^-255, 2^255)";
}

// The ends of the double-double step's range and the values around them,
// where the result crosses into the subnormal range (2^-1022 at |x| =
// 2^-255.5) and into overflow (|x| = 2^256): the steps agree, and the step
// decides the inputs of its range (exact powers of two, a short significand).
TEST(MathPow4, EndsOfTheFastRange)
{
    const double xs[] = {
        0x1p-255,
        0x1.0000000000001p-255,
        0x1.fffffffffffffp-256,
        0x1.8p-256,
        0x1.6a09e667f3bccp-256,
        0x1.6a09e667f3bcdp-256,
        0x1p-256,
        0x1.fffffffffffffp+254,
        0x1.ffffffffffffep+254,
        0x1p+255,
        0x1.0000000000001p+255,
        0x1.6a09e667f3bcdp+255,
        0x1.fffffffffffffp+255,
        0x1p+256,
    };
    for (const double x : xs)
        for (const double sx : {x, -x}) {
            Pow4Check check;
            check(sx);
            EXPECT_EQ(check.wrong, 0) << std::hexfloat << sx;
            EXPECT_EQ(check.undecided, 0) << std::hexfloat << sx;
        }
}

// x = o 2^k, o odd: o^4 < 2^53 (o <= 9741) is a double, so x^4 is exact; o^4
// in [2^53, 2^54) (o in [9743, 11585]) is odd with 54 bits, so x^4 lies
// exactly halfway between two doubles and rounds to the one with an even
// significand, o^4 - 1 or o^4 + 1, whichever is a multiple of 4.  Every such
// o, with scales from the lowest end of the double-double step's range (and
// of the normal results) to its highest, both signs.  The step must leave
// every midpoint undecided: the ties go to the exact step.
TEST(MathPow4, ExactPowersAndMidpoints)
{
    const int scales[] = {-255, -100, -15, 0, 1, 100, 241};
    long wrong = 0;
    long midpoints = 0;
    for (std::uint64_t o = 1; o <= 11585; o += 2) {
        const std::uint64_t o4 = o * o * o * o;
        const bool midpoint = o4 >= (1ull << 53);
        const std::uint64_t rounded = !midpoint ? o4 : ((o4 - 1) % 4 == 0 ? o4 - 1 : o4 + 1);
        for (const int k : scales) {
            const double x = std::ldexp(static_cast<double>(o), k);
            const double expected = std::ldexp(static_cast<double>(rounded), 4 * k);
            for (const double sx : {x, -x}) {
                double fast;
                const bool decided = kv::math::detail::pow4_fast(sx, fast);
                const ::testing::AssertionResult got = same(kv::math::pow4(sx), expected);
                const ::testing::AssertionResult exact =
                    same(kv::math::detail::pow4_exact(sx), expected);
                if ((!got || !exact || (midpoint && decided)) && ++wrong <= 10)
                    ADD_FAILURE() << std::hexfloat << "x = " << o << " 2^" << k << " = " << sx
                                  << (midpoint ? ", a midpoint" : "") << ": pow4 " << got.message()
                                  << ", pow4_exact " << exact.message()
                                  << (midpoint && decided ? ", decided by pow4_fast" : "");
            }
        }
        midpoints += midpoint ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(midpoints, (11585 - 9743) / 2 + 1);
}

TEST(MathPow, SpecialCases)
{
    const Case2 cases[] = {
        {kNaN, 0.0, 1.0},
        {1.0, kNaN, 1.0},
        {-1.0, kInf, 1.0},
        {-1.0, -kInf, 1.0},
        {kNaN, 2.0, kNaN},
        {2.0, kNaN, kNaN},
        {0.0, -1.0, kInf},
        {-0.0, -1.0, -kInf},
        {-0.0, -2.0, kInf},
        {-0.0, -0.5, kInf},
        {0.0, 3.0, 0.0},
        {-0.0, 3.0, -0.0},
        {-0.0, 0.5, 0.0},
        {0.5, kInf, 0.0},
        {0.5, -kInf, kInf},
        {2.0, kInf, kInf},
        {2.0, -kInf, 0.0},
        {kInf, -1.0, 0.0},
        {kInf, 0.5, kInf},
        {-kInf, -1.0, -0.0},
        {-kInf, -2.0, 0.0},
        {-kInf, 3.0, -kInf},
        {-kInf, 0.5, kInf},
        {-2.0, 0.5, kNaN},
        {-2.0, 3.0, -8.0},
        {-2.0, -3.0, -0.125},
        {-1.0, 3.0, -1.0},
        {2.0, 0.5, 0x1.6a09e667f3bcdp+0},
        {4.0, 0.5, 2.0},
        {2.0, -1074.0, kMin},
        {2.0, -1075.0, 0.0},  // 2^-1075: a tie, to the even 0
        {0x1p-430, 2.5, 0.0}, // 2^-1075 again, by a non-integer x
        {2.0, 1024.0, kInf},
        {10.0, 2.0, 100.0},
        // (1.5 + 2^-26)^2 = 2.25 + 3 2^-26 + 2^-52: exactly a midpoint, to even.
        {0x1.8000004p+0, 2.0, 0x1.2000006p+1},
        {0x1.8000004p+0, 3.0, 0x1.b00000d800002p+1},
    };
    for (const Case2 &c : cases)
        EXPECT_TRUE(same(kv::math::pow(c.w, c.x), c.expected))
            << std::hexfloat << "pow(" << c.w << ", " << c.x << ")";
}

// A negative w to an integer x is (-1)^x |w|^x, and every double from 2^53
// up is an even integer: positive results there, odd powers only below
// (2^52 + 1 and 2^53 - 1 are odd).  The finite values are |w|^x correctly
// rounded (MPFR); w = -(1 + 2^-52) and -(1 - 2^-53) keep them in range.
TEST(MathPow, NegativeBaseToAnIntegerAbove2To53IsEven)
{
    constexpr double kBig = 0x1p54, kOnePlus = 0x1.0000000000001p+0;
    const Case2 cases[] = {
        {-2.0, kBig, kInf},
        {-0.5, kBig, 0.0},
        {-2.0, -kBig, 0.0},
        {-0.5, -kBig, kInf},
        {-1.0, 0x1p60, 1.0},
        {-1.0, -0x1p60, 1.0},
        {-1.0, 0x1p53, 1.0},
        {-1.0, kMax, 1.0},
        {-kMax, 0x1p53, kInf},
        {-kMin, 0x1p53, 0.0},
        {-2.0, 0x1.0000000000001p+53, kInf}, // 2^53 + 2
        {-0.5, 0x1.0000000000001p+53, 0.0},
        {-kOnePlus, 0x1.0000000000001p+53, 0x1.d8e64b8d4ddbp+2}, // e^2
        {-kOnePlus, kBig, 0x1.b4c902e273a55p+5},                 // e^4
        {-kOnePlus, 0x1.8p+54, 0x1.936dc5690c08ap+8},            // e^6
        {-kOnePlus, -0x1.0000000000001p+53, 0x1.152aaa3bf81cbp-3},
        {-0x1.fffffffffffffp-1, 0x1.0000000000001p+53, 0x1.78b56362cef36p-2}, // e^-1
        // Odd integers just below: the sign of w stays.
        {-1.0, 0x1.0000000000001p+52, -1.0}, // 2^52 + 1
        {-kOnePlus, 0x1.0000000000001p+52, -0x1.5bf0a8b14576ap+1},
        {-kOnePlus, 0x1.fffffffffffffp+52, -0x1.d8e64b8d4ddaap+2}, // 2^53 - 1
    };
    for (const Case2 &c : cases) {
        EXPECT_TRUE(same(kv::math::pow(c.w, c.x), c.expected))
            << std::hexfloat << "pow(" << c.w << ", " << c.x << ")";
        // |w|^x for an even x.
        if (c.x >= 0x1p53 || c.x <= -0x1p53) {
            EXPECT_TRUE(same(kv::math::pow(c.w, c.x), kv::math::pow(-c.w, c.x)))
                << std::hexfloat << "pow(" << c.w << ", " << c.x << ")";
        }
    }
}

} // namespace
