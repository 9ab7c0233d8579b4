// Helpers for comparing doubles bit for bit.
#ifndef KAVO_TESTS_SUPPORT_BITS_H
#define KAVO_TESTS_SUPPORT_BITS_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace kavo_test {

inline std::uint64_t bits(double x)
{
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline double from_bits(std::uint64_t u)
{
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

inline bool is_positive_zero(double x)
{
    return bits(x) == 0;
}
inline bool is_negative_zero(double x)
{
    return bits(x) == 0x8000000000000000ull;
}

inline std::string hex(double x)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g (0x%016llx)", x,
                  static_cast<unsigned long long>(bits(x)));
    return buf;
}

// Same value in the strict sense: identical bits, or both NaN.
inline bool same(double a, double b)
{
    return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b));
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Distance in units in the last place between two finite doubles of the same
// sign class (monotone integer mapping of the bit patterns).
inline std::uint64_t ulps(double a, double b)
{
    auto key = [](double x) {
        std::int64_t i = static_cast<std::int64_t>(bits(x));
        return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
    };
    const std::int64_t ka = key(a), kb = key(b);
    return ka > kb ? static_cast<std::uint64_t>(ka) - static_cast<std::uint64_t>(kb)
                   : static_cast<std::uint64_t>(kb) - static_cast<std::uint64_t>(ka);
}

} // namespace kavo_test

#define EXPECT_SAME(a, b)                                                                          \
    EXPECT_TRUE(::kavo_test::same((a), (b)))                                                       \
        << "  got " << ::kavo_test::hex(a) << "\n  expected " << ::kavo_test::hex(b)

// As EXPECT_SAME, stopping the test at the first difference (for loops over
// long arrays).
#define ASSERT_SAME(a, b)                                                                          \
    ASSERT_TRUE(::kavo_test::same((a), (b)))                                                       \
        << "  got " << ::kavo_test::hex(a) << "\n  expected " << ::kavo_test::hex(b)

#endif
