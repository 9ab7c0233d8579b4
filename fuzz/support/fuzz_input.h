// Decoding of a fuzzer's bytes into the arguments of library calls: counts,
// bin numbers, special doubles and whole profiles.  Every decoder is total:
// once the bytes run out it yields zeros, so any input is a valid call.
// Long profiles are filled from a generator seeded by the input itself, so a
// short input can still drive a long loop.
#ifndef KAVO_FUZZ_SUPPORT_FUZZ_INPUT_H
#define KAVO_FUZZ_SUPPORT_FUZZ_INPUT_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "support/bits.h" // tests/support: the bit helpers of the test suite

namespace kavo_fuzz {

using kavo_test::from_bits;

inline std::uint64_t to_bits(double x)
{
    return kavo_test::bits(x);
}

// Values that sit on the edges of the arithmetic and of the bin rounding.
inline double special_value(unsigned k)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    static constexpr std::uint64_t nan_bits[] = {
        0x7FF8000000000000ull, // quiet NaN
        0xFFF8000000000000ull, // negative quiet NaN
        0x7FF8000000000123ull, // quiet NaN with a payload
        0x7FF0000000000001ull, // signalling NaN
    };
    const double table[] = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            0.5,
                            -0.5,
                            2.5,
                            2.51,
                            0.4,
                            0.0075,
                            1e-3,
                            inf,
                            -inf,
                            from_bits(nan_bits[0]),
                            from_bits(nan_bits[1]),
                            from_bits(nan_bits[2]),
                            from_bits(nan_bits[3]),
                            std::numeric_limits<double>::denorm_min(),
                            -std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::max(),
                            -std::numeric_limits<double>::max(),
                            1e300,
                            -1e300,
                            1e-300,
                            709.0,
                            -745.0,
                            2147483647.5,
                            2147483648.0,
                            -2147483649.0,
                            4294967296.0,
                            9.2233720368547758e18};
    return table[k % (sizeof table / sizeof table[0])];
}

class Input {
  public:
    Input(const std::uint8_t *data, std::size_t size) : p_(data), end_(data + size)
    {
        // FNV-1a of the whole input seeds the profile generator.
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (std::size_t i = 0; i < size; ++i)
            h = (h ^ data[i]) * 0x100000001b3ull;
        state_ = h;
    }

    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    std::uint32_t u32() { return u16() | (static_cast<std::uint32_t>(u16()) << 16); }
    std::uint64_t u64() { return u32() | (static_cast<std::uint64_t>(u32()) << 32); }
    bool flag() { return (byte() & 1u) != 0; }

    // An integer in [lo, hi].
    std::int64_t range(std::int64_t lo, std::int64_t hi)
    {
        const std::uint64_t span = static_cast<std::uint64_t>(hi - lo) + 1;
        const std::uint64_t v = span <= 0x10000u ? u16() : u32();
        return lo + static_cast<std::int64_t>(v % span);
    }

    // lo + (hi - lo) * k / 65535 for a 16-bit k.
    double between(double lo, double hi) { return lo + (hi - lo) * (u16() / 65535.0); }

    // Any double: a special value, an arbitrary bit pattern, or a moderate
    // value of either sign.
    double real()
    {
        switch (byte() % 4) {
        case 0:
            return special_value(byte());
        case 1:
            return from_bits(u64());
        case 2:
            return between(-4.0, 4.0);
        default:
            return std::ldexp(between(1.0, 2.0), static_cast<int>(range(-40, 40))) *
                   (flag() ? -1.0 : 1.0);
        }
    }

    // Profile generator (splitmix64), seeded by the input.
    std::uint64_t random()
    {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    double random_unit() { return static_cast<double>(random() >> 11) * 0x1.0p-53; }

    // A bin count for an unsigned parameter: mostly short, sometimes long
    // enough for unrolled and vectorised loops to run their main body.
    std::uint32_t unsigned_count()
    {
        switch (byte() % 8) {
        case 0:
        case 1:
        case 2:
        case 3:
            return static_cast<std::uint32_t>(range(0, 24));
        case 4:
        case 5: {
            static constexpr std::uint32_t edges[] = {0, 1,  2,  3,  4,  5,  7, 8,
                                                      9, 15, 16, 17, 31, 32, 33};
            return edges[byte() % (sizeof edges / sizeof edges[0])];
        }
        case 6:
            return static_cast<std::uint32_t>(range(25, 200));
        default:
            return static_cast<std::uint32_t>(range(200, 1100));
        }
    }

    // A count for a signed parameter: a usable one, or one of zero or less
    // (with which no array may be touched).
    std::int32_t signed_count()
    {
        if (byte() % 6 != 0)
            return static_cast<std::int32_t>(unsigned_count());
        static constexpr std::int32_t none[] = {0, -1, -2, -5, -1000, INT32_MIN, INT32_MIN + 1};
        const unsigned k = byte();
        if (k % 8 == 7)
            return -static_cast<std::int32_t>(u32() & 0x7FFFFFFFu);
        return none[k % (sizeof none / sizeof none[0])];
    }

    // Fills n doubles by one of several recipes chosen by the input.
    void fill(double *a, std::size_t n)
    {
        switch (byte() % 6) {
        case 0: // each element decoded from the input
            for (std::size_t i = 0; i < n; ++i)
                a[i] = real();
            break;
        case 1: { // a decaying lidar-like return with noise, positive
            const double scale = std::ldexp(1.0, static_cast<int>(range(-20, 20)));
            for (std::size_t i = 0; i < n; ++i)
                a[i] = scale * std::exp(-0.01 * static_cast<double>(i)) * (0.5 + random_unit());
            break;
        }
        case 2: // either sign over twelve binary orders of magnitude
            for (std::size_t i = 0; i < n; ++i)
                a[i] = std::ldexp(1.0 + random_unit(), static_cast<int>(random() % 13) - 6) *
                       ((random() & 1u) ? -1.0 : 1.0);
            break;
        case 3: { // as 2 with special values sprinkled in
            const unsigned every = 2u + byte() % 14u;
            for (std::size_t i = 0; i < n; ++i)
                a[i] = (random() % every == 0)
                           ? special_value(static_cast<unsigned>(random()))
                           : std::ldexp(1.0 + random_unit(), static_cast<int>(random() % 13) - 6);
            break;
        }
        case 4: { // one value throughout
            const double v = real();
            for (std::size_t i = 0; i < n; ++i)
                a[i] = v;
            break;
        }
        default: // small values near zero of either sign, zeros of both signs
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t r = random();
                a[i] = (r % 5 == 0) ? ((r & 8u) ? -0.0 : 0.0)
                                    : (random_unit() - 0.5) * std::ldexp(1.0, -(int)(r % 60));
            }
            break;
        }
    }

  private:
    const std::uint8_t *p_;
    const std::uint8_t *end_;
    std::uint64_t state_;
};

} // namespace kavo_fuzz

#endif
