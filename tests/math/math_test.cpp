// The special cases of exp, log and the powers, and values whose rounding is
// known; the MPFR comparisons (mpfr_test.cpp) cover the rest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "math/kavo_math.h"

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
        // (1 + 2^-52)^4 = 1 + 4 2^-52 + 6 2^-104 + ...: rounds to 1 + 2^-50.
        {0x1.0000000000001p+0, 0x1.0000000000004p+0},
        // 3550 angstrom in cm, the row of Calc_Betray_Coef.
        {3550.0 * 1e-8, 0x1.d4c34547dca4dp-60},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(same(kv::math::pow4(c.x), c.expected))
            << std::hexfloat << "pow4(" << c.x << ")";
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

} // namespace
